# preparation.tcl --
#
#	The preparation window .setup: while it is up, every pane is created
#	and its bar advances.  Closing it ends the process at once.

proc CreateWindow.setup {} {
    set w .setup
    toplevel $w
    wm withdraw $w
    wm protocol $w WM_DELETE_WINDOW ::exit
    wm focusmodel $w passive
    wm overrideredirect $w 0
    wm resizable $w 0 0
    lassign [::TARN::Scaled {347 110}] width height
    wm geometry $w ${width}x$height
    ::TARN::SetTitle $w
    ::TARN::CenterWindow $w $width $height 1

    label $w.lab23 -text label
    ::TARN::SetImage $w.lab23 .setup,Icon
    ::TARN::Place $w.lab23 -x 20 -y 20 -width 32 -height 32
    ::TARN::ReadOnlyText $w.tex25
    ::TARN::SetText $w.tex25 .setup,Caption
    ::TARN::Place $w.tex25 -x 70 -y 15 -width 261 -height 48
    ::Progressbar::New $w.progress
    ::TARN::Place $w.progress -x 70 -y 70 -width 251
}

proc ShowWindow.setup {} {
    global PaneList
    wm deiconify .setup
    if {![info exists ::TARN]} {
	::TARN::CreateInstallWindows [concat $PaneList .exitSetup] .setup.progress
    }
    return 1
}
