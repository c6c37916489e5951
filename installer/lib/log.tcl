# log.tcl --
#
#	The install log (install.log in the install directory, one line per
#	created item: ":FILE path", ":DIR path", ":REGISTRY key", each path a
#	list element), the install record ".tarn" (one "Ver name version" line
#	per installed file) and the finished marker ".done" that lets a later
#	sweep remove a private temporary directory.  Each process gathers its
#	log lines in conf(LOG) and appends them once, when it ends.

# ::TARN::InstallLog --
#
#	Appends one line to the process's log lines, conf(LOG).

proc ::TARN::InstallLog {line} {
    global conf
    lappend conf(LOG) $line
}

# ::TARN::LogFile, ::TARN::LogRegistry --
#
#	Log a created file (":FILE") or Windows registry key (":REGISTRY").

proc ::TARN::LogFile {path} {
    InstallLog ":FILE [list $path]"
}

proc ::TARN::LogRegistry {key} {
    InstallLog ":REGISTRY [list $key]"
}

# ::TARN::CreateInstallLog --
#
#	Appends conf(LOG) to install.log in info(InstallDir) (AppendInstallLog).
#	conf(LOG) is not emptied.

proc ::TARN::CreateInstallLog {} {
    global conf
    if {[info exists conf(LOG)]} {
	AppendInstallLog $conf(LOG)
    } else {
	AppendInstallLog {}
    }
}

# ::TARN::AppendInstallLog --
#
#	Appends log lines to install.log in info(InstallDir).  A new log
#	starts with a ":FILE" line for itself.
#
# Arguments:
#	lines	the log lines, a list.
# Results:
#	None.  When the log cannot be opened (the install directory does not
#	exist) nothing happens and the lines are lost.

proc ::TARN::AppendInstallLog {lines} {
    global info
    if {![info exists info(InstallDir)] || $info(InstallDir) eq ""} {
	return
    }
    set path [file join $info(InstallDir) install.log]
    set existed [file exists $path]
    if {[catch {open $path a} fd]} {
	return
    }
    if {!$existed} {
	puts $fd ":FILE [list $path]"
    }
    if {[llength $lines]} {
	puts $fd [join $lines \n]
    }
    close $fd
}

# ::TARN::StoreInstallLogInUninstall --
#
#	Replaces the install.log entry of the uninstaller built by this run
#	(conf(uninstall)) with the current file.  Nothing when no uninstaller
#	was built or info(IncludeUninstall) is false.

proc ::TARN::StoreInstallLogInUninstall {} {
    global conf info
    if {[info exists conf(uninstall)] && [IsTrue info(IncludeUninstall)]} {
	AddToZip $conf(uninstall) $conf(installLog)
    }
}

# ::TARN::OpenInfo --
#
#	Opens the install record .tarn in info(InstallDir) and lists it in
#	the log (whoever reads or writes it makes it part of the install).
#
# Arguments:
#	mode	open mode, default "r".
# Results:
#	The channel (also kept in conf(infoFp)); -1 when it cannot be
#	opened; empty when info(UseVersions) is false.

proc ::TARN::OpenInfo {{mode r}} {
    global conf info
    if {![IsTrue info(UseVersions)]} {
	return ""
    }
    set path [file join $info(InstallDir) .tarn]
    if {[catch {open $path $mode} fd]} {
	return -1
    }
    set conf(infoFp) $fd
    LogFile $path
    return $fd
}

# ::TARN::CloseInfo --
#
#	Closes the channel OpenInfo opened, ignoring errors.

proc ::TARN::CloseInfo {} {
    global conf info
    if {[IsTrue info(UseVersions)] && [info exists conf(infoFp)]} {
	catch {close $conf(infoFp)}
	unset conf(infoFp)
    }
}

# ::TARN::StoreInfo --
#
#	Writes the global array versions to .tarn, replacing the file.
#
# Results:
#	None.  Raises when the record cannot be created and there is an
#	entry to write.

proc ::TARN::StoreInfo {} {
    global info versions
    if {![IsTrue info(UseVersions)]} {
	return
    }
    set fd [OpenInfo w]
    foreach name [array names versions] {
	if {$fd eq "-1"} {
	    return -code error "cannot write the install record\
		    [file join $info(InstallDir) .tarn]"
	}
	puts $fd "Ver [list $name] $versions($name)"
    }
    CloseInfo
}

# ::TARN::ReadInfo --
#
#	Loads .tarn into the global array versions; lines that are not
#	"Ver name version" lists are skipped.  Nothing when there is no
#	record.

proc ::TARN::ReadInfo {} {
    global info versions
    if {![IsTrue info(UseVersions)]} {
	return
    }
    set fd [OpenInfo r]
    if {$fd eq "-1"} {
	return
    }
    while {[gets $fd line] >= 0} {
	if {![catch {lindex $line 0} command] && $command eq "Ver"} {
	    set versions([lindex $line 1]) [lindex $line 2]
	}
    }
    CloseInfo
}

# ::TARN::SetVersionInfo --
#
#	Records the running installation's version for an installed file.

proc ::TARN::SetVersionInfo {name} {
    global info versions
    set versions($name) $info(Version)
}

# ::TARN::WriteDoneFile --
#
#	Creates (or empties) .done in the process's private temporary
#	directory, so a later sweep may remove it.

proc ::TARN::WriteDoneFile {} {
    global conf
    close [open [file join $conf(tmp) .done] w]
}

# ::TARN::CleanupTmpDirs --
#
#	Deletes every TARN* directory beside the process's own private
#	temporary directory that holds a .done marker.  Nothing in debugging
#	mode.  A directory that cannot be deleted (another user's), or that
#	vanishes meanwhile, is left: the sweep never fails.

proc ::TARN::CleanupTmpDirs {} {
    global conf
    if {[IsTrue conf(debugging)]} {
	return
    }
    if {[catch {glob -nocomplain -types d -directory [file dirname [TmpDir]] TARN*} dirs]} {
	return
    }
    foreach dir $dirs {
	catch {
	    if {[file type $dir] eq "directory" &&
		    [file exists [file join $dir .done]]} {
		file delete -force -- $dir
	    }
	}
    }
}
