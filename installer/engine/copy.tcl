# copy.tcl --
#
#	The copy: InstallFiles selects the file groups of the chosen setup
#	type, hands them to the unpacker through unpack.ini, follows it until
#	it ends, and then finishes the installation (uninstaller, install
#	record, install components).  A copy that fails, or that cannot be
#	verified, is reported to the copy page as an error, never as success.

# ::TARN::InstallFiles --
#
#	Copies the selection and finishes the installation, driving the copy
#	page's bar (pbar) and info(groupBeingInstalled), info(fileBeingInstalled).
#	Nothing happens in testing mode or when no file is selected.
#
#	The copy counts as complete only when the unpacker reported ":DONE",
#	no file failed, and every selected file is accounted for
#	(VerifyCopy): installed with its size, or left in place by its file
#	method.  Only then does InstallFiles return normally, and only then
#	does the copy page go on to the completion page.
#
# Arguments:
#	text	not consulted.
#	pbar	the copy page's progress bar.
# Results:
#	None.  Raises, with a text for the user in the wizard's language, when
#	the copy is not complete, or when this installer cannot copy at all
#	(outside its runtime, a setup type it lacks).  install.log then lists
#	what was created, an uninstaller is built when the installation
#	includes one (so what was installed can be removed), and neither the
#	install record nor the install components are made.

proc ::TARN::InstallFiles {text pbar} {
    global conf info SetupTypes
    if {[IsTrue conf(testing)]} {
	return
    }
    if {![llength [info commands ::quarrion::unpack]]} {
	return -code error [Msg notInRuntime]
    }
    if {![info exists info(InstallType)] || ![info exists SetupTypes($info(InstallType))]} {
	return -code error [Msg noSetupType [expr {[info exists info(InstallType)] ?
	    $info(InstallType) : ""}]]
    }
    set groups [SelectFiles files]
    if {![array size files]} {
	return
    }
    set conf(installLog) [file join $info(InstallDir) install.log]
    set conf(unpackProgress) $pbar
    PrepareInstallLog
    BuildUnpack
    set info(RecordReserve) [RecordReserve]
    set ini [BuildUnpackInfo $groups files]
    set expected [ExpectedFiles $groups files]
    # The selection now lives in unpack.ini and in expected; its lists
    # would only hold memory while the copy runs.
    unset files
    RunUnpacker $ini
    RecordUnpackerLog
    set failure [UnpackFailure]
    if {$failure eq ""} {
	set failure [VerifyCopy $expected]
    }
    unset expected
    if {$failure ne ""} {
	if {[IsTrue info(IncludeUninstall)]} {
	    if {[catch {set conf(uninstall) [BuildUninstall]} message]} {
		append failure \n\n $message
	    } else {
		append failure \n\n [Msg listedIn $conf(installLog) $conf(uninstall)]
	    }
	} else {
	    append failure \n\n [Msg listedInNoUninstall $conf(installLog)]
	}
	return -code error $failure
    }
    if {[IsTrue info(IncludeUninstall)]} {
	set conf(uninstall) [BuildUninstall]
	CreateUninstallRegistryKey $conf(uninstall)
    }
    StoreInfo
    set conf(installed) 1
    InstallComponents
}

# ::TARN::PrepareInstallLog --
#
#	Before the copy, decides what becomes of an install.log already in
#	the install directory.  This product's own log (InspectLog: nobody
#	else can have written it, and it names this product) is an earlier
#	installation being upgraded: it is continued, and the desktop entries
#	its install record names outside the install directory stay recorded.
#	Any other file there is set aside as install.log.1 (or the next free
#	number; a link is deleted) and never read: a log that no
#	installation of this product wrote must not decide what the new
#	uninstaller removes.  conf(logBase) gets the log's text as the
#	uninstaller will carry it, before this installation's lines.
#
# Results:
#	None.  Raises, with a text for the user, when install.log is a
#	directory or cannot be set aside.

