# readme.tcl --
#
#	The readme viewer .viewReadme, opened by CheckExit; closing it leaves
#	through the exit sequence.  The readme is UTF-8 text.

proc CreateWindow.viewReadme {} {
    set w .viewReadme
    toplevel $w
    wm withdraw $w
    wm title $w [::TARN::SubstText [::TARN::Msg readme.title]]
    wm protocol $w WM_DELETE_WINDOW {Exit 1}
    text $w.text -background white -yscrollcommand [list $w.scroll set]
    scrollbar $w.scroll -command [list $w.text yview]
    pack $w.text -side left -fill both -expand 1
    pack $w.scroll -side left -fill y
    ::TARN::CenterWindow $w
}

proc ShowWindow.viewReadme {} {
    global PaneProperties
    set w .viewReadme
    if {![winfo exists $w]} {
	return 0
    }
    set file ""
    if {[info exists PaneProperties(.setupComplete,ReadmeFile)]} {
	set file [::TARN::SubstDir $PaneProperties(.setupComplete,ReadmeFile)]
    }
    if {$file ne "" && [file isfile $file] && ![catch {open $file r} fd]} {
	fconfigure $fd -encoding utf-8
	catch {$w.text insert end [read $fd]}
	close $fd
    }
    wm deiconify $w
    ::TARN::SetGrab $w
    tkwait window $w
    Exit 1
}
