# setup.tcl --
#
#	The engine operations the wizard calls before any file is copied:
#	start-up, creating the panes, checking and setting the destination,
#	and the pause, continue and cancel requests that reach a running
#	unpacker through marker files in the private temporary directory.

# ::TARN::InitInstall --
#
#	Runs once while the main script loads, before init and main:
#	CommonInit (which creates the private temporary directory), the
#	installation's settings (InstallSettings) and, unless testing, the
#	unpacker.
#
# Results:
#	None.  Errors end the start-up.

proc ::TARN::InitInstall {} {
    global conf
    CommonInit
    InstallSettings
    if {!$conf(testing)} {
	BuildUnpack
    }
}

# ::TARN::InstallSettings --
#
#	What the installation's paths need, found without writing anything:
#	the home directory and the desktops (so <Home>, <GnomeDesktop>,
#	<KDEDesktop> and <XDGDesktop> substitute) and the default destination
#	through SubstDir.  The default destination depends on who installs:
#	root gets info(InstallDir), anyone else info(UserInstallDir) when the
#	configuration has one (a folder in the home directory, where they can
#	write).  Running it again changes nothing.
#
# Results:
#	None.

proc ::TARN::InstallSettings {} {
    global info
    set info(Home) ""
    set info(GnomeDesktop) ""
    set info(KDEDesktop) ""
    set info(Home) [HomeDir]
    HasGnomeDesktop
    HasKDEDesktop
    HasXDGDesktop
    if {[info exists info(UserInstallDir)] && $info(UserInstallDir) ne "" &&
	    ![IsRoot]} {
	set info(InstallDir) $info(UserInstallDir)
    }
    if {[info exists info(InstallDir)]} {
	set info(InstallDir) [SubstDir $info(InstallDir)]
    }
}

# ::TARN::IsRoot --
#
# Results:
#	1 when the installer runs with the super-user's rights (effective
#	user id 0), else 0.  The effective id is read from /proc; without
#	it the user's name decides.

proc ::TARN::IsRoot {} {
    global tcl_platform
    if {$tcl_platform(platform) ne "unix"} {
	return 0
    }
    if {![catch {open /proc/self/status r} fd]} {
	set status [read $fd]
	close $fd
	if {[regexp -line {^Uid:\s+[0-9]+\s+([0-9]+)} $status -> effective]} {
	    return [expr {$effective == 0}]
	}
    }
    expr {$tcl_platform(user) eq "root"}
}

# ::TARN::CreateInstallWindows --
#
#	Creates every pane of a list (Window create), and after the i-th of
#	n sets the bar to i * 100 / n percent (integer division).
#
# Arguments:
#	windows		pane names.
#	progress	a progress bar, default the do-nothing noop.

proc ::TARN::CreateInstallWindows {windows {progress noop}} {
    set count [llength $windows]
    set i 0
    foreach pane $windows {
	incr i
	Window create $pane
	set percent [expr {$i * 100 / $count}]
	$progress configure -percent $percent -text $percent%
    }
}

# ::TARN::CheckInstallDir --
#
#	Tests the nearest existing ancestor of a destination for writing.
#
# Arguments:
#	args	the directory; default info(InstallDir).
# Results:
#	1 when writable; else 0, after a message box titled "Error" that
#	names the directory tested, in the wizard's language.

proc ::TARN::CheckInstallDir {args} {
    global info
    if {[llength $args]} {
	set dir [lindex $args 0]
    } else {
	set dir $info(InstallDir)
    }
    set dir [NearestExisting $dir]
    if {![DirIsWritable $dir]} {
	tk_messageBox -title [Msg error.title] -icon error -type ok \
		-message [Msg writeDenied $dir]
	return 0
    }
    return 1
}

# ::TARN::NearestExisting --
#
# Results:
#	The path itself when something exists there, else its nearest
#	ancestor that exists (the root at the latest).

proc ::TARN::NearestExisting {dir} {
    while {![file exists $dir]} {
	set parent [file dirname $dir]
	if {$parent eq $dir} {
	    break
	}
	set dir $parent
    }
    return $dir
}

# ::TARN::SetInstallDir --
#
#	Takes the directory chooser's answer: an empty one (cancelled) or one
#	that fails CheckInstallDir changes nothing; otherwise it becomes
#	info(InstallDir).

proc ::TARN::SetInstallDir {dir} {
    global info tcl_platform
    if {$dir eq "" || ![CheckInstallDir $dir]} {
	return
    }
    if {$tcl_platform(platform) eq "windows"} {
	catch {set dir [file attributes $dir -longname]}
	set dir [string map {/ \\} $dir]
    }
    set info(InstallDir) $dir
}

# ::TARN::PauseInstall, ::TARN::ContinueInstall, ::TARN::CancelInstall --
#
#	Create (or empty) the pause marker, delete it, create the stop
#	marker.  A running unpacker polls them between files and chunks.

proc ::TARN::PauseInstall {} {
    close [open [TmpDir .pause] w]
}

proc ::TARN::ContinueInstall {} {
    file delete -- [TmpDir .pause]
}

proc ::TARN::CancelInstall {} {
    close [open [TmpDir .stop] w]
}
