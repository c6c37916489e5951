# completion.tcl --
#
#	The completion page .setupComplete and its finish command CheckExit.
#	Its window-manager close leaves the installer once the installation
#	is complete (CloseComplete).

proc CreateWindow.setupComplete {} {
    global info PaneProperties
    set w .setupComplete
    Toplevel $w 473x335

    PageHead $w 306 73

    # The options that are enabled and whose condition holds, one under
    # the other from y = 100; each starts unticked.
    set y 100
    foreach {name option var key} {
	che41 Readme  ViewReadme            ReadmeButton
	che42 Launch  LaunchProgram         LaunchButton
	che43 Desktop CreateDesktopShortcut DesktopButton
    } {
	set property .setupComplete,Include$option
	if {![info exists PaneProperties($property)] ||
		$PaneProperties($property) ne "1"} {
	    continue
	}
	set condition ""
	if {[info exists PaneProperties($property,Condition)]} {
	    set condition $PaneProperties($property,Condition)
	}
	if {![::TARN::EvalCondition $condition]} {
	    continue
	}
	::TARN::SafeSet info($var) 0
	checkbutton $w.$name -highlightthickness 0 -variable info($var)
	::TARN::SetText $w.$name .setupComplete,$key
	::TARN::Place $w.$name -x 145 -y $y
	incr y 25
    }

    ::TARN::ReadOnlyText $w.tex43
    ::TARN::SetText $w.tex43 .setupComplete,Text
    ::TARN::Place $w.tex43 -x 150 -y 210 -width 306 -height 73
    frame $w.fra29 -relief groove -borderwidth 2
    ::TARN::Place $w.fra29 -x 15 -y 285 -width 440 -height 2
    ::TARN::NavButtons $w.buttons $w -back 0 -next 0 \
	    -canceltext [::TARN::Msg button.finish] -cancelcmd CheckExit
    wm protocol $w WM_DELETE_WINDOW CloseComplete
    focus $w.buttons.cancel
}

# CloseComplete --
#
#	The completion page's window-manager close: with the installation
#	complete (conf(installed)) there is nothing left to ask, and the
#	installer leaves through the exit sequence without carrying out the
#	ticked options; before that the exit confirmation asks, as on every
#	page.

proc CloseComplete {} {
    global conf
    if {[::TARN::IsTrue conf(installed)]} {
	Exit 1
    }
    Exit
}

proc ShowWindow.setupComplete {} {
    wm deiconify .setupComplete
    focus .setupComplete.buttons.cancel
    return 1
}

# CheckExit --
#
#	Carries out the ticked options (desktop links to the program, start
#	the program, show the readme) and leaves through the exit sequence.
#	An error starting the program leaves the user on the page.

proc CheckExit {} {
    global info PaneProperties
    set program ""
    if {[info exists PaneProperties(.setupComplete,ProgramName)]} {
	set program [::TARN::SubstDir $PaneProperties(.setupComplete,ProgramName)]
    }
    set found [expr {$program ne "" && [file exists $program]}]
    if {$found && [::TARN::IsTrue info(CreateDesktopShortcut)]} {
	::TARN::CreateDesktopIcon $program $info(AppName)
    }
    if {$found && [::TARN::IsTrue info(LaunchProgram)]} {
	cd $info(InstallDir)
	exec $program &
    }
    if {[::TARN::IsTrue info(ViewReadme)]} {
	::TARN::Window show .viewReadme
    }
    Exit 1
}
