# freedesktop.tcl --
#
#	Desktop entries for today's desktops (the freedesktop.org Desktop
#	Entry format): a menu entry in the applications directory of the
#	installing user ($XDG_DATA_HOME/applications), or of every user when
#	root installs (the first of $XDG_DATA_DIRS, /usr/local/share), and a
#	launcher on the desktop directory that ~/.config/user-dirs.dirs
#	names.  Both are install components; the files they write are logged,
#	so the uninstaller removes them.  The value escaping and the Exec
#	quoting here serve the older desktop link files too (desktop.tcl).

# ::TARN::DesktopString --
#
#	A value of the Desktop Entry "string" type: backslashes and control
#	characters escaped, and a leading blank kept (readers drop blanks
#	after the equals sign).
#
# Arguments:
#	value	any text.
# Results:
#	The text as it is written after "Key=".

proc ::TARN::DesktopString {value} {
    set value [string map {\\ \\\\ \n \\n \t \\t \r \\r} $value]
    if {[string index $value 0] eq " "} {
	set value \\s[string range $value 1 end]
    }
    return $value
}

# ::TARN::DesktopExecArgument --
#
#	One argument of an Exec command line: enclosed in double quotes when
#	it holds a character the Exec key reserves (or is empty), with ",
#	`, $ and \ escaped inside the quotes; every % doubled, so that no
#	field code is read into it.  The result still needs DesktopString.
#
# Arguments:
#	arg	the argument as the program is to receive it.
# Results:
#	The quoted argument.

