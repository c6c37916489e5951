# destination.tcl --
#
#	The destination page .destLoc: the folder to install into, a button to
#	choose another, and the check that it can be written before going on.

proc CreateWindow.destLoc {} {
    global info
    set w .destLoc
    Toplevel $w 473x335

    PageHead $w 311 193

    frame $w.fra35 -relief groove -borderwidth 2
    ::TARN::Place $w.fra35 -x 150 -y 235 -width 305 -height 40
    label $w.fra35.lab38 -textvariable info(InstallDir) -anchor w
    ::TARN::Place $w.fra35.lab38 -x 5 -y 13 -width 210
    label $w.lab36 -text [::TARN::Msg destination.label]
    ::TARN::Place $w.lab36 -x 158 -y 225
    # The chooser always starts where the destination stood when the page
    # was made.
    ::TARN::LabelButton $w.but37 [::TARN::Msg button.browse] -pady 0 -command \
	    "::TARN::SetInstallDir \[tk_chooseDirectory -parent $w\
	    -initialdir [list $info(InstallDir)]\]"
    ::TARN::Place $w.but37 -x 370 -y 245 -width 74 -height 22

    frame $w.fra29 -relief groove -borderwidth 2
    ::TARN::Place $w.fra29 -x 15 -y 285 -width 440 -height 2
    ::TARN::NavButtons $w.buttons $w -nextcmd \
	    "if {\[::TARN::CheckInstallDir\]} {::TARN::Window next $w}"
}

# Tk 8.6 forgets a focus given to a window that was never mapped, so the
# focus goes to "Siguiente >" again once the page shows.
proc ShowWindow.destLoc {} {
    wm deiconify .destLoc
    focus .destLoc.buttons.next
    return 1
}