proc ::TARN::PrepareInstallLog {} {
    global conf info versions
    set path $conf(installLog)
    lassign [InspectLog $path] state text
    switch -exact -- $state {
	ours {
	    set conf(logBase) $text
	    set record [file join $info(InstallDir) .tarn]
	    if {[IsTrustedFile $record] && ![catch {open $record r} fd]} {
		fconfigure $fd -encoding utf-8
		catch {
		    foreach {name version} [ParseRecord [read $fd]] {
			if {[string match /* $name] &&
				![llength [IsBelow [NormalPath $name] [NormalPath $info(InstallDir)]]] &&
				![info exists versions($name)]} {
			    set versions($name) $version
			}
		    }
		}
		close $fd
	    }
	}
	missing {
	    set conf(logBase) [LogHeader $path]
	}
	foreign {
	    if {[catch {SetAsideLog $path} message options]} {
		return -code error [Msg cannotWrite $path \
		    [Reason $message [dict get $options -errorcode]]]
	    }
	    set conf(logBase) [LogHeader $path]
	}
	directory {
	    return -code error [Msg cannotWrite $path [Reason "" {POSIX EISDIR {}}]]
	}
    }
}

# ::TARN::RecordReserve --
#
# Results:
#	The room, in bytes, the uninstaller needs in the install directory:
#	twice its size (it is written again at the end, beside the first
#	copy), nothing when the installation has none.

proc ::TARN::RecordReserve {} {
    global info
    if {![IsTrue info(IncludeUninstall)]} {
	return 0
    }
    set size [expr {[::quarrion::getStubSize] + 262144}]
    catch {incr size [file size [RequireBlank]]}
    expr {2 * $size}
}

# ::TARN::ExpectedFiles --
#
# Results:
#	What the copy of the selection must leave: a dictionary from each
#	selected entry's destination to its kind (file, link, or directory
#	for the entry of a group's own directory) and stored size.

proc ::TARN::ExpectedFiles {groups filesVar} {
    global FileGroupInfo
    upvar 1 $filesVar files
    set expected [dict create]
    foreach group $groups {
	if {![info exists files($group)]} {
	    continue
	}
	set dir [SubstDir $FileGroupInfo($group,destdir)]
	foreach file $files($group) {
	    set name [EntryName $file]
	    set kind [lindex [EntryKind $name] 0]
	    if {$kind eq "directory"} {
		dict set expected $dir [list directory 0]
	    } else {
		dict set expected [file join $dir [file tail $name]] \
		    [list $kind [EntrySize $name]]
	    }
	}
    }
    return $expected
}

# ::TARN::VerifyCopy --
#
#	Checks a copy the unpacker reported complete: every expected file
#	was reported installed (":LOG" of its ":FILE" line) and is a regular
#	file (a link, for a link entry) of its stored size, or was reported
#	left in place (":KEEP"); the directory of a group whose own entry
#	was selected is there.
#
# Arguments:
#	expected	ExpectedFiles's dictionary.
# Results:
#	Empty when it holds, else a text for the user naming the first
#	files that do not.

proc ::TARN::VerifyCopy {expected} {
    global conf
    set problems {}
    dict for {dest item} $expected {
	lassign $item kind size
	if {$kind eq "directory"} {
	    if {[catch {file lstat $dest stat}] || $stat(type) ne "directory"} {
		lappend problems [Msg notReported $dest]
	    }
	    continue
	}
	if {[dict exists $conf(unpackKept) $dest]} {
	    continue
	}
	if {![dict exists $conf(unpackInstalled) $dest]} {
	    lappend problems [Msg notReported $dest]
	} elseif {[catch {file lstat $dest stat}] || $stat(type) ne $kind ||
		$stat(size) != $size} {
	    lappend problems [Msg wrongSize $dest]
	}
    }
    if {![llength $problems]} {
	return ""
    }
    return [Msg notVerified]\n[ShortList $problems]
}

# ::TARN::ShortList --
#
# Results:
#	The first five texts of a list, one a line, and how many more there
#	are.

proc ::TARN::ShortList {texts} {
    set shown 5
    set text [join [lrange $texts 0 [expr {$shown - 1}]] \n]
    if {[llength $texts] > $shown} {
	append text \n [Msg andMore [expr {[llength $texts] - $shown}]]
    }
    return $text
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
#	The stored size of an archive entry, from the archive's directory; 0
#	for a name that is no entry (the unpacker refuses to install it: no
#	payload name is ever looked up on the disk).  Asking the archive
#	leaves no file-name representation on the caller's value (a payload
#	path shared with the configuration), which for a large payload would
#	cost megabytes.

proc ::TARN::EntrySize {name} {
    set entry [::zvfs::info $name]
    if {[llength $entry]} {
	return [lindex $entry 1]
    }
    return 0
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
#	files; otherwise what went wrong, for the user, in the wizard's
#	language.

proc ::TARN::UnpackFailure {} {
    global conf
    set errors $conf(unpackErrors)
    if {[info exists ::DONE]} {
	if {![llength $errors]} {
	    return ""
	}
	set count [llength $errors]
	set text [expr {$count == 1 ? [Msg oneFileFailed] : [Msg filesFailed $count]}]
    } else {
	set status $conf(unpackStatus)
	if {$status eq ""} {
	    set status [Msg exitStatus 0]
	}
	set text [Msg unpackerEnded $status]
	if {![llength $errors]} {
	    set errors [lmap line [ErrorOutput] {Msg unpackerSaid $line}]
	}
    }
    if {[llength $errors]} {
	append text \n [ShortList $errors]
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
