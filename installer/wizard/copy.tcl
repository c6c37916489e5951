# copy.tcl --
#
#	The copy page .copyFiles: shows the group and file being installed and
#	the bar while the engine installs, then moves on to the completion
#	page.  Its window-manager close ends the process at once; its Cancel
#	button (AllowCancel) asks first.

# SetGroupBeingInstalled --
#
#	Write trace on info(groupBeingInstalled): the copy page's group line,
#	in the wizard's language.  The group of the tree's top and the
#	install components have names of their own there (the catalog's);
#	the other groups are folders of the product and show as they are.

proc SetGroupBeingInstalled {args} {
    global info
    set group $info(groupBeingInstalled)
    if {$group eq "Program Files"} {
	set group [::TARN::Msg group.programFiles]
    } elseif {$group eq [::TARN::Msg components]} {
	set group [::TARN::Msg group.components]
    }
    set info(groupBeingInstalledText) [::TARN::Msg copy.group $group]
}

proc CreateWindow.copyFiles {} {
    global info PaneProperties
    set w .copyFiles
    toplevel $w
    wm withdraw $w
    if {[UseBackground] && [winfo exists .main]} {
	wm transient $w .main
    }
    wm protocol $w WM_DELETE_WINDOW ::exit
    wm focusmodel $w passive
    wm resizable $w 0 0
    lassign [::TARN::Scaled {347 110}] width height
    wm geometry $w ${width}x$height
    ::TARN::SetTitle $w
    ::TARN::KeyboardBindings $w
    ::TARN::CenterWindow $w $width $height 1

    ::TARN::Trace info(groupBeingInstalled) SetGroupBeingInstalled
    ::TARN::SafeSet info(groupBeingInstalledText) ""
    ::TARN::SafeSet info(fileBeingInstalled) ""
    label $w.lab23
    ::TARN::SetImage $w.lab23 .copyFiles,Icon
    ::TARN::Place $w.lab23 -x 20 -y 20 -width 32 -height 32
    label $w.copy -textvariable info(groupBeingInstalledText)
    ::TARN::SetText $w.copy .copyFiles,Caption
    ::TARN::Place $w.copy -x 70 -y 15
    label $w.label -textvariable info(fileBeingInstalled)
    ::TARN::Place $w.label -x 70 -y 50

    set cancel [expr {[info exists PaneProperties(.copyFiles,AllowCancel)] &&
	    $PaneProperties(.copyFiles,AllowCancel) eq "1"}]
    ::Progressbar::New $w.progress
    ::TARN::Place $w.progress -x 70 -y 70 -width [expr {$cancel ? 200 : 250}]
    if {$cancel} {
	::TARN::LabelButton $w.cancel [::TARN::Msg button.cancel] -command Exit
	::TARN::Place $w.cancel -x 272 -y 70 -width 74 -height 22
    }
}

# ShowWindow.copyFiles --
#
#	Runs the installation as soon as the page shows.  Window discards a
#	show procedure's errors and would then go on to the completion page
#	as if all went well, so a failed installation is reported here and
#	the installer leaves through the exit sequence.

proc ShowWindow.copyFiles {} {
    global info
    set w .copyFiles
    wm deiconify $w
    if {[info exists ::TARN]} {
	return 1
    }
    if {[winfo exists $w.cancel]} {
	focus $w.cancel
    }
    update
    if {[catch {::TARN::InstallFiles .text $w.progress} message]} {
	tk_messageBox -parent $w -title [::TARN::Msg error.title] -icon error \
		-type ok -message \
		"[::TARN::SubstText [::TARN::Msg installFailed]]\n\n$message"
	Exit 1
    }
    ::TARN::Window next $w
    return 1
}
