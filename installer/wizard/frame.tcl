# frame.tcl --
#
#	What the panes share in the main script: the standard pane window, the
#	head of a page with a picture, the background test and the way out
#	through the exit confirmation.

# UseBackground --
#
# Results:
#	1 when panes stay above the background window .main:
#	PaneProperties(.main,Enabled); 0 in preview mode.

proc UseBackground {} {
    global PaneProperties
    if {[info exists ::TARN] || ![info exists PaneProperties(.main,Enabled)]} {
	return 0
    }
    string is true -strict $PaneProperties(.main,Enabled)
}

# Toplevel --
#
#	The standard pane window, withdrawn: transient for .main when
#	UseBackground says so, window-manager close asks for confirmation
#	(Exit), passive focus, fixed size (in the layouts' pixels:
#	::TARN::ScaleFactor), titled and centred, with the
#	panes' keys (::TARN::KeyboardBindings: Escape presses the pane's
#	cancelling button, Alt the underlined letters).
#
# Arguments:
#	w		the window path.
#	geometry	"WxH".
#	args		further toplevel options.
# Results:
#	None.

proc Toplevel {w geometry args} {
    toplevel $w {*}$args
    wm withdraw $w
    if {[UseBackground] && [winfo exists .main]} {
	wm transient $w .main
    }
    wm protocol $w WM_DELETE_WINDOW Exit
    wm focusmodel $w passive
    wm overrideredirect $w 0
    wm resizable $w 0 0
    lassign [::TARN::Scaled [split $geometry x]] width height
    wm geometry $w ${width}x$height
    ::TARN::SetTitle $w
    ::TARN::KeyboardBindings $w
    ::TARN::CenterWindow $w $width $height
    update idletasks
}

# PageHead --
#
#	The head of a page with a picture: the page's picture (sunken, at the
#	top left; images(w,Image)) and its caption text to the right of it
#	(text(w,Caption)).
#
# Arguments:
#	w		the page's window.
#	width, height	the caption's size.
# Results:
#	None.

proc PageHead {w width height} {
    label $w.lab23 -relief sunken
    ::TARN::SetImage $w.lab23 $w,Image
    ::TARN::Place $w.lab23 -x 15 -y 15
    ::TARN::ReadOnlyText $w.tex28
    ::TARN::SetText $w.tex28 $w,Caption
    ::TARN::Place $w.tex28 -x 150 -y 15 -width $width -height $height
}

# Exit --
#
#	Leaves the installer.  With 0 the exit confirmation asks first: the
#	pause marker holds a running unpacker meanwhile; "Yes" (quit 0) goes
#	on where the wizard was, "No" (quit 1) leaves.  With 1 leaves at once.
#	Leaving is the exit sequence ::TARN::exit.
#
# Results:
#	Returns only when the user goes on.

proc Exit {{now 0}} {
    global quit
    if {!$now} {
	::TARN::PauseInstall
	# A confirmation that cannot be shown cannot be answered: leave.
	if {[::TARN::Window show .exitSetup]} {
	    vwait ::quit
	} else {
	    set quit 1
	}
	if {!$quit} {
	    catch {grab release .exitSetup}
	    ::TARN::ContinueInstall
	    return
	}
    }
    ::TARN::exit
}
