# copy.tcl --
#
#	The copy itself.  Building the unpacker, running it and finishing the
#	installation (uninstaller, install record, install components) belong
#	to the unpacker's code, which replaces the two procedures below; this
#	build of the installer walks the wizard in testing mode ("-T") only.

# ::TARN::BuildUnpack --
#
#	Builds the unpacker executable in the private temporary directory.
#
# Results:
#	Its path; empty while the unpacker is not part of the build.

proc ::TARN::BuildUnpack {} {
    return ""
}

# ::TARN::InstallFiles --
#
#	Copies the selected file groups and finishes the installation,
#	driving the copy page's bar (pbar) and info(groupBeingInstalled),
#	info(fileBeingInstalled).  Returns at once in testing mode.
#
# Arguments:
#	text	not consulted.
#	pbar	the copy page's progress bar.
# Results:
#	None.  Raises when the installation fails.

proc ::TARN::InstallFiles {text pbar} {
    global conf
    if {$conf(testing)} {
	return
    }
    return -code error "this installer was built without its unpacker,\
	    so it cannot copy files"
}
