# uninstall.tcl --
#
#	The uninstaller: written by the installer into the install directory,
#	it carries its own copy of install.log and removes what the log lists
#	(files, then directories, then registry keys, each newest first),
#	showing its progress, and reports what could not be removed.  Its
#	texts are English.  The script is common.tcl followed by the files of
#	installer/uninstall/, with info(AppName) set ahead of them.

namespace eval ::uninstall {}

# ::uninstall::main --
#
#	The whole run: the question, the removal, the completion pane.
#	Answering "No" ends the process at once, with nothing touched.

proc ::uninstall::main {} {
    global conf info
    if {![info exists ::tk_patchLevel]} {
	puts "This uninstall must be run in a graphical environment."
	::exit 1
    }
    wm withdraw .
    # The installer's font: the panes are laid out for text 11 pixels high.
    if {"InstallFont" ni [font names]} {
	font create InstallFont -family Arial -size -11
    }
    option add *font InstallFont
    set conf(tmp) [file dirname [file normalize [::quarrion::getExec]]]
    cd $conf(tmp)
    set answer [tk_messageBox -type yesno -icon question -title Uninstall \
	    -message "This will completely remove $info(AppName) from your\
	    system.  Are you sure you want to do this?"]
    if {$answer ne "yes"} {
	::exit 0
    }
    ::TARN::Window show .uninstall
    UninstallFiles
    ::TARN::Window hide .uninstall
    ::TARN::Window show .uninstallComplete
    ::TARN::CleanupTmpDirs
}

# ::uninstall::UninstallFiles --
#
#	Removes what install.log (at the root of this program's archive)
#	lists: ":FILE" entries from the last to the first (a link is removed
#	itself, never what it points to), then ":DIR" entries likewise (children were logged after their parents, so they
#	go first; a directory that still holds anything stays), then
#	":REGISTRY" keys.  Each failure appends its message to conf(errors).
#	Without a log nothing is removed.

proc ::uninstall::UninstallFiles {} {
    global conf label
    if {![::zvfs::exists /install.log] || [catch {open /install.log r} fd]} {
	return
    }
    array set values {:FILE {} :DIR {} :REGISTRY {}}
    while {[gets $fd line] >= 0} {
	if {![catch {lindex $line 0} tag] && [info exists values($tag)]} {
	    lappend values($tag) [lindex $line 1]
	}
    }
    close $fd
    set conf(num) 0
    set conf(total) [expr {[llength $values(:FILE)] + [llength $values(:DIR)] +
	    [llength $values(:REGISTRY)]}]
    foreach dir $values(:DIR) {
	MakeRemovable $dir
    }
    foreach file [lreverse $values(:FILE)] {
	set label "Removing [file tail $file]"
	IncrProgress
	if {[catch {file delete -- $file} message]} {
	    lappend conf(errors) $message
	}
    }
    foreach dir [lreverse $values(:DIR)] {
	set label "Removing directory [file tail $dir]"
	IncrProgress
	if {![DirIsEmpty $dir]} {
	    lappend conf(errors) "$dir is not empty"
	} elseif {[catch {file delete -- $dir} message]} {
	    lappend conf(errors) $message
	}
    }
    foreach key [lreverse $values(:REGISTRY)] {
	set label "Removing registry entries"
	IncrProgress
	if {[catch {RemoveRegistryKey $key} message]} {
	    lappend conf(errors) $message
	}
    }
}

# ::uninstall::MakeRemovable --
#
#	A directory the installation made may carry a mode without write
#	permission (the product's own): its owner gets read, write and search
#	permission back, or nothing in it could be removed.  A link, or a
#	directory of somebody else's, is left alone.

proc ::uninstall::MakeRemovable {dir} {
    if {![catch {file lstat $dir stat}] && $stat(type) eq "directory" &&
	    [file owned $dir] && !([file writable $dir] && [file executable $dir])} {
	catch {file attributes $dir -permissions u+rwx}
    }
}

# ::uninstall::RemoveRegistryKey --
#
#	Deletes a Windows registry key; elsewhere there is none to delete.

proc ::uninstall::RemoveRegistryKey {key} {
    if {$::tcl_platform(platform) ne "windows"} {
	return -code error "cannot remove the registry key $key: this system\
		has no registry"
    }
    package require registry
    registry delete $key
}

