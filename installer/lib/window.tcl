# window.tcl --
#
#	The wizard framework's library half: panes are top-level windows named
#	by their path, built by the global procedure CreateWindow<pane> and
#	shown by ShowWindow<pane> (which gives 1 when shown, 0 to be skipped).
#	The wizard order is the global list PaneList; PaneProperties holds
#	each pane's Title, Condition and Grab.

# ::TARN::Window --
#
#	Steps through the wizard.  Keeps no state: the position is the pane
#	it is called for.
#	  next pane	hide pane, show the following one; panes that decline
#			are skipped.  Nothing for the last pane or one not in
#			PaneList.
#	  prev pane	the mirror image.
#	  create pane	CreateWindow<pane> unless the window exists; its errors
#			are discarded.
#	  show pane	0 without creating anything when the pane's condition
#			is false (errors in it propagate); else create it,
#			release the current grab, ShowWindow<pane> (an error
#			counts as 0), grab it unless its Grab property is "0"
#			(or anything but 1).
#	  hide pane	withdraw it; the grab is not touched.
#	Any other subcommand, or an empty one or pane, does nothing.
#
# Results:
#	For show, 1 when the pane is shown, else 0.  Empty otherwise.

proc ::TARN::Window {command {pane ""}} {
    global PaneList PaneProperties
    if {$command eq "" || $pane eq ""} {
	return
    }
    switch -exact -- $command {
	next - prev {
	    if {![info exists PaneList]} {
		return
	    }
	    set i [lsearch $PaneList $pane]
	    if {$i < 0} {
		return
	    }
	    set i [expr {$command eq "next" ? $i + 1 : $i - 1}]
	    if {$i < 0 || $i >= [llength $PaneList]} {
		return
	    }
	    Window hide $pane
	    set other [lindex $PaneList $i]
	    if {![Window show $other]} {
		Window $command $other
	    }
	}
	create {
	    if {![winfo exists $pane]} {
		catch {uplevel #0 [list CreateWindow$pane]}
	    }
	}
	show {
	    if {[info exists PaneProperties($pane,Condition)] &&
		    $PaneProperties($pane,Condition) ne "" &&
		    ![EvalCondition $PaneProperties($pane,Condition)]} {
		return 0
	    }
	    if {![winfo exists $pane]} {
		Window create $pane
	    }
	    foreach window [grab current] {
		grab release $window
	    }
	    if {[catch {uplevel #0 [list ShowWindow$pane]} shown]} {
		set shown 0
	    }
	    if {![winfo exists $pane]} {
		return 0
	    }
	    if {![info exists PaneProperties($pane,Grab)] ||
		    $PaneProperties($pane,Grab) eq "1"} {
		SetGrab $pane
	    }
	    return $shown
	}
	hide {
	    if {[winfo exists $pane]} {
		wm withdraw $pane
	    }
	}
    }
    return
}

# ::TARN::ScaleFactor --
#
#	The one factor every position and size of the panes' layouts, and
#	the installer's font, are multiplied by, so that the panes keep
#	their proportions on screens of any resolution: the environment's
#	QUARRION_SCALE when it is a number from 0.5 to 8 (for screens that
#	report their resolution wrongly), else the screen's resolution over
#	96 dots per inch (the toolkit's scaling over 4/3), in quarters and
#	never below 1.  Exactly 1 at 96 dpi, and without a display.
#
# Results:
#	The factor, fixed at the first call.

proc ::TARN::ScaleFactor {} {
    variable scaleFactor
    global env
    if {[info exists scaleFactor]} {
	return $scaleFactor
    }
    if {[info exists env(QUARRION_SCALE)] &&
	    [string is double -strict $env(QUARRION_SCALE)] &&
	    $env(QUARRION_SCALE) >= 0.5 && $env(QUARRION_SCALE) <= 8} {
	set scaleFactor [expr {double($env(QUARRION_SCALE))}]
    } elseif {[info exists ::tk_patchLevel]} {
	set quarters [expr {round([tk scaling] * 72.0 / 96.0 * 4)}]
	set scaleFactor [expr {max(1.0, $quarters / 4.0)}]
    } else {
	set scaleFactor 1.0
    }
    return $scaleFactor
}

# ::TARN::Scaled --
#
# Results:
#	A length of the layouts in pixels on this screen: n times
#	ScaleFactor, rounded; a list of lengths ("0 10") likewise.

proc ::TARN::Scaled {n} {
    set factor [ScaleFactor]
    lmap length $n {expr {round($length * $factor)}}
}

# ::TARN::Place --
#
#	place, with the lengths -x, -y, -width and -height given in the
#	layouts' pixels (ScaleFactor); the other options as they are.

proc ::TARN::Place {w args} {
    set options {}
    foreach {option value} $args {
	if {$option in {-x -y -width -height}} {
	    set value [Scaled $value]
	}
	lappend options $option $value
    }
    place $w {*}$options
}

# ::TARN::SetGrab --
#
#	A local grab on a window.  A window that the window manager has not
#	mapped yet cannot take a grab, so a shown one is waited for first.

proc ::TARN::SetGrab {window} {
    if {[catch {grab $window}] && [wm state $window] eq "normal"} {
	catch {tkwait visibility $window}
	catch {grab $window}
    }
}

# ::TARN::CenterWindow --
#
#	Centres a window on the screen, keeping it on the screen: a window
#	that does not fit lies on the left (top) edge.  With lower set, the
#	top edge lies 200 pixels (of the layouts: ScaleFactor) above the
#	maximum window height instead.
#	Only the position is set.
#
# Arguments:
#	w	the window.
#	width, height	its size; 0 means the requested size.
#	lower	1 for the small progress windows.
# Results:
#	None.

proc ::TARN::CenterWindow {w {width 473} {height 335} {lower 0}} {
    update
    if {$width == 0} {
	set width [winfo reqwidth $w]
    }
    if {$height == 0} {
	set height [winfo reqheight $w]
    }
    set x [CenterPosition [winfo screenwidth $w] $width [winfo vrootx $w]]
    set y [CenterPosition [winfo screenheight $w] $height [winfo vrooty $w]]
    if {$lower} {
	set y +[expr {[lindex [wm maxsize .] 1] - [Scaled 200]}]
    }
    wm geometry $w $x$y
    update
}

# ::TARN::CenterPosition --
#
# Results:
#	The geometry position ("+x", "-0" or "+0") that centres a length in
#	the screen's length less the virtual root's offset.

proc ::TARN::CenterPosition {screen length offset} {
    set start [expr {($screen - $length) / 2 - $offset}]
    set position +$start
    if {$start + $length > $screen} {
	set position -0
    }
    if {$start < 0} {
	set position +0
    }
    return $position
}

# ::TARN::button --
#
#	The toolkit's button, which also invokes on the Return key.
#
# Results:
#	The button's path.

proc ::TARN::button {args} {
    set w [::button {*}$args]
    bind $w <Return> [list $w invoke]
    return $w
}

# ::TARN::KeyboardBindings --
#
#	The keys of a pane: Escape presses the button that cancels it (the
#	navigation bar's third one, $w.buttons.cancel, else $w.cancel, or
#	the one given), when there is one and it is enabled; Alt plus a
#	letter presses the pane's button, check or radio button whose
#	underlined letter it is.  Return presses the focused button (each
#	::TARN::button binds it).
#
# Arguments:
#	w	the pane's top-level window.
#	escape	the button Escape presses; empty to find it when the key is
#		pressed.
# Results:
#	None.

proc ::TARN::KeyboardBindings {w {escape ""}} {
    bind $w <Escape> [list ::TARN::EscapeKey $w $escape]
    bind $w <Alt-KeyPress> [list ::TARN::AltKey $w %A]
}

# ::TARN::EscapeKey --
#
#	Escape on a pane: presses its cancelling button (KeyboardBindings).

proc ::TARN::EscapeKey {w escape} {
    if {$escape eq ""} {
	foreach button [list $w.buttons.cancel $w.cancel] {
	    if {[winfo exists $button]} {
		set escape $button
		break
	    }
	}
    }
    if {$escape ne "" && [winfo exists $escape] &&
	    [$escape cget -state] ne "disabled"} {
	$escape invoke
    }
    return -code break
}

# ::TARN::AltKey --
#
#	Alt plus a character on a pane: presses the shown, enabled button,
#	check or radio button of the pane whose underlined letter is that
#	character (in either case), giving it the focus.  Nothing when no
#	button has it.

proc ::TARN::AltKey {w char} {
    if {$char eq ""} {
	return
    }
    set char [string tolower $char]
    set windows [winfo children $w]
    while {[llength $windows]} {
	set windows [lassign $windows button]
	if {[winfo toplevel $button] ne $w} {
	    continue
	}
	lappend windows {*}[winfo children $button]
	if {[winfo class $button] ni {Button Checkbutton Radiobutton} ||
		![winfo ismapped $button] ||
		[$button cget -state] eq "disabled"} {
	    continue
	}
	set at [$button cget -underline]
	if {$at >= 0 &&
		[string tolower [string index [$button cget -text] $at]] eq $char} {
	    focus $button
	    $button invoke
	    return -code break
	}
    }
}

# ::TARN::LabelButton --
#
#	The toolkit's button (::TARN::button), whose text may mark its
#	underlined letter with "&".
#
# Arguments:
#	w	the button to create.
#	label	its text.
#	args	more button options.
# Results:
#	The button's path.

proc ::TARN::LabelButton {w label args} {
    set at [string first & $label]
    if {$at >= 0} {
	set label [string replace $label $at $at]
    }
    button $w -text $label -underline $at {*}$args
}

# ::TARN::NavButtons --
#
#	The navigation bar: a frame of 235 x 24 holding Back ($f.back), Next
#	($f.next, with the focus) and Cancel ($f.cancel), each 74 x 22 (in
#	the layouts' pixels: ScaleFactor).
#
# Arguments:
#	f	the frame to create.
#	pane	the pane it steers.
#	args	-back, -next, -cancel (1 creates the button), -backtext,
#		-nexttext, -canceltext (an "&" marks the underlined letter;
#		the catalog's texts by default), -backcmd, -nextcmd,
#		-cancelcmd, -pack
#		(1 packs the bar at the pane's bottom right).  Other options
#		are ignored.
# Results:
#	The frame's path.

proc ::TARN::NavButtons {f pane args} {
    array set option [list -back 1 -next 1 -cancel 1 \
	    -backtext [Msg button.back] -nexttext [Msg button.next] \
	    -canceltext [Msg button.cancel] \
	    -backcmd [list ::TARN::Window prev $pane] \
	    -nextcmd [list ::TARN::Window next $pane] \
	    -cancelcmd Exit -pack 1]
    array set option $args
    frame $f -width [Scaled 235] -height [Scaled 24]
    if {$option(-back)} {
	LabelButton $f.back $option(-backtext) -command $option(-backcmd) \
		-pady 0
	Place $f.back -x 0 -y 0 -width 74 -height 22
    }
    if {$option(-next)} {
	LabelButton $f.next $option(-nexttext) -command $option(-nextcmd) \
		-pady 0
	Place $f.next -x 75 -y 0 -width 74 -height 22
	focus $f.next
    }
    if {$option(-cancel)} {
	LabelButton $f.cancel $option(-canceltext) \
		-command $option(-cancelcmd) -pady 0
	Place $f.cancel -x 160 -y 0 -width 74 -height 22
    }
    if {$option(-pack)} {
	pack $f -side bottom -anchor se -padx [Scaled 18] -pady [Scaled 10]
    }
    return $f
}

# ::TARN::ReadOnlyText --
#
#	A text widget for the panes' texts: no border, no highlight ring, flat,
#	word-wrapped, the default cursor, not editable (SetText fills it).
#
# Results:
#	The widget's path.

proc ::TARN::ReadOnlyText {w} {
    text $w -borderwidth 0 -highlightthickness 0 -relief flat -wrap word \
	    -cursor {} -state disabled
}

# ::TARN::SetTitle --
#
#	Sets a window's title to SubstText of PaneProperties(window,Title),
#	when that property exists.

proc ::TARN::SetTitle {w} {
    global PaneProperties
    if {[info exists PaneProperties($w,Title)]} {
	wm title $w [SubstText $PaneProperties($w,Title)]
    }
}

# ::TARN::SetText --
#
#	Shows SubstText of text(key) in a widget: a text widget is refilled
#	and left read-only; any other widget gets it as -text (a label bound
#	to a variable keeps showing the variable).
#
# Results:
#	None.  Raises for a missing key.

proc ::TARN::SetText {w key} {
    global text
    set value [SubstText $text($key)]
    if {[winfo class $w] eq "Text"} {
	$w configure -state normal
	$w delete 1.0 end
	$w insert end $value
	$w configure -state disabled
    } else {
	$w configure -text $value
    }
}

# ::TARN::SetImage --
#
#	Shows the photo image images(key) in a widget, when the key exists;
#	with a layout factor of 2 or more (ScaleFactor) the picture is shown
#	as many times bigger as the factor's whole part says.

proc ::TARN::SetImage {w key} {
    global images
    if {[info exists images($key)]} {
	$w configure -image [Zoomed $images($key)]
	update idletasks
    }
}

# ::TARN::Zoomed --
#
# Results:
#	A photo image as the layouts show it: itself below a factor of 2,
#	else a copy zoomed by the factor's whole part (made once).

proc ::TARN::Zoomed {image} {
    variable zoomed
    set zoom [expr {int([ScaleFactor])}]
    if {$zoom < 2} {
	return $image
    }
    if {![info exists zoomed($image)]} {
	set zoomed($image) [image create photo]
	$zoomed($image) copy $image -zoom $zoom
    }
    return $zoomed($image)
}

# ::TARN::ImageExists --
#
# Results:
#	1 when images(key) exists, else 0.

proc ::TARN::ImageExists {key} {
    global images
    info exists images($key)
}

# ::TARN::WheelScroll --
#
#	Scrolls a widget 2 units up for a wheel delta above 0, else down.

proc ::TARN::WheelScroll {w delta} {
    $w yview scroll [expr {$delta > 0 ? -2 : 2}] units
}

# ::TARN::ListScroll --
#
#	Moves the selection of a list one row up (delta above 0) or down and
#	scrolls it into view; nothing at either end or without a selection.
#	Handles the toolkit's listbox and a "ListBox" class whose rows are
#	addressed by item name.

proc ::TARN::ListScroll {w delta} {
    set step [expr {$delta > 0 ? -1 : 1}]
    if {[winfo class $w] eq "ListBox"} {
	set items [$w items]
	set i [lsearch -exact $items [lindex [$w selection get] 0]]
	set next [expr {$i + $step}]
	if {$i < 0 || $next < 0 || $next >= [llength $items]} {
	    return
	}
	$w selection set [lindex $items $next]
	$w see [lindex $items $next]
	return
    }
    set i [lindex [$w curselection] 0]
    if {$i eq ""} {
	return
    }
    set next [expr {$i + $step}]
    if {$next < 0 || $next >= [$w size]} {
	return
    }
    $w selection clear 0 end
    $w selection set $next
    $w activate $next
    $w see $next
}
