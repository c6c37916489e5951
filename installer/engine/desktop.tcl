# desktop.tcl --
#
#	The desktop tests: they fill info(GnomeDesktop) and info(KDEDesktop)
#	for the placeholders and serve the install components' conditions.

# ::TARN::HasGnomeDesktop --
#
#	Sets info(GnomeDesktop) to .gnome-desktop in the home directory.
#
# Results:
#	1 when that directory exists, else 0.

proc ::TARN::HasGnomeDesktop {} {
    global info
    set info(GnomeDesktop) [file join [HomeDir] .gnome-desktop]
    file exists $info(GnomeDesktop)
}

# ::TARN::HasKDEDesktop --
#
#	Finds the KDE desktop once: the Desktop= line of
#	~/.kde/share/config/kdeglobals (with $NAME replaced by the environment
#	variable, empty when it is not set), else ~/Desktop.
#
# Results:
#	0 without ~/.kde or a readable kdeglobals (info(KDEDesktop) is then
#	left alone); else 1 when the desktop directory exists.

proc ::TARN::HasKDEDesktop {} {
    global info env
    set home [HomeDir]
    if {![file exists [file join $home .kde]]} {
	return 0
    }
    if {![info exists info(KDEDesktop)] || $info(KDEDesktop) eq ""} {
	set desktop [file join $home Desktop]
	set config [file join $home .kde share config kdeglobals]
	if {[catch {open $config r} fd]} {
	    return 0
	}
	while {[gets $fd line] >= 0} {
	    if {[regexp {^Desktop=(.+)$} $line -> value]} {
		set desktop ""
		while {[regexp -indices {\$([A-Za-z0-9]+)} $value whole name]} {
		    append desktop [string range $value 0 [lindex $whole 0]-1]
		    set var [string range $value {*}$name]
		    if {[info exists env($var)]} {
			append desktop $env($var)
		    }
		    set value [string range $value [lindex $whole 1]+1 end]
		}
		append desktop $value
		break
	    }
	}
	close $fd
	set info(KDEDesktop) $desktop
    }
    file exists $info(KDEDesktop)
}
