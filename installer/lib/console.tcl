# console.tcl --
#
#	What the installer and the uninstaller share when they run from the
#	command line, without windows: the progress on standard error (one
#	line that updates itself on a terminal, a line per whole percent
#	otherwise), which stands in for the progress bar the engine drives,
#	and the lines that end such a run.

namespace eval ::TARN {
    # The progress line: whether standard error is a terminal, the
    # percentage shown last and the text on the terminal's line.
    variable console [dict create terminal "" percent "" line ""]
}

# ::TARN::ConsoleProgress --
#
#	A stand-in for a progress bar (::Progressbar): "configure -percent
#	N" shows N percent on standard error, with the file being installed
#	(info(fileBeingInstalled)) beside it on a terminal.  Other options
#	and subcommands are accepted and ignored.
#
# Arguments:
#	command	the widget subcommand, "configure" or "cget".
#	args	option and value pairs.
# Results:
#	None.

proc ::TARN::ConsoleProgress {command args} {
    if {$command ne "configure" || [llength $args] % 2} {
	return
    }
    set options [dict create {*}$args]
    if {[dict exists $options -percent]} {
	ShowProgress [dict get $options -percent]
    }
}

# ::TARN::ShowProgress --
#
#	Shows a percentage on standard error: on a terminal the progress
#	line is rewritten in place (the file being installed after the
#	number, cut to the terminal's width); elsewhere a line "N%" is
#	written each time the whole number changes.
#
# Arguments:
#	percent	the percentage, a number from 0 to 100.

proc ::TARN::ShowProgress {percent} {
    global info env
    variable console
    if {![string is double -strict $percent]} {
	return
    }
    set percent [expr {min(100, max(0, round($percent)))}]
    if {[dict get $console terminal] eq ""} {
	dict set console terminal [expr {![catch {fconfigure stderr -mode}]}]
    }
    if {![dict get $console terminal]} {
	if {$percent ne [dict get $console percent]} {
	    dict set console percent $percent
	    catch {
		puts stderr $percent%
		flush stderr
	    }
	}
	return
    }
    set width 80
    if {[info exists env(COLUMNS)] && [string is integer -strict $env(COLUMNS)] &&
	    $env(COLUMNS) > 20} {
	set width $env(COLUMNS)
    }
    set line [format %3d%% $percent]
    if {[info exists info(fileBeingInstalled)] && $info(fileBeingInstalled) ne ""} {
	append line "  " [string map {\n " " \r " " \t " "} $info(fileBeingInstalled)]
    }
    set line [string range $line 0 [expr {$width - 2}]]
    set old [dict get $console line]
    if {$line eq $old} {
	return
    }
    dict set console percent $percent
    dict set console line $line
    set blank [expr {max(0, [string length $old] - [string length $line])}]
    catch {
	puts -nonewline stderr "\r$line[string repeat " " $blank]"
	flush stderr
    }
}

# ::TARN::EndProgress --
#
#	Ends the progress line on a terminal, so that what follows starts
#	on a line of its own.  Nothing when no progress was shown.

proc ::TARN::EndProgress {} {
    variable console
    if {[dict get $console terminal] eq "1" && [dict get $console line] ne ""} {
	catch {
	    puts stderr ""
	    flush stderr
	}
    }
    dict set console line ""
    dict set console percent ""
}

# ::TARN::ProgramName --
#
# Results:
#	The name the running program's file has, for its messages.

proc ::TARN::ProgramName {} {
    file tail [info nameofexecutable]
}

# ::TARN::CommandLineExit --
#
#	Ends a command-line run that could not start: the message on
#	standard error, after the program's name, then the usage when one
#	is given, and the status.  Nothing has been written.
#
# Arguments:
#	status	the exit status (2 for a command line that cannot be used,
#		1 for anything else).
#	message	what is wrong.
#	usage	the usage text, or empty.

proc ::TARN::CommandLineExit {status message {usage ""}} {
    EndProgress
    catch {
	puts stderr "[ProgramName]: $message"
	if {$usage ne ""} {
	    puts stderr ""
	    puts stderr $usage
	}
	flush stderr
    }
    ::exit $status
}

