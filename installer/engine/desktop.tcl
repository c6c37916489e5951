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

# ::TARN::AddGnomeShortcut, ::TARN::AddKDEShortcut --
#
#	Install components: a desktop link file, the same for both desktops:
#	"[Desktop Entry]", Name=, Type= (Link when linkType is empty), URL=
#	the target, Exec= the target in single quotes, then Icon= and the
#	extra line when given.  Values are written with the Desktop Entry
#	escapes, which change nothing in ordinary names and paths; a target
#	that single quotes cannot carry (one holding ', \, % or a control
#	character) is quoted on the Exec line by the Desktop Entry rules
#	instead.  The link is logged, so the uninstaller removes it.
#
# Arguments:
#	linkDir		the desktop directory, placeholders substituted.
#	linkName	the link file's name.
#	linkType	the link's type, default Link.
#	urlPath		the target, placeholders substituted.
#	iconPath	the icon, placeholders substituted; empty for none.
#	arguments	an extra line, placeholders substituted; empty for none.
# Results:
#	The link's path.  Raises when the directory is empty after
#	substitution or the file cannot be written.

proc ::TARN::AddGnomeShortcut {linkDir linkName linkType urlPath iconPath arguments} {
    set dir [SubstDir $linkDir]
    if {$dir eq ""} {
	return -code error "no desktop directory for the link \"$linkName\""
    }
    set path [file join $dir $linkName]
    if {$linkType eq ""} {
	set linkType Link
    }
    set target [SubstDir $urlPath]
    if {[regexp {['\\%[:cntrl:]]} $target]} {
	set exec [DesktopCommand $target]
    } else {
	set exec '$target'
    }
    set lines [list {[Desktop Entry]} Name=[DesktopString $linkName] \
	    Type=[DesktopString $linkType] URL=[DesktopString $target] \
	    Exec=$exec]
    if {$iconPath ne ""} {
	lappend lines Icon=[DesktopString [SubstDir $iconPath]]
    }
    if {$arguments ne ""} {
	lappend lines [SubstDir $arguments]
    }
    WriteDesktopFile $path $lines
    LogFile $path
    return $path
}

proc ::TARN::AddKDEShortcut {linkDir linkName linkType urlPath iconPath arguments} {
    AddGnomeShortcut $linkDir $linkName $linkType $urlPath $iconPath $arguments
}

# ::TARN::CreateDesktopIcon --
#
#	The completion page's desktop option: a link of type Link to file,
#	without icon, on each desktop found (GNOME's ~/.gnome-desktop, the
#	KDE desktop).  Where neither of those exists, a launcher on the
#	desktop directory of user-dirs.dirs takes their place, so the option
#	is not lost on today's desktops.  On Windows a shortcut on the
#	Windows desktop.
#
# Arguments:
#	file	the program.
#	name	the link's name.
# Results:
#	None.  Errors of the link operations are raised.

proc ::TARN::CreateDesktopIcon {file name} {
    global info tcl_platform
    if {$tcl_platform(platform) eq "windows"} {
	AddWindowsShortcut <DESKTOP> $name $file $info(InstallDir) "" "" ""
	return
    }
    set found 0
    if {[HasGnomeDesktop]} {
	AddGnomeShortcut <GnomeDesktop> $name "" $file "" ""
	set found 1
    }
    if {[HasKDEDesktop]} {
	AddKDEShortcut <KDEDesktop> $name "" $file "" ""
	set found 1
    }
    if {!$found && [HasXDGDesktop]} {
	AddDesktopLauncher [file tail $file] $name $file
    }
}
