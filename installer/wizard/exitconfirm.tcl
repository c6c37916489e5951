# exitconfirm.tcl --
#
#	The exit confirmation .exitSetup, shown by Exit: "Yes" (the catalog's
#	button.yes) goes on installing (quit 0), "No" leaves (quit 1).
#	Escape takes back the wish to leave: it answers "Yes".

proc CreateWindow.exitSetup {} {
    set w .exitSetup
    Toplevel $w 327x156

    label $w.lab23
    ::TARN::SetImage $w.lab23 .exitSetup,Icon
    ::TARN::Place $w.lab23 -x 15 -y 15 -width 32 -height 32
    ::TARN::ReadOnlyText $w.tex24
    ::TARN::SetText $w.tex24 .exitSetup,Caption
    ::TARN::Place $w.tex24 -x 65 -y 15 -width 251 -height 120
    lassign [::TARN::Label button.yes] text underline
    ::TARN::button $w.but25 -text $text -underline $underline \
	    -command [list ExitAnswer 0]
    ::TARN::Place $w.but25 -x 105 -y 127 -width 74 -height 22
    lassign [::TARN::Label button.no] text underline
    ::TARN::button $w.but26 -text $text -underline $underline \
	    -command [list ExitAnswer 1]
    ::TARN::Place $w.but26 -x 185 -y 127 -width 74 -height 22
    ::TARN::KeyboardBindings $w $w.but25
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
