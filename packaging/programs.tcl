# programs.tcl --
#
#	Reads installer/manifest.txt, which says for each installer program
#	what it is made of, and joins scripts from their parts.
#
#	quarrionsh packaging/programs.tcl PROGRAM OUTPUT
#	  writes the script PROGRAM of the manifest (common.tcl, unpack.tcl,
#	  uninstall.tcl): a first comment line, then each part after a line
#	  naming it, in the manifest's order.
#
#	The main-script generator (mkmain.tcl) sources this file with
#	::programs::library set.

namespace eval ::programs {
    # The top of the source tree, and the manifest in it.
    variable source [file dirname [file dirname [file normalize [info script]]]]
    variable manifest [file join $source installer manifest.txt]
}

# ::programs::Read --
#
#	Parses a manifest.
#
# Arguments:
#	path	the manifest; the source tree's by default.
# Results:
#	A dict: program name -> list of {kind path} pairs, in the order
#	written.  Raises with the file and line number for a line that is
#	neither a comment, a program name nor a part, and for a part before
#	the first program.

proc ::programs::Read {{path ""}} {
    variable manifest
    if {$path eq ""} {
	set path $manifest
    }
    set fd [open $path r]
    fconfigure $fd -encoding ascii
    set lines [split [read $fd] \n]
    close $fd
    set programs [dict create]
    set program ""
    set number 0
    foreach line $lines {
	incr number
	if {[regexp {^[ \t]*(#|$)} $line]} {
	    continue
	} elseif {[regexp {^([^ \t]+)[ \t]*$} $line -> name]} {
	    set program $name
	    dict set programs $program {}
	    continue
	} elseif {$program ne "" &&
		[regexp {^[ \t]+([a-z]+)[ \t]+([^ \t]+)[ \t]*$} $line -> kind part]} {
	    dict lappend programs $program [list $kind $part]
	    continue
	}
	return -code error "$path:$number: not a program or a part: \"$line\""
    }
    return $programs
}

# ::programs::Parts --
#
# Arguments:
#	program	a program of the source tree's manifest.
#	kind	the kind of parts wanted.
# Results:
#	The paths of that program's parts of that kind, in order, as
#	absolute paths in the source tree; a part naming a folder stands for
#	the message catalogs in it (its files "*.msg", in the order of their
#	names).  Raises for an unknown program.

proc ::programs::Parts {program kind} {
    variable source
    variable parsed
    if {![info exists parsed]} {
	set parsed [Read]
    }
    if {![dict exists $parsed $program]} {
	return -code error "the manifest has no program \"$program\""
    }
    set paths {}
    foreach part [dict get $parsed $program] {
	if {[lindex $part 0] ne $kind} {
	    continue
	}
	set path [file join $source [lindex $part 1]]
	if {[file isdirectory $path]} {
	    lappend paths {*}[lsort [glob -nocomplain -directory $path *.msg]]
	} else {
	    lappend paths $path
	}
    }
    return $paths
}

# ::programs::Source --
#
# Results:
#	The text of a script, after a line saying where it came from (its
#	folder and name).

proc ::programs::Source {path} {
    set fd [open $path r]
    fconfigure $fd -encoding ascii
    set data [read $fd]
    close $fd
    return "# ---- [file tail [file dirname $path]]/[file tail $path]\n$data"
}

# ::programs::WriteFile --
#
#	Writes a file whole or not at all: the command, called with an
#	ASCII channel (line ends "\n") as its last argument, writes beside
#	the file, which is then replaced.
#
# Results:
#	None.  Raises the command's or the channel's error, leaving the
#	file as it was.

proc ::programs::WriteFile {path command} {
    set temporary $path.new
    set out [open $temporary w]
    try {
	fconfigure $out -encoding ascii -translation lf
	{*}$command $out
	close $out
    } on error {message details} {
	catch {close $out}
	catch {file delete -- $temporary}
	return -options $details $message
    }
    file rename -force -- $temporary $path
}

# ::programs::Join --
#
#	Writes a joined script to a channel: a first comment line, then each
#	script part of the program with the line naming it.

proc ::programs::Join {program out} {
    set paths [Parts $program script]
    if {![llength $paths]} {
	return -code error "the program \"$program\" has no scripts to join"
    }
    puts $out "# $program -- joined at build time from the parts that\
	    installer/manifest.txt lists."
    foreach path $paths {
	puts -nonewline $out \n[Source $path]
    }
}

if {[info exists ::programs::library]} {
    return
}

if {[llength $argv] != 2} {
    puts stderr "usage: programs.tcl PROGRAM OUTPUT"
    exit 2
}
lassign $argv program output
if {[catch {::programs::WriteFile $output [list ::programs::Join $program]} message]} {
    puts stderr "programs.tcl: $message"
    exit 1
}
exit 0
