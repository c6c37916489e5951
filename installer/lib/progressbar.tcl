# progressbar.tcl --
#
#	A progress bar built from frames and labels: an inner area P.l that
#	the frame P.l.fill covers from the left, and the same text twice, once
#	centred over the whole bar (P.l.l) and once inside the fill (P.l.fill.l,
#	clipped by it, centred at half the inner width), so the part over the
#	fill reads in -donetextcolor on -color and the rest in -textcolor on
#	-background.  P becomes a command like any widget's; the frame's own
#	command moves to ::Progressbar::P::w.

namespace eval ::Progressbar {
    variable defaults
}

# ::Progressbar::Init --
#
#	First call only: border 1 and relief sunken for the class Progressbar
#	in the option database at the lowest priority, and the default option
#	table.

proc ::Progressbar::Init {} {
    variable defaults
    if {[info exists defaults]} {
	return
    }
    option add *Progressbar.borderWidth 1 widgetDefault
    option add *Progressbar.relief sunken widgetDefault
    array set defaults {
	-background white -color darkblue -textcolor black
	-donetextcolor white -percent 0 -text 0% -settext 1 -height 20
    }
    # The height is one of the layouts' lengths (::TARN::ScaleFactor).
    if {[llength [info commands ::TARN::Scaled]]} {
	set defaults(-height) [::TARN::Scaled $defaults(-height)]
    }
}

# ::Progressbar::New --
#
#	Creates a bar.  The options of the table apply (-percent and -text
#	only as far as the bar always starts empty, reading "0%" with
#	-settext 1); other options are not applied.
#
# Arguments:
#	path	the bar's window path.
#	args	option-value pairs.
# Results:
#	The path.

proc ::Progressbar::New {path args} {
    variable defaults
    Init
    namespace eval ::Progressbar::$path {
	variable percent ""
	variable options
	variable w
    }
    upvar #0 ::Progressbar::${path}::options options
    array set options [array get defaults]
    foreach {option value} $args {
	if {[info exists options($option)]} {
	    set options($option) $value
	}
    }
    set ::Progressbar::${path}::w $path
    set var ::Progressbar::${path}::percent
    uplevel 1 [list frame $path -class Progressbar]
    frame $path.l -borderwidth 0 -background $options(-background) \
	    -height $options(-height)
    label $path.l.l -borderwidth 0 -textvariable $var \
	    -foreground $options(-textcolor) -background $options(-background)
    frame $path.l.fill -borderwidth 0 -background $options(-color)
    label $path.l.fill.l -borderwidth 0 -textvariable $var \
	    -foreground $options(-donetextcolor) -background $options(-color)
    bind $path.l <Configure> [list ::Progressbar::ProgressConf $path %w]
    bind $path <Destroy> [list ::Progressbar::Forget $path %W]
    pack $path.l -fill both -expand 1
    place $path.l.l -relx 0.5 -rely 0.5 -anchor center
    place $path.l.fill -x 0 -y 0 -relheight 1 -relwidth 0
    place $path.l.fill.l -x 0 -rely 0.5 -anchor center
    rename ::$path ::Progressbar::${path}::w
    interp alias {} ::$path {} ::Progressbar::WidgetProc $path
    WidgetProc $path configure -percent 0 -height $options(-height)
    return $path
}

# ::Progressbar::Forget --
#
#	Removes a destroyed bar's command and namespace.

proc ::Progressbar::Forget {path window} {
    if {$window eq $path} {
	catch {interp alias {} ::$path {}}
	catch {namespace delete ::Progressbar::$path}
    }
}

# ::Progressbar::ProgressConf --
#
#	Keeps the text over the fill centred on the inner area's width.

proc ::Progressbar::ProgressConf {path width} {
    place $path.l.fill.l -x [expr {int($width / 2)}]
}

# ::Progressbar::WidgetProc --
#
#	The command behind a bar.  "configure" with option-value pairs
#	applies them in order: -percent (capped at 100; sets the text to the
#	value and "%" when -settext is 1), -text, -textvariable, -settext,
#	-height, -background, -color, -textcolor, -donetextcolor; all other
#	options go to the outer frame after the loop.  "configure" without
#	pairs, and every other subcommand, go to the outer frame.
#
# Results:
#	What the outer frame gives; empty when only bar options were set.

proc ::Progressbar::WidgetProc {path {command ""} args} {
    set frame ::Progressbar::${path}::w
    if {$command ne "configure" || [llength $args] < 2} {
	return [$frame $command {*}$args]
    }
    upvar #0 ::Progressbar::${path}::options options
    set others {}
    foreach {option value} $args {
	switch -exact -- $option {
	    -percent {
		if {$value > 100} {
		    set value 100
		}
		# Tk 8.6 draws a zero-width placed window one pixel wide, so
		# an empty bar takes its fill away instead.
		if {$value > 0} {
		    place $path.l.fill -x 0 -y 0 -relheight 1 \
			    -relwidth [expr {double($value) / 100}]
		} else {
		    place forget $path.l.fill
		}
		if {$options(-settext)} {
		    SetText $path $value%
		}
	    }
	    -text {
		SetText $path $value
	    }
	    -textvariable {
		$path.l.l configure -textvariable $value
		$path.l.fill.l configure -textvariable $value
	    }
	    -settext {
		set options(-settext) $value
	    }
	    -height {
		$path.l configure -height $value
	    }
	    -background {
		$path.l configure -background $value
		$path.l.l configure -background $value
	    }
	    -color {
		$path.l.fill configure -background $value
		$path.l.fill.l configure -background $value
	    }
	    -textcolor {
		$path.l.l configure -foreground $value
	    }
	    -donetextcolor {
		$path.l.fill.l configure -foreground $value
	    }
	    default {
		lappend others $option $value
	    }
	}
    }
    if {[llength $others]} {
	return [$frame configure {*}$others]
    }
    return
}

# ::Progressbar::SetText --
#
#	Writes the variable that the bar's labels show.

proc ::Progressbar::SetText {path value} {
    upvar #0 [$path.l.l cget -textvariable] text
    set text $value
}
