# license.tcl --
#
#	The license page .license, before the destination page when the
#	installer carries a license: the license text, read from the
#	installer's archive, and the choice to accept it or not.  "Siguiente >"
#	is enabled only while the user accepts.

proc CreateWindow.license {} {
    global info PaneProperties
    set w .license
    Toplevel $w 473x335

    ::TARN::ReadOnlyText $w.tex28
    ::TARN::SetText $w.tex28 .license,Caption
    ::TARN::Place $w.tex28 -x 15 -y 15 -width 443 -height 32

    frame $w.fra30 -relief sunken -borderwidth 1
    text $w.fra30.text -borderwidth 0 -highlightthickness 0 -wrap word \
	    -background white -yscrollcommand [list $w.fra30.scroll set]
    scrollbar $w.fra30.scroll -command [list $w.fra30.text yview]
    pack $w.fra30.scroll -side right -fill y
    pack $w.fra30.text -side left -fill both -expand 1
    ::TARN::Place $w.fra30 -x 15 -y 50 -width 443 -height 140
    set file ""
    if {[info exists PaneProperties(.license,LicenseFile)]} {
	set file $PaneProperties(.license,LicenseFile)
    }
    $w.fra30.text insert end [ReadLicense $file]
    $w.fra30.text configure -state disabled

    ::TARN::ReadOnlyText $w.tex43
    ::TARN::SetText $w.tex43 .license,Text
    ::TARN::Place $w.tex43 -x 15 -y 195 -width 443 -height 30
    # Neither answer is chosen at first.
    set info(LicenseAccepted) ""
    foreach {name value key y} {rad44 1 Accept 228 rad45 0 Decline 250} {
	radiobutton $w.$name -highlightthickness 0 -variable info(LicenseAccepted) \
		-value $value -command LicenseAnswered
	::TARN::SetText $w.$name .license,$key
	::TARN::Place $w.$name -x 15 -y $y
    }

    frame $w.fra29 -relief groove -borderwidth 2
    ::TARN::Place $w.fra29 -x 15 -y 285 -width 440 -height 2
    ::TARN::NavButtons $w.buttons $w -nextcmd \
	    "if {\[LicenseAccepted\]} {::TARN::Window next $w}"
    LicenseAnswered
}

proc ShowWindow.license {} {
    wm deiconify .license
    focus .license.fra30.text
    return 1
}

# ReadLicense --
#
# Results:
#	The text of the license file, read as UTF-8, with its line ends as
#	they are; a line saying so when it cannot be read (the license is
#	then never accepted: see LicenseAccepted).

proc ReadLicense {file} {
    global info
    if {$file ne "" && ![catch {open $file r} fd]} {
	try {
	    fconfigure $fd -encoding utf-8
	    return [read $fd]
	} on error message {
	} finally {
	    close $fd
	}
    }
    set info(LicenseUnreadable) 1
    return [::TARN::Msg licenseUnreadable]
}

# LicenseAccepted --
#
# Results:
#	1 when the user accepts a license that could be read, else 0.

proc LicenseAccepted {} {
    global info
    expr {$info(LicenseAccepted) eq "1" && ![info exists info(LicenseUnreadable)]}
}

# LicenseAnswered --
#
#	The answers' command: "Siguiente >" follows the answer.

proc LicenseAnswered {} {
    .license.buttons.next configure \
	    -state [expr {[LicenseAccepted] ? "normal" : "disabled"}]
}