# ::uninstall::DirIsEmpty --
#
# Results:
#	1 when dir holds no entry (hidden ones count) or no longer exists;
#	0 otherwise, also when something other than a directory is there.

proc ::uninstall::DirIsEmpty {dir} {
    if {![file exists $dir]} {
	return 1
    }
    if {![file isdirectory $dir]} {
	return 0
    }
    foreach entry [glob -nocomplain -directory $dir * .*] {
	if {[file tail $entry] ni {. ..}} {
	    return 0
	}
    }
    return 1
}

# ::uninstall::IncrProgress --
#
#	Counts one entry and moves the bar to conf(num) * 100 / conf(total).

proc ::uninstall::IncrProgress {} {
    global conf
    incr conf(num)
    set percent [expr {$conf(num) * 100 / $conf(total)}]
    $conf(uninstallProgress) configure -percent $percent -text $percent%
    update idletasks
}

# ::uninstall::Pane --
#
#	A fixed-size top-level window of the uninstaller, withdrawn and
#	centred; closing it ends the process at once.  Without a title of its
#	own it bears the program's name, "uninstall".

proc ::uninstall::Pane {w width height {title ""}} {
    toplevel $w
    wm withdraw $w
    if {$title eq ""} {
	set title [file rootname [file tail [::quarrion::getExec]]]
    }
    wm title $w $title
    wm protocol $w WM_DELETE_WINDOW ::exit
    wm resizable $w 0 0
    wm geometry $w ${width}x$height
    ::TARN::CenterWindow $w $width $height
}

# The progress pane: the icon, the step being done, the bar.

proc CreateWindow.uninstall {} {
    global conf
    set w .uninstall
    ::uninstall::Pane $w 347 110
    label $w.icon -image icon
    place $w.icon -x 20 -y 20 -width 32 -height 32
    label $w.label -textvariable label -anchor sw -justify left
    place $w.label -x 70 -y 15 -width 261 -height 48
    ::Progressbar::New $w.progress
    place $w.progress -x 70 -y 70 -width 251
    set conf(uninstallProgress) $w.progress
}

proc ShowWindow.uninstall {} {
    wm deiconify .uninstall
    update
    return 1
}

# The completion pane: the result, "Details" when something could not be
# removed, "Finish".

proc CreateWindow.uninstallComplete {} {
    global conf
    set w .uninstallComplete
    ::uninstall::Pane $w 347 110 "Uninstall Complete"
    set text "Uninstall Completed Successfully."
    set errors [info exists conf(errors)]
    if {$errors} {
	append text "\n\nSome components could not be removed."
    }
    ::TARN::NavButtons $w.buttons $w -back 0 -next $errors \
	    -nexttext Details -nextcmd {::TARN::Window show .uninstallDetails} \
	    -canceltext Finish -cancelcmd ::exit
    label $w.icon -image icon
    pack $w.icon -side left -padx 20
    label $w.text -text $text -justify left -anchor w -wraplength 250
    pack $w.text -side left -fill x
}

proc ShowWindow.uninstallComplete {} {
    wm deiconify .uninstallComplete
    focus .uninstallComplete.buttons.cancel
    return 1
}

# The details: every error, one per line.

proc CreateWindow.uninstallDetails {} {
    global conf
    set w .uninstallDetails
    ::uninstall::Pane $w 500 400 "Uninstall Details"
    wm transient $w .uninstallComplete
    frame $w.top
    label $w.top.icon -image icon
    label $w.top.text -text "The following errors occurred during uninstall:"
    pack $w.top.icon -side left -padx 10 -pady 10
    pack $w.top.text -side left
    pack $w.top -side top -fill x
    ::TARN::button $w.finish -text Finish -command ::exit -pady 0
    pack $w.finish -side bottom -anchor e -padx 10 -pady 10 -ipadx 20
    scrollbar $w.scroll -command [list $w.errors yview]
    text $w.errors -wrap word -yscrollcommand [list $w.scroll set]
    pack $w.scroll -side right -fill y -padx {0 10}
    pack $w.errors -side left -fill both -expand 1 -padx {10 0}
    if {[info exists conf(errors)]} {
	$w.errors insert end [join $conf(errors) \n]
    }
    $w.errors configure -state disabled
}

proc ShowWindow.uninstallDetails {} {
    wm deiconify .uninstallDetails
    focus .uninstallDetails.finish
    return 1
}