# ::TARN::ParseOptions --
#
#	Reads the options that begin with "--" from a command line: flags,
#	and options with a value ("--name value" or "--name=value").  Other
#	arguments are passed over (the programs keep ignoring what they
#	always ignored; "-T" and "-D" are CommonInit's).
#
# Arguments:
#	argv	the command line.
#	flags	the names of the flags.
#	values	the names of the options that take a value.
# Results:
#	A dictionary from each option given to its value (1 for a flag);
#	the last of repeated options wins.  Raises, with errorCode TARN
#	USAGE and a message naming the option, for an unknown option, a flag
#	given a value and an option without its value (in the language
#	chosen).

proc ::TARN::ParseOptions {argv flags values} {
    set given [dict create]
    for {set i 0} {$i < [llength $argv]} {incr i} {
	set arg [lindex $argv $i]
	if {![string match --* $arg]} {
	    continue
	}
	set value ""
	set inline [regexp {^(--[^=]+)=(.*)$} $arg -> arg value]
	if {$arg in $flags} {
	    if {$inline} {
		return -code error -errorcode {TARN USAGE} [Msg commandLine.takesNoValue $arg]
	    }
	    dict set given $arg 1
	} elseif {$arg in $values} {
	    if {!$inline} {
		if {$i + 1 >= [llength $argv]} {
		    return -code error -errorcode {TARN USAGE} [Msg commandLine.needsValue $arg]
		}
		set value [lindex $argv [incr i]]
	    }
	    dict set given $arg $value
	} else {
	    return -code error -errorcode {TARN USAGE} [Msg commandLine.unknownOption $arg]
	}
    }
    return $given
}

# ::TARN::HasOptions --
#
# Results:
#	1 when the command line holds an argument that begins with "--" (the
#	program then runs from the command line), else 0.

proc ::TARN::HasOptions {argv} {
    expr {[lsearch -glob $argv --*] >= 0}
}

# ::TARN::UsageText --
#
#	A usage text in the language chosen: its first lines, the options
#	in two columns (a description longer than the line, or one with line
#	ends of its own, goes on below, under its column), and a closing
#	paragraph; every text is folded at the spaces to fit 79 columns.
#
# Arguments:
#	head	the lines before the options, a list.
#	options	a flat list of option (as shown, indent after the first two
#		columns included) and its description.
#	column	the column where descriptions begin.
#	foot	the paragraph after the options.
# Results:
#	The text, lines joined by line ends, without a final one.

proc ::TARN::UsageText {head options column foot} {
    set lines {}
    foreach text $head {
	lappend lines {*}[Fold $text 79]
    }
    lappend lines ""
    foreach {option text} $options {
	set folded [Fold $text [expr {79 - $column}]]
	set first "  [format %-*s [expr {$column - 2}] $option]"
	if {[string length $option] > $column - 4} {
	    lappend lines [string trimright $first]
	} else {
	    lappend lines $first[lindex $folded 0]
	    set folded [lrange $folded 1 end]
	}
	foreach line $folded {
	    lappend lines "[string repeat " " $column]$line"
	}
    }
    lappend lines ""
    lappend lines {*}[Fold $foot 79]
    join $lines \n
}

# ::TARN::Fold --
#
# Results:
#	The lines of a text (its own line ends kept) each folded at its
#	spaces so that none is longer than width, unless a single word is;
#	a list.

proc ::TARN::Fold {text width} {
    set lines {}
    foreach paragraph [split $text \n] {
	set line ""
	foreach word [split $paragraph " "] {
	    if {$line eq ""} {
		set line $word
	    } elseif {[string length "$line $word"] <= $width} {
		append line " " $word
	    } elseif {$word ne ""} {
		lappend lines [string trimright $line]
		set line $word
	    } else {
		append line " "
	    }
	}
	lappend lines [string trimright $line]
    }
    return $lines
}
