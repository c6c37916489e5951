# copy.tcl --
#
#	The copy: InstallFiles selects the file groups of the chosen setup
#	type, hands them to the unpacker through unpack.ini, follows it until
#	it ends, and then finishes the installation (uninstaller, install
#	record, install components).  A copy that fails is reported to the
#	copy page as an error, never as success.

# ::TARN::InstallFiles --
#
#	Copies the selection and finishes the installation, driving the copy
#	page's bar (pbar) and info(groupBeingInstalled), info(fileBeingInstalled).
#	Nothing happens in testing mode, for a setup type SetupTypes lacks,
#	outside the runtime, or when no file is selected.
#
# Arguments:
#	text	not consulted.
#	pbar	the copy page's progress bar.
# Results:
#	None.  Raises when the copy failed: the unpacker ended early, or files
#	could not be installed.  install.log then lists what was created, an
#	uninstaller is built when the installation includes one (so what was
#	installed can be removed), and neither the install record nor the
#	install components are made.

proc ::TARN::InstallFiles {text pbar} {
    global conf info SetupTypes
    if {[IsTrue conf(testing)] || ![info exists info(InstallType)] ||
	    ![info exists SetupTypes($info(InstallType))] ||
	    ![llength [info commands ::quarrion::unpack]]} {
	return
    }
    set groups [SelectFiles files]
    if {![array size files]} {
	return
    }
    set conf(installLog) [file join $info(InstallDir) install.log]
    set conf(unpackProgress) $pbar
    BuildUnpack
    set ini [BuildUnpackInfo $groups files]
    # The selection now lives in unpack.ini; its lists would only hold
    # memory while the copy runs.
    unset files
    RunUnpacker $ini
    RecordUnpackerLog
    set failure [UnpackFailure]
    if {$failure ne ""} {
	if {[IsTrue info(IncludeUninstall)] && [file exists $conf(installLog)]} {
	    if {[catch {set conf(uninstall) [BuildUninstall]} message]} {
		append failure "\n\nThe uninstaller could not be written: $message"
	    } else {
		append failure "\n\nWhat was installed is listed in\
			$conf(installLog); $conf(uninstall) removes it."
	    }
	}
	return -code error $failure
    }
    if {[IsTrue info(IncludeUninstall)]} {
	set conf(uninstall) [BuildUninstall]
	CreateUninstallRegistryKey $conf(uninstall)
    }
    StoreInfo
    InstallComponents
}

# ::TARN::SelectFiles --
#
#	The selection of the chosen setup type: for each of its components
#	that Components knows (and, with the setup type "Custom", that
#	CustomComponents does not turn off), each group that FileGroups
#	lists, with all its files.  Sets info(TotalSize) to the sum of the
#	files' stored sizes.
#
# Arguments:
#	filesVar	the caller's array to fill: group -> list of files.
# Results:
#	The selected groups, in order.

proc ::TARN::SelectFiles {filesVar} {
    global info SetupTypes Components CustomComponents FileGroups
    upvar 1 $filesVar files
    set info(TotalSize) 0
    set groups {}
    foreach component $SetupTypes($info(InstallType)) {
	if {![info exists Components($component)]} {
	    continue
	}
	if {$info(InstallType) eq "Custom" &&
		[info exists CustomComponents($component)] &&
		[string is false -strict $CustomComponents($component)]} {
	    continue
	}
	foreach group $Components($component) {
	    if {![info exists FileGroups($group)]} {
		continue
	    }
	    lappend groups $group
	    foreach file $FileGroups($group) {
		set info(TotalSize) [expr {$info(TotalSize) + [EntrySize [EntryName $file]]}]
	    }
	    # All its files, in order: the configuration's own list, shared
	    # rather than copied (for a large payload a copy costs megabytes).
	    if {[llength $FileGroups($group)]} {
		set files($group) $FileGroups($group)
	    }
	}
    }
    return $groups
}

# ::TARN::EntrySize --
#
# Results:
#	The stored size of an archive entry, from the archive's directory;
#	for a path that is no entry, the size of that file.  Asking the
#	archive leaves no file-name representation on the caller's value (a
#	payload path shared with the configuration), which for a large
#	payload would cost megabytes.

proc ::TARN::EntrySize {name} {
    set entry [::zvfs::info $name]
    if {[llength $entry]} {
	return [lindex $entry 1]
    }
    file size $name
}

# ::TARN::BuildUnpackInfo --
#
#	Writes unpack.ini, the unpacker's settings, in the private temporary
#	directory: six commands, each argument one list element (UTF-8, so
#	any character of a name or path arrives unchanged).
#
# Arguments:
#	groups		the selected groups.
#	filesVar	the caller's array group -> list of files.
# Results:
#	The file's path.

proc ::TARN::BuildUnpackInfo {groups filesVar} {
    global info FileGroupInfo FileInfo
    upvar 1 $filesVar files
    set path [TmpDir unpack.ini]
    set fd [open $path w]
    fconfigure $fd -encoding utf-8 -translation lf
    puts $fd [list set info(installer) [info nameofexecutable]]
    puts $fd [list array set info [array get info]]
    WriteArraySet $fd FileGroupInfo
    WriteArraySet $fd FileInfo
    puts $fd [list set groups $groups]
    WriteArraySet $fd files
    close $fd
    return $path
}

# ::TARN::WriteArraySet --
#
#	Writes the command "array set name {key value ...}" for the caller's
#	array, pair by pair, so that no text of the whole array is built in
#	memory (for a large payload that is megabytes).  Every key and value
#	is written as a list element; such elements joined by blanks form a
#	list whose braces balance and which holds no backslash-newline, so
#	braces around it make it one word that reads back exactly.

proc ::TARN::WriteArraySet {fd name} {
    upvar 1 $name array
    puts -nonewline $fd "array set $name \{"
    foreach key [array names array] {
	puts -nonewline $fd " [list $key] [list $array($key)]"
    }
    puts $fd " \}"
}

# ::TARN::UnpackFailure --
#
# Results:
#	Empty when the unpacker completed the copy (":DONE") without failing
#	files; otherwise what went wrong, for the user.

proc ::TARN::UnpackFailure {} {
    global conf
    set errors $conf(unpackErrors)
    if {[info exists ::DONE]} {
	if {![llength $errors]} {
	    return ""
	}
	set count [llength $errors]
	set text [expr {$count == 1 ? "One file could not be installed:" :
		"$count files could not be installed:"}]
    } else {
	set text "The unpacker ended before the copy was complete"
	if {$conf(unpackStatus) ne ""} {
	    append text " ($conf(unpackStatus))"
	}
	append text .
	if {![llength $errors]} {
	    set errors [ErrorOutput]
	}
    }
    set shown 5
    foreach error [lrange $errors 0 [expr {$shown - 1}]] {
	append text \n $error
    }
    if {[llength $errors] > $shown} {
	append text "\n... and [expr {[llength $errors] - $shown}] more"
    }
    return $text
}

# ::TARN::ErrorOutput --
#
# Results:
#	The first lines the unpacker wrote on its standard error, as a list.

proc ::TARN::ErrorOutput {} {
    if {[catch {open [TmpDir unpack.err] r} fd]} {
	return {}
    }
    set lines [lrange [split [string trim [read $fd]] \n] 0 2]
    close $fd
    return [lsearch -all -inline -not -exact $lines ""]
}
