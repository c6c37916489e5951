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
    # The selection now lives in unpack.ini and in the configuration; its
    # lists would only hold memory while the copy runs.
    unset files
    # The uninstaller's archive holds nothing the copy decides: it is made
    # while the unpacker runs.
    set meanwhile {}
    if {[IsTrue info(IncludeUninstall)]} {
	set meanwhile ::TARN::PrepareUninstall
    }
    RunUnpacker $ini $groups $meanwhile
    RecordUnpackerLog
    set failure [UnpackFailure]
    if {$failure eq ""} {
	set failure [VerifyCopy]
    }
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
    set built 0
    if {[IsTrue info(IncludeUninstall)]} {
	set conf(uninstall) [BuildUninstall]
	set built 1
	CreateUninstallRegistryKey $conf(uninstall)
    }
    StoreCopiedRecord $built
    set conf(installed) 1
    InstallComponents
}

# ::TARN::StoreCopiedRecord --
#
#	StoreInfo at the end of a complete copy.  The uninstaller built just
#	before carries the install record made from the same versions and
#	names (WriteUninstaller wrote it to .tarn in the private temporary
#	directory), so those bytes are put in place as they stand instead of
#	the record being made a second time.
#
# Arguments:
#	built	1 when this copy has just built the uninstaller, else 0
#		(StoreInfo then).
# Results:
#	None.  Raises, with a text for the user, when the record cannot be
#	written.

proc ::TARN::StoreCopiedRecord {built} {
    global info
    set made [TmpDir .tarn]
    if {!$built || ![IsTrue info(UseVersions)] || ![file isfile $made]} {
	StoreInfo
	return
    }
    set path [file join $info(InstallDir) .tarn]
    if {[catch {WriteFileWith $path [list ::TARN::CopyFrom $made] binary} message options]} {
	# The record lists the uninstaller at least, so, as StoreInfo does
	# for a record with entries, its failure is raised.
	return -code error -errorcode [dict get $options -errorcode] \
	    [Msg cannotWrite $path [Reason $message [dict get $options -errorcode]]]
    }
    LogFile $path
}

# ::TARN::CopyFrom --
#
#	Writes the bytes of a file to a channel (configured binary).

