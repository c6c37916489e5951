# testlib.tcl --
#
#	Shared set-up of the script tests: tcltest from the runtime's own
#	archive, a private temporary directory, and helpers that build wrapped
#	executables the way a user would (Info-ZIP zip on a copy of blank.zip,
#	then the stub in front and `zip -A`).

package require tcltest 2.5
namespace import ::tcltest::*

set ::src $env(QUARRION_SOURCE_DIR)
set ::bin $env(QUARRION_BINARY_DIR)
set ::stub [file join $::bin bin quarrion-runtime]
set ::shell [file join $::bin bin quarrionsh]
set ::blank [file join $::bin bin blank.zip]

# Each test file works in a directory of its own.
set ::work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
    quarrion-test-[pid]-[file rootname [file tail $::argv0]]]
file delete -force $::work
file mkdir $::work [file join $::work tcltest]
configure -tmpdir [file join $::work tcltest] -verbose {error skip}

testConstraint root [expr {[exec id -u] == 0}]
testConstraint unzip [expr {[auto_execok unzip] ne ""}]
testConstraint python [expr {[auto_execok python3] ne ""}]

# writeFile path data ?translation? --
#	Writes data to path (binary by default) and returns the path.
proc writeFile {path data {translation binary}} {
    file mkdir [file dirname $path]
    set f [open $path w]
    fconfigure $f -translation $translation
    puts -nonewline $f $data
    close $f
    return $path
}

# readFile path ?translation? --
proc readFile {path {translation binary}} {
    set f [open $path r]
    fconfigure $f -translation $translation
    set data [read $f]
    close $f
    return $data
}

# inDir dir script --
#	Evaluates script with dir as the working directory.
proc inDir {dir script} {
    set here [pwd]
    cd $dir
    try {
	uplevel 1 $script
    } finally {
	cd $here
    }
}

# makeApp name files ?options? --
#	Builds the wrapped executable $::work/<name>: a copy of blank.zip with
#	the given files added by Info-ZIP zip (files is a list of entry name and
#	content pairs), joined behind the runtime stub with cat and `zip -A`.
#	Options: -init SCRIPT writes an init record naming SCRIPT (line 1 as
#	given); -stub path uses another stub; -mtime seconds dates the files.
#	Returns the executable's path.
proc makeApp {name files args} {
    array set opt [list -init "" -stub $::stub -mtime ""]
    array set opt $args
    set dir [file join $::work build-$name]
    file delete -force $dir
    file mkdir $dir
    file copy $::blank [file join $dir app.zip]
    set names {}
    foreach {entry content} $files {
	writeFile [file join $dir $entry] $content
	if {$opt(-mtime) ne ""} {
	    file mtime [file join $dir $entry] $opt(-mtime)
	}
	lappend names $entry
    }
    if {$opt(-init) ne ""} {
	set size [file size $opt(-stub)]
	writeFile [file join $dir _quarrion_init.txt] "$opt(-init)\nquarrion 5.2\n$size\n"
	lappend names _quarrion_init.txt
    }
    inDir $dir {
	if {[llength $names]} {
	    exec zip -q app.zip {*}$names
	}
    }
    set exe [file join $::work $name]
    set out [open $exe w]
    fconfigure $out -translation binary
    foreach part [list $opt(-stub) [file join $dir app.zip]] {
	set in [open $part r]
	fconfigure $in -translation binary
	fcopy $in $out
	close $in
    }
    close $out
    exec zip -q -A $exe
    file attributes $exe -permissions 0755
    return $exe
}

# run exe args... --
#	Runs a program without a display; returns {status stdout stderr}.
proc run {exe args} {
    set env [array get ::env]
    unset -nocomplain ::env(DISPLAY)
    try {
	set status 0
	set out [open |[list $exe {*}$args 2>@1] r]
	set text [read $out]
	if {[catch {close $out} msg opts]} {
	    set status [lindex [dict get $opts -errorcode] 2]
	}
    } finally {
	array set ::env $env
    }
    return [list $status [string trimright $text \n]]
}

# runIn input exe args... --
#	Like run, with input on standard input.
proc runIn {input exe args} {
    set saved [array get ::env]
    unset -nocomplain ::env(DISPLAY)
    try {
	set status 0
	if {[catch {exec $exe {*}$args << $input 2>@1} text opts]} {
	    set status [lindex [dict get $opts -errorcode] 2]
	    if {$status eq ""} {
		set status 1
	    }
	}
    } finally {
	array set ::env $saved
    }
    return [list $status [string trimright $text \n]]
}

# finish --
#	Reports and ends the test file: non-zero status when a case failed.
proc finish {} {
    set failed $::tcltest::numTests(Failed)
    # With Tk loaded, cleanupTests ends the process itself, with status 0,
    # unless the tests count as interactive.
    testConstraint interactive 1
    cleanupTests
    file delete -force $::work
    exit [expr {$failed > 0}]
}
