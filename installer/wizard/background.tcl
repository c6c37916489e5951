# background.tcl --
#
#	The background window .main: the whole screen in the background
#	colour with the product's banner at the top left.  Closing it ends the
#	process at once.

proc CreateWindow.main {} {
    global PaneProperties
    set w .main
    set background #000099
    if {[info exists PaneProperties(.main,Background)]} {
	set background $PaneProperties(.main,Background)
    }
    toplevel $w -background $background
    wm withdraw $w
    wm protocol $w WM_DELETE_WINDOW ::exit
    wm focusmodel $w passive
    wm resizable $w 0 0
    lassign [wm maxsize .] width height
    wm geometry $w [expr {$width + 100}]x[expr {$height + 100}]+-25+-25
    ::TARN::SetTitle $w
    if {"BannerFont" ni [font names]} {
	font create BannerFont -family "MS Sans Serif" -size 36 -weight bold
    }
    label $w.banner -font BannerFont -background #000099 -foreground white \
	    -anchor w -justify left
    ::TARN::SetText $w.banner .main,Text
    ::TARN::SetImage $w.banner .main,Image
    pack $w.banner -side top -anchor nw -fill x -padx [::TARN::Scaled 40] \
	    -pady [::TARN::Scaled 10]
}

proc ShowWindow.main {} {
    if {![winfo exists .main]} {
	return 0
    }
    wm deiconify .main
    return 1
}
