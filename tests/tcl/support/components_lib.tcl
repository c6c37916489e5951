# components_lib.tcl --
#
#	Set-up shared by the install components' tests: the installer library
#	and the engine loaded into the test's own process (without a display),
#	a private TEMP, a fresh home directory per case, and helpers to read
#	the log lines a case produced.

source [file join $env(QUARRION_SOURCE_DIR) tests tcl support installer_lib.tcl]
source $::common
foreach part {setup desktop freedesktop build components windows} {
    source [file join $::src installer engine $part.tcl]
}
set env(TEMP) [file join $::work temp]
file mkdir $env(TEMP)
set argv {}
::TARN::CommonInit
array set info [list LibDir [file join $::bin bin] Version 0.6.1 \
    AppName "Norvale Skyvane 0.6.1"]
foreach name {XDG_DATA_HOME XDG_CONFIG_HOME XDG_DATA_DIRS} {
    unset -nocomplain env($name)
}

# The cases install as an ordinary user unless they set ::asRoot: what a
# root installation writes outside the home directory goes where
# XDG_DATA_DIRS says, which such a case sets.
set ::asRoot 0
rename ::TARN::IsRoot ::TARN::RealIsRoot
proc ::TARN::IsRoot {} {
    return $::asRoot
}

testConstraint desktopFileValidate [expr {[auto_execok desktop-file-validate] ne ""}]
testConstraint gio [expr {[auto_execok gio] ne ""}]

# home files --
#	A fresh home directory holding the given files (path content pairs;
#	a path ending in "/" is a directory).  Forgets the desktops found
#	before and the log lines gathered so far.
proc home {args} {
    set home [file join $::work home]
    file delete -force $home
    file mkdir $home
    foreach {path content} $args {
	if {[string index $path end] eq "/"} {
	    file mkdir [file join $home $path]
	} else {
	    writeFile [file join $home $path] $content
	}
    }
    set ::env(HOME) $home
    unset -nocomplain ::info(KDEDesktop) ::info(GnomeDesktop) ::info(XDGDesktop)
    set ::conf(LOG) {}
    return $home
}

# logged --
#	The log lines gathered since the last `home`, with the home
#	directory written as "~" and the test directory as "@".
proc logged {} {
    string map [list $::env(HOME) ~ $::work @] $::conf(LOG)
}

# runComponents records ?type? --
#	InstallComponents over the records; returns the error traces it
#	would have shown.
proc runComponents {records {type ""}} {
    set ::info(InstallComponents) $records
    set ::failures {}
    rename ::TARN::ComponentFailed ::TARN::ComponentFailedShown
    proc ::TARN::ComponentFailed {description message trace} {lappend ::failures $trace}
    try {
	::TARN::InstallComponents $type
    } finally {
	rename ::TARN::ComponentFailed {}
	rename ::TARN::ComponentFailedShown ::TARN::ComponentFailed
    }
    return $::failures
}

# demoRecords --
#	info(InstallComponents) as the generated demo main script sets it.
proc demoRecords {} {
    set text [readFile [file join $::bin installer NorvaleSkyvane-main.tcl] lf]
    if {![regexp -line {^set "info\(InstallComponents\)" .*$} $text line]} {
	error "no install components in the demo main script"
    }
    apply [list {} "$line\nreturn \$info(InstallComponents)"]
}

# launched desktopFile --
#	Starts a desktop entry with gio, as a desktop would, and returns what
#	the program (made by `program`) wrote: its own path and arguments,
#	one per line; empty when it did not run within five seconds.
proc launched {desktopFile} {
    set out [file join $::work launched]
    file delete $out
    catch {exec gio launch $desktopFile >& /dev/null}
    for {set i 0} {$i < 50 && ![file exists $out]} {incr i} {
	after 100
    }
    after 50
    expr {[file exists $out] ? [string trimright [readFile $out] \n] : ""}
}

# program path --
#	An executable at path that records how it was started for `launched`.
proc program {path} {
    writeFile $path "#!/bin/sh\nprintf '%s\\n' \"\$0\" \"\$@\" >\
	'[file join $::work launched]'\n"
    file attributes $path -permissions 0755
    return $path
}
