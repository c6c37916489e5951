# exitconfirm.tcl --
#
#	The exit confirmation .exitSetup, shown by Exit: "S\u00ed" goes on
#	installing (quit 0), "No" leaves (quit 1).

proc CreateWindow.exitSetup {} {
    set w .exitSetup
    Toplevel $w 327x156

    label $w.lab23
    ::TARN::SetImage $w.lab23 .exitSetup,Icon
    place $w.lab23 -x 15 -y 15 -width 32 -height 32
    ::TARN::ReadOnlyText $w.tex24
    ::TARN::SetText $w.tex24 .exitSetup,Caption
    place $w.tex24 -x 65 -y 15 -width 251 -height 120
    ::TARN::button $w.but25 -text S\u00ed -underline 0 \
	    -command [list ExitAnswer 0]
    place $w.but25 -x 105 -y 127 -width 74 -height 22
    ::TARN::button $w.but26 -text No -underline 0 \
	    -command [list ExitAnswer 1]
    place $w.but26 -x 185 -y 127 -width 74 -height 22
    focus $w.but25
}

proc ShowWindow.exitSetup {} {
    wm deiconify .exitSetup
    focus .exitSetup.but25
    return 1
}

# ExitAnswer --
#
#	The confirmation's buttons: records the answer for Exit and hides the
#	pane.

proc ExitAnswer {answer} {
    set ::quit $answer
    ::TARN::Window hide .exitSetup
}