proc ::TARN::DesktopExecArgument {arg} {
    if {$arg eq "" || [regexp {[ \t\n\r"'\\<>~|&;$*?#()`]} $arg]} {
	set arg "\"[string map {\" \\\" ` \\` $ \\$ \\ \\\\} $arg]\""
    }
    string map {% %%} $arg
}

# ::TARN::DesktopCommand --
#
# Arguments:
#	args	the program and its arguments.
# Results:
#	The value of an Exec key that runs them, ready to write.

proc ::TARN::DesktopCommand {args} {
    DesktopString [join [lmap arg $args {DesktopExecArgument $arg}]]
}

# ::TARN::WriteDesktopFile --
#
#	Creates or replaces a text file of lines, UTF-8, each line ended by
#	a line feed.

proc ::TARN::WriteDesktopFile {path lines} {
    set fd [open $path w]
    try {
	fconfigure $fd -encoding utf-8 -translation lf
	puts $fd [join $lines \n]
    } finally {
	close $fd
    }
}

# ::TARN::XDGDataHome, ::TARN::XDGConfigHome --
#
#	The base directories: $XDG_DATA_HOME (~/.local/share) and
#	$XDG_CONFIG_HOME (~/.config).  Only an absolute value counts.

proc ::TARN::XDGDataHome {} {
    XDGBaseDir XDG_DATA_HOME .local share
}

proc ::TARN::XDGConfigHome {} {
    XDGBaseDir XDG_CONFIG_HOME .config
}

proc ::TARN::XDGBaseDir {name args} {
    global env
    if {[info exists env($name)] && [file pathtype $env($name)] eq "absolute"} {
	return $env($name)
    }
    file join [HomeDir] {*}$args
}

# ::TARN::XDGDataDir --
#
# Results:
#	The data directory where an installation by this user puts what
#	desktops read: for root the first absolute directory of
#	$XDG_DATA_DIRS, else /usr/local/share, so that every user sees it;
#	for anyone else XDGDataHome.

proc ::TARN::XDGDataDir {} {
    global env
    if {![IsRoot]} {
	return [XDGDataHome]
    }
    if {[info exists env(XDG_DATA_DIRS)]} {
	foreach dir [split $env(XDG_DATA_DIRS) :] {
	    if {[file pathtype $dir] eq "absolute"} {
		return [file join {*}[file split $dir]]
	    }
	}
    }
    return /usr/local/share
}

# ::TARN::HasXDGDesktop --
#
#	Sets info(XDGDesktop) to the desktop directory: XDG_DESKTOP_DIR of
#	user-dirs.dirs in the configuration directory ("$HOME/..." or an
#	absolute path in double quotes, shell escapes undone), else Desktop
#	in the home directory.
#
# Results:
#	1 when that directory exists, else 0.

proc ::TARN::HasXDGDesktop {} {
    global info
    set home [HomeDir]
    set info(XDGDesktop) [file join $home Desktop]
    if {![catch {open [file join [XDGConfigHome] user-dirs.dirs] r} fd]} {
	fconfigure $fd -encoding utf-8
	while {[gets $fd line] >= 0} {
	    if {![regexp {^\s*XDG_DESKTOP_DIR\s*=\s*"(.*)"\s*$} $line -> value]} {
		continue
	    }
	    regsub -all {\\(.)} $value {\1} value
	    if {[regexp {^\$HOME(/.*)?$} $value -> rest]} {
		set info(XDGDesktop) [file join {*}[file split $home$rest]]
	    } elseif {[string index $value 0] eq "/"} {
		set info(XDGDesktop) [file join {*}[file split $value]]
	    }
	}
	close $fd
    }
    file isdirectory $info(XDGDesktop)
}

# ::TARN::WriteDesktopEntry --
#
#	Writes a Desktop Entry of type Application that runs one program,
#	in the program's directory when its path is absolute (as the
#	completion page starts it).
#
# Arguments:
#	path		the file to create or replace.
#	name		the name menus show; placeholders substituted.  The
#			entry's comment (the tooltip menus show) starts it, in
#			the installer's language.
#	program		the program's path; placeholders substituted.
#	icon		icon path or theme icon name, placeholders substituted;
#			empty for none.
#	categories	menu categories, separated by ";" or blanks; may be
#			empty.
#	terminal	true when the program runs in a terminal.

proc ::TARN::WriteDesktopEntry {path name program icon categories terminal} {
    set program [SubstDir $program]
    set name [SubstText $name]
    set lines [list {[Desktop Entry]} Type=Application \
	    Name=[DesktopString $name] \
	    Comment=[DesktopString [Msg desktop.comment $name]] \
	    Exec=[DesktopCommand $program]]
    if {[file pathtype $program] eq "absolute"} {
	lappend lines Path=[DesktopString [file dirname $program]]
    }
    if {$icon ne ""} {
	lappend lines Icon=[DesktopString [SubstDir $icon]]
    }
    lappend lines Terminal=[expr {[string is true -strict $terminal]
	    ? "true" : "false"}]
    set categories [lsearch -all -inline -not [split $categories "; \t"] ""]
    if {[llength $categories]} {
	lappend lines Categories=[DesktopString [join $categories ";"]\;]
    }
    WriteDesktopFile $path $lines
}

# ::TARN::DesktopFileName --
#
#	The file name of a desktop entry: id less characters a desktop file
#	ID cannot hold, with ".desktop" appended when it is missing.

proc ::TARN::DesktopFileName {id} {
    regsub -all {[^A-Za-z0-9_.-]+} [SubstText $id] - id
    if {[file extension $id] ne ".desktop"} {
	append id .desktop
    }
    return $id
}

# ::TARN::AddMenuEntry --
#
#	Install component: a menu entry in the applications directory of
#	XDGDataDir (the user's own, or every user's when root installs),
#	which is made when missing but not logged: it is shared with every
#	other program, so the uninstaller leaves it alone.  The entry is
#	logged.
#
# Arguments:
#	id		the entry's file name, ".desktop" added when missing.
#	name, program, icon, categories, terminal: see WriteDesktopEntry.
# Results:
#	The entry's path.

proc ::TARN::AddMenuEntry {id name program {icon ""} {categories ""} {terminal 0}} {
    set dir [file join [XDGDataDir] applications]
    file mkdir $dir
    set path [file join $dir [DesktopFileName $id]]
    WriteDesktopEntry $path $name $program $icon $categories $terminal
    LogFile $path
    return $path
}

# ::TARN::AddDesktopLauncher --
#
#	Install component: a launcher in the desktop directory (see
#	HasXDGDesktop), made executable and, where gio is available, marked
#	trusted so that the desktop runs it without asking; a failing gio is
#	ignored.  The launcher is logged.
#
# Arguments:
#	as AddMenuEntry.
# Results:
#	The launcher's path.  Raises when the desktop directory does not
#	exist (a record's condition [HasXDGDesktop] skips it instead).

proc ::TARN::AddDesktopLauncher {id name program {icon ""} {categories ""} {terminal 0}} {
    global info
    if {![HasXDGDesktop]} {
	return -code error "there is no desktop directory $info(XDGDesktop)"
    }
    set path [file join $info(XDGDesktop) [DesktopFileName $id]]
    WriteDesktopEntry $path $name $program $icon $categories $terminal
    LogFile $path
    SetPermissions $path 00755
    set gio [auto_execok gio]
    if {$gio ne ""} {
	catch {exec {*}$gio set $path metadata::trusted true >& /dev/null}
    }
    return $path
}
