# tarn.tcl --
#
#	The installer library's namespace, its process settings (the global
#	array conf) and the small list and variable utilities every installer
#	process uses.  This file opens common.tcl: the installer, the unpacker
#	and the uninstaller all carry the same copy.
#
#	Preview mode: a global variable named TARN tells that the scripts are
#	loaded into the builder to preview panes; an installer run never sets
#	it.

namespace eval ::TARN {}

# ::TARN::global --
#
#	The namespace's `global`.  Outside preview mode it is the interpreter's
#	own command (an alias runs in the caller's frame, so the links land
#	there).  In preview mode every name is linked to ::preview::name.
#
# Arguments:
#	args	variable names.
# Results:
#	None.

if {[info exists ::TARN]} {
    proc ::TARN::global {args} {
	foreach name $args {
	    uplevel 1 [list upvar #0 ::preview::$name $name]
	}
    }
} else {
    interp alias {} ::TARN::global {} ::global
}

# ::TARN::CommonInit --
#
#	Start-up settings of every installer process: conf(testing) and
#	conf(debugging) from the command line ("-T", "-D"), conf(SubstVars),
#	and outside preview mode the pause and stop marker paths, which
#	create the private temporary directory.  Other keys of conf are kept
#	(the unpacker presets conf(tmp)).
#
# Arguments:
#	None.
# Results:
#	None.  Fails when no temporary directory can be made (see TmpDir).

proc ::TARN::CommonInit {} {
    global conf argv
    set conf(testing) 0
    set conf(debugging) 0
    set conf(SubstVars) [list AppName Company GnomeDesktop Home InstallType \
	    InstallDir ProgramFolder KDEDesktop Platform Version BuildType]
    if {[info exists argv] && ![catch {llength $argv}]} {
	foreach arg $argv {
	    switch -exact -- $arg {
		-T {set conf(testing) 1}
		-D {set conf(debugging) 1}
	    }
	}
    }
    if {![info exists ::TARN]} {
	set conf(pause) [TmpDir .pause]
	set conf(stop) [TmpDir .stop]
    }
}

# ::TARN::noop --
#
#	Does nothing; stands in where a widget command is optional.

proc ::TARN::noop {args} {}

# ::TARN::iincr --
#
#	Adds an amount to the caller's variable with expression arithmetic, so
#	fractional amounts work.  A missing variable counts as 0.
#
# Arguments:
#	varName	the caller's variable.
#	amount	what to add, default 1.
# Results:
#	The new value.

proc ::TARN::iincr {varName {amount 1}} {
    upvar 1 $varName var
    if {![info exists var]} {
	set var 0
    }
    set var [expr {$var + $amount}]
}

# ::TARN::Lempty --
#
# Results:
#	1 when the value is a well-formed list without elements (also empty
#	or blank text), 0 otherwise and for a value that is not a list.

proc ::TARN::Lempty {value} {
    if {[catch {llength $value} n]} {
	return 0
    }
    expr {$n == 0}
}

# ::TARN::Lassign --
#
#	Sets the caller's variables to the list's elements in order; names
#	beyond the list's end get the empty string, elements beyond the last
#	name are ignored.
#
# Results:
#	None.

proc ::TARN::Lassign {list args} {
    set i 0
    foreach name $args {
	upvar 1 $name var
	set var [lindex $list $i]
	incr i
    }
}

# ::TARN::Lremove --
#
#	For each value in turn removes the first element that matches it
#	(glob-style, as lsearch does by default); values not found are
#	skipped.
#
# Results:
#	The new list.

proc ::TARN::Lremove {list args} {
    foreach value $args {
	set i [lsearch $list $value]
	if {$i >= 0} {
	    set list [lreplace $list $i $i]
	}
    }
    return $list
}

# ::TARN::SafeSet --
#
# Results:
#	The value of the caller's variable when it exists (left unchanged);
#	otherwise sets it to value and returns that.

proc ::TARN::SafeSet {varName value} {
    upvar 1 $varName var
    if {[info exists var]} {
	return $var
    }
    set var $value
}

# ::TARN::IsTrue --
#
# Results:
#	1 when the caller's variable exists and holds a true boolean, else 0.

proc ::TARN::IsTrue {varName} {
    upvar 1 $varName var
    expr {[info exists var] && [string is true -strict $var]}
}

# ::TARN::Trace --
#
#	Installs a write trace on the caller's variable that calls command
#	with the interpreter's trace arguments (name1 name2 op).  Interpreters
#	older than 8.4 only know the old trace syntax.
#
# Results:
#	None.

proc ::TARN::Trace {varName command} {
    if {[package vsatisfies [info tclversion] 8.4]} {
	uplevel 1 [list trace add variable $varName write $command]
    } else {
	uplevel 1 [list trace variable $varName w $command]
    }
}

# ::TARN::NumSetupTypes --
#
# Results:
#	The number of setup types (keys of the global array SetupTypes).

proc ::TARN::NumSetupTypes {} {
    global SetupTypes
    llength [array names SetupTypes]
}

# ::TARN::HomeDir --
#
# Results:
#	The environment variable HOME if set, else "~".

proc ::TARN::HomeDir {} {
    global env
    if {[info exists env(HOME)]} {
	return $env(HOME)
    }
    return ~
}