proc ::TARN::CopyFrom {source fd} {
    set in [open $source rb]
    try {
	fcopy $in $fd
    } finally {
	close $in
    }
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

namespace eval ::TARN {
    # What the unpacker reported of the selected files (CopyMarks).
    # copyGroups: the selected groups, each once, in order; copyDirs:
    # group -> its destination directory; copyMarks: group -> one slot
    # per file of FileGroups(group), each one of the shared values of
    # markValues, bit 0 (1) its ":FILE" line was read, bit 1 (2) it was
    # reported installed, bit 2 (4) left in place.  copyAt: the group
    # whose reports are being read (group, empty for none; files, its
    # files; dir, its directory; name and path, the slots where the next
    # ":FILE" name and the next report are looked for first; index,
    # built only when a report comes out of that order: name -> slots;
    # prefix, JoinPrefix of its directory).
    variable copyGroups {}
    variable copyDirs
    array set copyDirs {}
    variable copyMarks
    array set copyMarks {}
    variable markValues {0 1 2 3 4 5 6 7}
    variable copyAt
    array set copyAt {group {}}
    # How far ahead of the expected slot a report is looked for before
    # the group's files are indexed by name.
    variable markLookAhead 64
    # VerifyStates's install directory prefix and the pattern of the
    # paths below it.
    variable verifyPattern {{} *}
}

# ::TARN::CopyMarks --
#
#	Begins the marks of a copy of the selected groups, every file
#	unmarked.  The names of the files whose ":FILE" line an earlier copy
#	of this process read go to the versions array first, as they would
#	have then.
#
# Arguments:
#	groups	the selected groups (a group may appear more than once).
# Results:
#	None.

proc ::TARN::CopyMarks {groups} {
    global FileGroups FileGroupInfo versions info
    variable copyGroups
    variable copyDirs
    variable copyMarks
    variable markValues
    variable copyAt
    foreach name [CopiedNames] {
	if {![info exists versions($name)]} {
	    set versions($name) $info(Version)
	}
    }
    set copyGroups {}
    array unset copyDirs
    array unset copyMarks
    array unset copyAt
    set copyAt(group) ""
    foreach group $groups {
	if {[info exists copyMarks($group)] || ![info exists FileGroups($group)]} {
	    continue
	}
	lappend copyGroups $group
	set copyDirs($group) [SubstDir $FileGroupInfo($group,destdir)]
	set copyMarks($group) [lrepeat [llength $FileGroups($group)] [lindex $markValues 0]]
    }
}

# ::TARN::CopyGroup --
#
#	The unpacker begins a group (":GROUP"): its reports are matched to
#	its files from the first on.  A group that is not selected has no
#	marks; its reports are kept by path (MarkFile).

proc ::TARN::CopyGroup {group} {
    global FileGroups
    variable copyMarks
    variable copyDirs
    variable copyAt
    array unset copyAt
    set copyAt(group) ""
    if {[info exists copyMarks($group)]} {
	array set copyAt [list group $group files $FileGroups($group) \
	    dir $copyDirs($group) prefix [JoinPrefix $copyDirs($group)] name 0 path 0]
    }
}

# ::TARN::JoinPrefix --
#
# Results:
#	The text that "file join dir name" puts before a plain name (one
#	part that neither holds "/" nor begins with "~"), as a new value:
#	such a join is then the prefix followed by the name, built without
#	a command that looks at paths.

proc ::TARN::JoinPrefix {dir} {
    # Joined as plain text: "file join" of a value that already holds a
    # path representation brings that path to its normal form first, one
    # lookup for each of its folders.
    string range [file join [PlainText $dir] x] 0 end-1
}

# ::TARN::PlainName --
#
# Results:
#	For a payload path that EntryName gives back unchanged (an absolute
#	file path without "//" or a trailing "/", the form the configuration
#	writes) and whose last part is a plain name (JoinPrefix), that last
#	part as a new value, which is what CopiedKey reports; else empty.
#	Nothing is added to the given value: string match leaves it as it
#	is, and file tail reads a copy (string last and string range would
#	add a representation of twice its size).

proc ::TARN::PlainName {file} {
    if {[string match /?* $file] && ![string match */ $file] &&
	    ![string match *//* $file] && ![string match /:* $file]} {
	set tail [file tail [PlainText $file]]
	# A last part that begins with "~" comes back as "./~name".
	if {![string match ./* $tail]} {
	    return $tail
	}
    }
    return ""
}

# ::TARN::CopiedKey --
#
# Results:
#	What the unpacker reports of a file of the group being read: its
#	bare name for bit 1 (the ":FILE" line), else its destination path;
#	a NUL (which no report holds) for a directory entry, which stands
#	for the group's directory and is not reported.  No path
#	representation is added to the configuration's value.

proc ::TARN::CopiedKey {file bit} {
    variable copyAt
    set name [EntryName $file]
    if {[string match */ $name]} {
	return \0
    }
    set tail [file tail [PlainText $name]]
    if {$bit == 1} {
	return $tail
    }
    PlainText [file join $copyAt(dir) $tail]
}

# ::TARN::MarkCopied --
#
#	Marks the file of the group being read that a report names: a
#	":FILE" line's bare name (bit 1), the path of a ":LOG" of a ":FILE"
#	line (bit 2) or of a ":KEEP" (bit 4).  The file is looked for from
#	the slot after the last one matched, markLookAhead slots ahead, then
#	by name in the whole group.  A ":FILE" name marked takes the place
#	of an entry of the versions array for that name: the file gets this
#	installation's version (CopiedNames), as SetVersionInfo would give
#	it.
#
# Results:
#	1 when a file was marked, 0 when the report names none (it is then
#	the caller's to keep).

proc ::TARN::MarkCopied {value bit} {
    variable copyAt
    variable copyMarks
    variable markLookAhead
    set group $copyAt(group)
    if {$group eq ""} {
	return 0
    }
    set cursor [expr {$bit == 1 ? "name" : "path"}]
    set files $copyAt(files)
    set end [expr {min([llength $files], $copyAt($cursor) + $markLookAhead)}]
    set found -1
    for {set i $copyAt($cursor)} {$i < $end} {incr i} {
	if {[CopiedKey [lindex $files $i] $bit] eq $value} {
	    set found $i
	    break
	}
    }
    if {$found < 0} {
	if {![info exists copyAt(index)]} {
	    set index [dict create]
	    set i 0
	    foreach file $files {
		dict lappend index [CopiedKey $file 1] $i
		incr i
	    }
	    set copyAt(index) $index
	}
	set name [expr {$bit == 1 ? $value : [file tail $value]}]
	if {![dict exists $copyAt(index) $name]} {
	    return 0
	}
	# The first of the files it names that lacks the mark, else the
	# first it names.
	foreach i [dict get $copyAt(index) $name] {
	    if {[CopiedKey [lindex $files $i] $bit] ne $value} {
		continue
	    }
	    if {$found < 0} {
		set found $i
	    }
	    if {!([lindex $copyMarks($group) $i] & $bit)} {
		set found $i
		break
	    }
	}
	if {$found < 0} {
	    return 0
	}
    }
    set copyAt($cursor) [expr {$found + 1}]
    variable markValues
    set mark [lindex $copyMarks($group) $found]
    lset copyMarks($group) $found [lindex $markValues [expr {$mark | $bit}]]
    if {$bit == 1} {
	global versions
	unset -nocomplain versions($value)
    }
    return 1
}

# ::TARN::CopiedNames --
#
#	The install record's names of the selected files whose ":FILE" line
#	was read (and of no other): each gets this installation's version
#	unless the versions array has the name (a version kept by a file
#	left in place).  The install record lists them (RecordText).
#
# Results:
#	The bare names, each once, sorted.

proc ::TARN::CopiedNames {} {
    global FileGroups
    variable copyGroups
    variable copyMarks
    set names {}
    foreach group $copyGroups {
	if {![info exists FileGroups($group)]} {
	    continue
	}
	set files $FileGroups($group)
	set i 0
	foreach mark $copyMarks($group) {
	    if {$mark & 1} {
		set file [lindex $files $i]
		set name [PlainName $file]
		if {$name eq ""} {
		    set name [file tail [PlainText [EntryName $file]]]
		}
		lappend names $name
	    }
	    incr i
	}
    }
    lsort -unique $names
}

set ::TARN::recordNames ::TARN::CopiedNames

# ::TARN::CopiedStates --
#
#	What the copy of the selection left, path by path: each selected
#	entry's destination with its kind (file, link, or directory for the
#	entry of a group's own directory) and stored size, from the
#	configuration and the archive, and what the unpacker reported of
#	it, and each other path it reported, as one FileState each.  A path
#	that several groups or reports share is given once: its kind and
#	size from the last group that lists it, the reports of all.  The
#	paths are built one destination directory at a time, so only one
#	directory's are held at once, and handed over a directory at a time.
#
# Arguments:
#	command	a command prefix, called with a dictionary of paths and
#		their states: those of one destination directory, and
#		last those reported anywhere else.
#	sizes	0 when the caller needs only what was reported: the kinds
#		are then told by the names (a directory entry's ends with
#		"/") and the sizes are 0, and the archive is not asked.
# Results:
#	None.

proc ::TARN::CopiedStates {command {sizes 1}} {
    global conf FileGroups
    variable copyGroups
    variable copyDirs
    variable copyMarks
    set byDir [dict create]
    foreach group $copyGroups {
	dict lappend byDir [file join $copyDirs($group)] $group
    }
    set others [dict create]
    set elsewhere {}
    dict for {path state} $conf(unpackFiles) {
	set dir [file dirname $path]
	if {[dict exists $byDir $dir]} {
	    dict set others $dir $path $state
	} else {
	    lappend elsewhere $path $state
	}
    }
    dict for {dir groups} $byDir {
	set states [dict create]
	foreach group $groups {
	    if {![info exists FileGroups($group)]} {
		continue
	    }
	    set files $FileGroups($group)
	    set dir $copyDirs($group)
	    set prefix [JoinPrefix $dir]
	    set i 0
	    foreach mark $copyMarks($group) {
		set file [lindex $files $i]
		incr i
		# EntryName, EntryKind and EntrySize, with one question to
		# the archive; a plain name (PlainName) joins to its directory
		# as text.
		set tail [PlainName $file]
		if {$tail ne ""} {
		    set name $file
		} else {
		    set name [EntryName $file]
		}
		set kind 1
		set size 0
		if {$sizes} {
		    set entry [::zvfs::info $name]
		    if {[llength $entry]} {
			set size [lindex $entry 1]
			set mode [lindex $entry 4]
		    } else {
			set mode ""
		    }
		    if {$mode ne ""} {
			switch -exact -- [expr {$mode & 0170000}] {
			    16384 {set kind 3}
			    40960 {set kind 2}
			}
		    } elseif {[string match */ $name]} {
			set kind 3
		    }
		} elseif {[string match */ $name]} {
		    set kind 3
		}
		# The reports: installed (2) and left in place (4) are the
		# state's bits 4 and 8.
		if {$kind == 3} {
		    set dest $dir
		    set state [expr {3 | (($mark & 6) << 1)}]
		} else {
		    # Each path is a new value, left without a path
		    # representation.
		    if {$tail ne ""} {
			set dest $prefix$tail
		    } else {
			set dest [PlainText [file join $dir [file tail [PlainText $name]]]]
		    }
		    set state [expr {($size << 4) | $kind | (($mark & 6) << 1)}]
		}
		if {[dict exists $states $dest]} {
		    set state [expr {$state | ([dict get $states $dest] & 12)}]
		}
		dict set states $dest $state
	    }
	}
	if {[dict exists $others $dir]} {
	    dict for {path bits} [dict get $others $dir] {
		if {[dict exists $states $path]} {
		    set bits [expr {$bits | [dict get $states $path]}]
		}
		dict set states $path $bits
	    }
	}
	{*}$command $states
    }
    if {[llength $elsewhere]} {
	{*}$command [dict create {*}$elsewhere]
    }
}

# ::TARN::CopyCounts --
#
# Results:
#	{copied kept}: how many paths the unpacker reported installed (the
#	room it set aside not counted) and left in place.

proc ::TARN::CopyCounts {} {
    global info
    variable counts
    set counts [list 0 0 [file join $info(InstallDir) .install.reserve]]
    CopiedStates ::TARN::CountCopied 0
    lrange $counts 0 1
}

proc ::TARN::CountCopied {states} {
    variable counts
    lassign $counts copied kept reserve
    dict for {path state} $states {
	if {($state & 4) && $path ne $reserve} {
	    incr copied
	}
	if {$state & 8} {
	    incr kept
	}
    }
    set counts [list $copied $kept $reserve]
}

# ::TARN::VerifyCopy --
#
#	Checks a copy the unpacker reported complete: every expected file
#	was reported installed (":LOG" of its ":FILE" line) and is a regular
#	file (a link, for a link entry) of its stored size, or was reported
#	left in place (":KEEP"); the directory of a group whose own entry
#	was selected is there.  The paths and reports are CopiedStates's.
#
# Results:
#	Empty when it holds, else a text for the user naming the first
#	files that do not.

proc ::TARN::VerifyCopy {} {
    global info
    variable problems {}
    variable verifyBase
    # Until the process has set its current directory, Tcl brings an
    # absolute path to its normal form before looking it up, one lookup
    # for each of its folders; after a cd it looks it up as it stands,
    # one system call, while a relative path costs a lookup of the current
    # directory each time.  So the check moves to the install directory
    # once (verifyBase, its prefix, tells VerifyStates which paths lie
    # below it), names every path in full, and comes back where it was.
    unset -nocomplain verifyBase
    if {![catch {pwd} home] && [info exists info(InstallDir)] &&
	    [file pathtype $info(InstallDir)] eq "absolute" &&
	    ![catch {cd $info(InstallDir)}]} {
	set verifyBase [JoinPrefix $info(InstallDir)]
    }
    try {
	CopiedStates ::TARN::VerifyStates
    } finally {
	if {[info exists verifyBase]} {
	    catch {cd $home}
	}
	unset -nocomplain verifyBase
    }
    if {![llength $problems]} {
	return ""
    }
    return [Msg notVerified]\n[ShortList $problems]
}

# ::TARN::GlobLiteral --
#
# Results:
#	text as a pattern of string match that matches text itself.

proc ::TARN::GlobLiteral {text} {
    string map {\\ \\\\ * \\* ? \\? [ \\[ ] \\]} $text
}

# ::TARN::VerifyStates --
#
#	VerifyCopy's check of the paths of a dictionary from CopiedStates:
#	adds a text to the namespace's problems for each that does not
#	hold.  Each path is looked at as it stands (each part read by the
#	system, links followed as the copy followed them).  A directory
#	entry is taken as there when a file below it was found by a path
#	that lies below the install directory in plain parts (no empty, "."
#	or ".." part), else it is looked at itself; which directory that is
#	is found once per directory: the paths of one directory differ only
#	in their last part.

proc ::TARN::VerifyStates {states} {
    variable problems
    variable verifyBase
    variable verifyPattern
    set base ""
    if {[info exists verifyBase]} {
	set base $verifyBase
    }
    # The pattern of the paths below it, made once for every call.
    if {[lindex $verifyPattern 0] ne $base} {
	set verifyPattern [list $base [GlobLiteral $base]*]
    }
    set basePattern [lindex $verifyPattern 1]
    set baseLength [string length $base]
    # The directory, with its "/", of the last path met below the install
    # directory in plain parts (dirPrefix; length, its length, 0 when the
    # last path was not such a one), the patterns of what lies in it and
    # deeper in it, and whether a file was found in it (inFound).  The
    # paths themselves are only matched; what is looked into is a copy
    # (looking into a value for a character adds a representation of twice
    # its size to it, and the caller's may be kept).
    set dirPrefix ""
    set dirPattern ""
    set deeper ""
    set length 0
    set inFound 0
    # The folders met (where their text would go, path) and the
    # directories (dirPrefix) in which a file was found as expected.
    set folders {}
    set found [dict create]
    dict for {dest state} $states {
	set kind [lindex {{} file link directory} [expr {$state & 3}]]
	if {$kind eq "" || ($kind ne "directory" && ($state & 8))} {
	    continue
	}
	if {$kind ne "directory" && !($state & 4)} {
	    lappend problems [Msg notReported $dest]
	    continue
	}
	if {!$length || ![string match $dirPattern $dest] ||
		[string match $deeper $dest] || $dest eq "$dirPrefix." ||
		$dest eq "$dirPrefix.."} {
	    set length 0
	    if {$base ne "" && [string match $basePattern $dest]} {
		# Cut from a copy: the given value may be one the
		# configuration keeps, and cutting it would add a
		# representation to it.
		set copy [PlainText $dest]
		set rest [string range $copy $baseLength end]
		# No empty, "." or ".." part.
		if {![regexp {(^|/)\.{0,2}(/|$)} $rest]} {
		    set dirPrefix [string range $copy 0 [string last / $copy]]
		    set deeper [GlobLiteral $dirPrefix]*/*
		    set dirPattern [GlobLiteral $dirPrefix]*
		    set length [string length $dirPrefix]
		    set inFound [dict exists $found $dirPrefix]
		}
	    }
	}
	if {$kind eq "directory"} {
	    # Looked at once the files are: one found in it by its path
	    # below it shows it is there, as a folder.  Its text, if any,
	    # goes where it would have gone now.
	    lappend folders [llength $problems] $dest
	} elseif {[catch {file lstat $dest stat}] || $stat(type) ne $kind ||
		$stat(size) != ($state >> 4)} {
	    lappend problems [Msg wrongSize $dest]
	} elseif {$length && !$inFound} {
	    dict set found $dirPrefix {}
	    set inFound 1
	}
    }
    if {![llength $folders]} {
	return
    }
    # The last first, each pair turned around, so that the places of
    # those before stay as they were.
    foreach {dest at} [lreverse $folders] {
	if {[dict exists $found $dest/]} {
	    continue
	}
	# Followed: a link of the user's own (or root's) standing for a
	# folder is one the copy used (the copy refuses any other).
	if {[catch {file stat $dest stat}] || $stat(type) ne "directory"} {
	    set problems [linsert $problems $at [Msg notReported $dest]]
	}
    }
}

# ::TARN::PlainText --
#
# Results:
#	A new value holding the text of a path (which never holds a NUL),
#	leaving the given value as it is: no path representation is added
#	to a value that a large structure keeps.

proc ::TARN::PlainText {path} {
    lindex [split $path \0] 0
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
	    set total $info(TotalSize)
	    foreach file $FileGroups($group) {
		# EntrySize of EntryName: a path in the configuration's form
		# (absolute, no "//", at most one "/" at its end) is its own
		# entry name.
		if {[string match /?* $file] && ![string match /:* $file] &&
			![string match *//* $file]} {
		    set entry [::zvfs::info $file]
		} else {
		    set entry [::zvfs::info [EntryName $file]]
		}
		if {[llength $entry]} {
		    set total [expr {$total + [lindex $entry 1]}]
		}
	    }
	    set info(TotalSize) $total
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
    # Written some 16 KiB at a time (a larger pair by itself): a write
    # per pair costs more than a short pair's text.
    set text "array set $name \{"
    set size 0
    foreach key [array names array] {
	set pair " [list $key] [list $array($key)]"
	if {[incr size [string length $pair]] > 16384} {
	    puts -nonewline $fd $text
	    set text ""
	    set size [string length $pair]
	}
	append text $pair
    }
    puts $fd "$text \}"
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
