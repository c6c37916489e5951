# startup.tcl --
#
#	The installer's start-up: font and option defaults, the order of the
#	panes, and the sequence from the preparation window to the first page.

# TARN_init --
#
#	info(windows); the font InstallFont as every widget's font, and the
#	main window's background as every widget's background (option
#	database).  The panes are laid out for text 11 pixels high at 96 dpi:
#	"MS Sans Serif" 8 points on Windows, and on Linux Arial at 11 pixels
#	times the layouts' factor (::TARN::ScaleFactor), which follows the
#	screen's resolution as points do: the toolkit's font sizes are whole
#	points, and neither 8 nor 9 of them gives the 11 pixels the text
#	boxes are made for at 96 dpi.

proc TARN_init {argc argv} {
    global info tcl_platform
    set info(windows) [expr {$tcl_platform(platform) eq "windows"}]
    SetLanguage
    if {"InstallFont" ni [font names]} {
	if {$info(windows)} {
	    font create InstallFont -family "MS Sans Serif" -size 8
	} else {
	    font create InstallFont -family Arial \
		    -size [expr {-[::TARN::Scaled 11]}]
	}
    }
    option add *font InstallFont
    option add *background [. cget -background]
}

# SetLanguage --
#
#	Chooses the installer's language (info(Language), the configuration's;
#	Spanish when it names none) for every text and for the toolkit's own
#	dialogs.  With "auto" the user's language is taken when a catalog
#	speaks it, else info(DefaultLanguage), the one the configuration's
#	texts are written in; the pages' texts and titles are then taken
#	from the catalog again.  info(Language) becomes the language chosen,
#	which the copy program and the uninstaller follow.

proc SetLanguage {} {
    global info text PaneProperties
    ::TARN::SafeSet info(Language) es
    if {$info(Language) ne "auto"} {
	::TARN::SetLanguage $info(Language)
	return
    }
    ::TARN::SafeSet info(DefaultLanguage) es
    set info(Language) [::TARN::UserLanguage $info(DefaultLanguage)]
    ::TARN::SetLanguage $info(Language)
    foreach key [array names text] {
	if {[::TARN::HasMsg $key]} {
	    set text($key) [::TARN::Msg $key]
	}
    }
    foreach key [array names PaneProperties *,Title] {
	if {[::TARN::HasMsg $key]} {
	    set PaneProperties($key) [::TARN::Msg $key]
	}
    }
}

# init --
#
#	TARN_init, then the wizard order: PaneList less .main, .setup and
#	.splash, which main shows itself.

proc init {argc argv} {
    global PaneList
    TARN_init $argc $argv
    set PaneList [::TARN::Lremove $PaneList .main .setup .splash]
}

# SetProgramFolder --
#
#	info(ProgramFolder) from info(ProgramFolderName): the name itself on
#	Linux, inside the programs folder on Windows.

proc SetProgramFolder {args} {
    global info
    if {[info exists ::TARN] || ![info exists info(ProgramFolderName)]} {
	return
    }
    if {[info exists info(windows)] && $info(windows)} {
	set info(ProgramFolder) [file join \
		[::quarrion::getSpecialDir PROGRAMS] $info(ProgramFolderName)]
    } else {
	set info(ProgramFolder) $info(ProgramFolderName)
    }
}

# ShowFirstWindow --
#
#	Shows the first pane of PaneList that agrees to be shown and raises
#	it.

proc ShowFirstWindow {} {
    global PaneList
    foreach pane $PaneList {
	if {[::TARN::Window show $pane]} {
	    raise $pane
	    return
	}
    }
}

# main --
#
#	Ends at once with nothing to show.  Otherwise creates the background
#	window, shows the preparation window (which creates the panes), the
#	splash if enabled, and after the splash's time shows the background
#	and the first pane.

proc main {argc argv} {
    global PaneList PaneProperties
    if {![llength $PaneList]} {
	exit
    }
    wm withdraw .
    SetProgramFolder
    ::TARN::Window create .main
    ::TARN::Window show .setup
    set delay 0
    if {[info exists PaneProperties(.splash,Enabled)] &&
	    $PaneProperties(.splash,Enabled) eq "1"} {
	::TARN::Window show .splash
	if {[::TARN::ImageExists .splash,Image]} {
	    set delay [expr {$PaneProperties(.splash,Timer) * 1000}]
	}
    }
    after $delay {
	::TARN::Window hide .setup
	::TARN::Window hide .splash
	::TARN::Window show .main
	ShowFirstWindow
	update idletasks
    }
}
