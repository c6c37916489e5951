# icon.tcl --
#
#	The uninstaller's 32 x 32 icon, the image named "icon": a waste bin
#	with a red "minus" badge, drawn in rectangles (the background stays
#	transparent).  Without the toolkit there is no image to make; main
#	then says that a display is needed.

if {[info exists ::tk_patchLevel]} {
    image create photo icon -width 32 -height 32
    foreach {colour x1 y1 x2 y2} {
	#303030 13 3 19 4     #303030 12 4 13 7     #303030 19 4 20 7
	#303030  5 6 27 10    #8c8c8c  6 7 26 9
	#303030  7 10 25 29   #c8c8c8  8 10 24 28
	#7a7a7a 11 12 13 26   #7a7a7a 15 12 17 26   #7a7a7a 19 12 21 26
	#b02020 22 20 30 28   #f0f0f0 23 23 29 25
    } {
	icon put $colour -to $x1 $y1 $x2 $y2
    }
    unset colour x1 y1 x2 y2
}
