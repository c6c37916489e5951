# unpack.tcl --
#
#	The unpacker: a child process of the installer, built into the
#	installer's private temporary directory from common.tcl and the files
#	of installer/unpack/.  It reads its settings from unpack.ini (the one
#	command-line argument), mounts the installer's own file, copies the
#	selected file groups into their destinations in chunks of 50000 bytes
#	and reports on standard output, one line each, flushed at once (and in
#	run.log beside its executable):
#
#	  :GROUP name	before the files of a group
#	  :FILE name	before each file or link (its bare name)
#	  :PERCENT n	the share of the bytes processed so far
#	  :VERSION {name version}
#			after the ":FILE" of a file left in place: the
#			version the install record gives it, which it keeps
#	  :LOG line	each line it gathers for install.log, as it arises; when
#			the unpacker ends without adding them itself, the
#			installer adds them
#	  :KEEP path	a payload file the file method left in place
#	  :PARTIAL path	the new file a copy is being written to, under a
#			name of its own until it is complete; if the
#			unpacker dies, the installer deletes it
#	  :ERROR text	a failure, in the wizard's language: a file that
#			could not be installed (the copy goes on with the
#			next file or group) or, without a ":DONE" after it,
#			the reason the unpacker stopped
#	  :DONE		once, when everything is done
#	  :LOGGED	after ":DONE", once it has added its lines to
#			install.log
#
#	Each value is one element of a Tcl list.  The installer's pause and
#	stop markers (.pause, .stop beside the executable) are polled before
#	each file and each chunk.  At a normal end, and when stopped, the
#	unpacker adds its log lines to install.log and ends with status 0;
#	any other end (a fatal error, a signal) leaves that to the installer.
#
#	Only entries of the installer's own archive are installed: a name the
#	archive does not hold is never looked up on the disk.  No file is
#	written through a link: each is written under a new name beside its
#	destination and then put in place of whatever stands there
#	(OpenFresh, PutInPlace).  Before the first payload file, room is set
#	aside in the install directory for what comes last (install.log, the
#	uninstaller), so that a disk that fills up during the copy still
#	gets them; the room is given back as the unpacker ends.

# ::TARN::UnpackMain --
#
#	The whole run: settings, mount, copy, ":DONE", install.log.  A
#	normal end leaves no .done marker: the directory is the installer's,
#	which goes on building the uninstaller there, and a marker would let
#	any other installer or uninstaller that ends meanwhile sweep it away.
#
# Results:
#	Never returns: status 0 after a complete run, 1 after a fatal error
#	(reported as ":ERROR").

proc ::TARN::UnpackMain {} {
    global conf info argv
    catch {wm withdraw .}
    interp bgerror {} ::TARN::UnpackBackgroundError
    fconfigure stdout -encoding utf-8 -translation lf -buffering full
    set conf(pwd) [file dirname [file normalize [::quarrion::getExec]]]
    set conf(tmp) $conf(pwd)
    if {[catch {
	CommonInit
	if {[llength $argv] != 1} {
	    error "usage: [file tail [::quarrion::getExec]] settings-file"
	}
	set settings [lindex $argv 0]
	if {[catch {ReadSettings $settings} message options]} {
	    error [Msg cannotReadSettings $settings \
		[Reason $message [dict get $options -errorcode]]]
	}
	# The installer's language, which its settings carry.
	if {[info exists info(Language)]} {
	    ::TARN::SetLanguage $info(Language)
	}
	if {[catch {::zvfs::mount $info(installer) /} message options]} {
	    error [Msg cannotOpenInstaller $info(installer) \
		[Reason $message [dict get $options -errorcode]]]
	}
	set conf(archive) [file normalize $info(installer)]
	set conf(runlogFp) [open [file join $conf(pwd) run.log] w]
	fconfigure $conf(runlogFp) -encoding utf-8 -translation lf -buffering full
	InstallFiles
    } message]} {
	output ":ERROR [list $message]"
	ReleaseReserve
	::exit 1
    }
    output :DONE
    ReleaseReserve
    if {![catch {CreateInstallLog}]} {
	output :LOGGED
    }
    catch {close $conf(runlogFp)}
    unset conf(runlogFp)
    ::exit 0
}

namespace eval ::TARN {
    # Where the settings file holds each group's list of files (group ->
    # {offset length}, its bytes as a list element), read when the group
    # is copied (LoadGroupFiles); and the settings file, open meanwhile.
    variable fileLists
    array set fileLists {}
    variable settingsChannel ""
}

# ::TARN::ReadSettings --
#
#	Evaluates the settings file (UTF-8) at global level, command by
#	command, except the one that sets the array files: for a payload of
#	many files that is most of the file, so its groups' lists are only
#	located (ScanFileLists) and read when their group is copied.  A
#	command of that name in any form the scan does not expect is
#	evaluated as it stands, and so are the lists before any command
#	that follows it.
#
# Results:
#	None.  Raises when the file cannot be read or a command fails.

proc ::TARN::ReadSettings {path} {
    variable settingsChannel
    variable fileLists
    set fd [open $path r]
    set settingsChannel $fd
    fconfigure $fd -translation binary
    set start "array set files \{"
    while 1 {
	set at [tell $fd]
	set head [read $fd [string length $start]]
	if {$head eq ""} {
	    break
	}
	if {$head eq $start && [ScanFileLists $fd]} {
	    continue
	}
	# A command after it may use the lists: they are read now.
	foreach group [array names fileLists] {
	    LoadGroupFiles $group
	}
	seek $fd $at
	set command ""
	while {[gets $fd line] >= 0} {
	    append command $line \n
	    set text [encoding convertfrom utf-8 $command]
	    if {[info complete $text]} {
		break
	    }
	}
	unset command
	uplevel #0 $text
	unset text
    }
}

# ::TARN::ScanFileLists --
#
#	Reads the words of "array set files {...}" from the settings file,
#	just after the opening brace, to the end of the command: each group's
#	name is kept with the place of its list of files (fileLists).  Every
#	word is a list element as `list` writes it (braced, or bare with
#	backslashes), so its end is found by the braces and backslashes
#	alone.
#
# Results:
#	1 with fd after the command's line; 0 for a form it does not expect
#	(the caller evaluates the command then), with nothing kept.

proc ::TARN::ScanFileLists {fd} {
    global files
    variable fileLists
    set base [tell $fd]
    set buffer ""
    set pos 0
    set words {}
    set found {}
    while 1 {
	# The next word, or the body's end.
	while {![regexp -start $pos -indices {[^ \t\n]} $buffer at]} {
	    if {![MoreSettings $fd buffer]} {
		return 0
	    }
	}
	set pos [lindex $at 0]
	set first [string index $buffer $pos]
	if {$first eq "\}"} {
	    break
	}
	if {$first in {\" \r \f \v}} {
	    # Quoted: left to the interpreter.
	    return 0
	}
	set begin $pos
	set depth [expr {$first eq "\{" ? 1 : 0}]
	if {$depth} {
	    incr pos
	}
	# To the end of the word: the brace that closes it, or the first
	# blank or unescaped closing brace after a bare word.
	while 1 {
	    set pattern [expr {$depth ? {[{}\\]} : {[ \t\n{}\\]}}]
	    while {![regexp -start $pos -indices $pattern $buffer at]} {
		set pos [string length $buffer]
		if {![MoreSettings $fd buffer]} {
		    return 0
		}
	    }
	    set pos [lindex $at 0]
	    set char [string index $buffer $pos]
	    if {$char eq "\\"} {
		while {$pos + 1 >= [string length $buffer]} {
		    if {![MoreSettings $fd buffer]} {
			return 0
		    }
		}
		if {[string index $buffer $pos+1] eq "\n"} {
		    return 0
		}
		incr pos 2
		continue
	    }
	    if {!$depth} {
		if {$char eq "\{"} {
		    return 0
		}
		break
	    }
	    incr pos
	    if {$char eq "\{"} {
		incr depth
	    } elseif {[incr depth -1] == 0} {
		break
	    }
	}
	# A braced word ends where a blank or the body's end follows.
	while {$pos >= [string length $buffer]} {
	    if {![MoreSettings $fd buffer]} {
		return 0
	    }
	}
	if {[string index $buffer $pos] ni {" " "\t" "\n" "\}"}} {
	    return 0
	}
	if {[llength $words]} {
	    lappend found [lindex $words 0] [list [expr {$base + $begin}] [expr {$pos - $begin}]]
	    set words {}
	} else {
	    set word [encoding convertfrom utf-8 [string range $buffer $begin $pos-1]]
	    if {[catch {llength $word} count] || $count != 1} {
		return 0
	    }
	    set words [list [lindex $word 0]]
	}
	# What is read is kept from the start of the next word on.
	if {$pos >= 65536} {
	    set buffer [string range $buffer $pos end]
	    incr base $pos
	    set pos 0
	}
    }
    if {[llength $words]} {
	return 0
    }
    # The command ends with its line.
    incr pos
    while {$pos >= [string length $buffer] && ![eof $fd]} {
	MoreSettings $fd buffer
    }
    if {$pos < [string length $buffer] && [string index $buffer $pos] ne "\n"} {
	return 0
    }
    seek $fd [expr {$base + $pos + 1}]
    foreach {group place} $found {
	unset -nocomplain files($group)
	set fileLists($group) $place
    }
    return 1
}

# ::TARN::MoreSettings --
#
#	Appends the next piece of the settings file to the caller's buffer.
#
# Results:
#	0 at the end of the file, else 1.

proc ::TARN::MoreSettings {fd bufferVar} {
    upvar 1 $bufferVar buffer
    set piece [read $fd 65536]
    append buffer $piece
    expr {$piece ne ""}
}

# ::TARN::HasGroupFiles --
#
# Results:
#	1 when the settings list files for the group, else 0.

proc ::TARN::HasGroupFiles {group} {
    global files
    variable fileLists
    expr {[info exists files($group)] || [info exists fileLists($group)]}
}

# ::TARN::GroupFilesText --
#
# Results:
#	The group's list of files as the settings give it, read again from
#	the settings file when it is kept there.

proc ::TARN::GroupFilesText {group} {
    global files
    variable fileLists
    variable settingsChannel
    if {[info exists files($group)]} {
	return $files($group)
    }
    lassign $fileLists($group) offset length
    seek $settingsChannel $offset
    set word [encoding convertfrom utf-8 [read $settingsChannel $length]]
    if {[llength $word] != 1} {
	error "the settings' list of the group \"$group\" cannot be read"
    }
    lindex $word 0
}

# ::TARN::LoadGroupFiles --
#
#	Sets files($group) from the settings file, when its list is kept
#	there, for the copy of the group.

proc ::TARN::LoadGroupFiles {group} {
    global files
    variable fileLists
    if {[info exists fileLists($group)]} {
	set files($group) [GroupFilesText $group]
	unset fileLists($group)
    }
}

# ::TARN::UnpackBackgroundError --
#
#	A background error (none is expected: the copy steps catch their
#	own) ends the run like a fatal error; without this, the toolkit would
#	open its error dialog in a process that shows no windows.

proc ::TARN::UnpackBackgroundError {message options} {
    output ":ERROR [list [Msg unexpected $message]]"
    ReleaseReserve
    ::exit 1
}

# ::TARN::output --
#
#	Writes one protocol line to run.log and standard output, flushing
#	both.  When standard output is gone (the installer has ended), nobody
#	will finish the installation: the unpacker stops through the exit
#	sequence, which still records what it created.  While conf(heldLines)
#	exists the line is added to it instead, to be written with others.

proc ::TARN::output {line} {
    global conf
    if {[info exists conf(heldLines)]} {
	# Gathered to go out with others (InstallStep).
	lappend conf(heldLines) $line
	return
    }
    if {[info exists conf(runlogFp)]} {
	catch {
	    puts $conf(runlogFp) $line
	    flush $conf(runlogFp)
	}
    }
    if {[catch {
	puts stdout $line
	flush stdout
    }]} {
	exit
    }
}

# ::TARN::InstallLog --
#
#	The unpacker's version of the library's InstallLog: the line is also
#	reported at once as ":LOG", so it reaches install.log even when this
#	process cannot append it itself.

proc ::TARN::InstallLog {line} {
    LogLines [list $line]
    output ":LOG [list $line]"
}

namespace eval ::TARN {
    # The unpacker's log lines are not all held in memory: conf(LOG)
    # gathers them, and every logSpill lines they are appended in UTF-8 to
    # the file log.lines beside the executable (logWritten bytes of it
    # hold lines so far).  When that file cannot be written (its disk is
    # full, say), the lines stay in conf(LOG) from then on.
    variable logSpill 1000
    variable logWritten 0
    variable logChannel ""
    variable logFailed 0
}

# ::TARN::LogLines --
#
#	Adds log lines for install.log (CreateInstallLog writes them there).
#
# Arguments:
#	lines	the lines, a list.

proc ::TARN::LogLines {lines} {
    global conf
    variable logSpill
    lappend conf(LOG) {*}$lines
    if {[llength $conf(LOG)] >= $logSpill} {
	SpillLogLines
    }
}

# ::TARN::SpillLogLines --
#
#	Moves the lines of conf(LOG) to the end of log.lines, when that file
#	can be written; on a failure the file's lines so far stay counted and
#	conf(LOG) is kept.

proc ::TARN::SpillLogLines {} {
    global conf
    variable logWritten
    variable logChannel
    variable logFailed
    if {$logFailed || ![info exists conf(LOG)] || ![llength $conf(LOG)]} {
	return
    }
    if {[catch {
	if {$logChannel eq ""} {
	    set logChannel [open [file join $conf(pwd) log.lines] {WRONLY CREAT TRUNC} 0o600]
	    fconfigure $logChannel -translation binary -buffering none
	}
	set bytes [encoding convertto utf-8 "[join $conf(LOG) \n]\n"]
	puts -nonewline $logChannel $bytes
    }]} {
	set logFailed 1
	if {$logChannel ne ""} {
	    catch {close $logChannel}
	    set logChannel ""
	}
	return
    }
    incr logWritten [string length $bytes]
    set conf(LOG) {}
}

# ::TARN::HasLogLines --
#
# Results:
#	1 when there are log lines to add to install.log, else 0.

proc ::TARN::HasLogLines {} {
    global conf
    variable logWritten
    expr {$logWritten > 0 || ([info exists conf(LOG)] && [llength $conf(LOG)])}
}

# ::TARN::CreateInstallLog --
#
#	The unpacker's version of the library's CreateInstallLog: adds its
#	log lines to install.log (AppendInstallLogWith), those in log.lines
#	copied from there piece by piece, then those still in conf(LOG).
#	The lines are kept: a later call adds them again, unless
#	ForgetLogLines was called.

proc ::TARN::CreateInstallLog {} {
    AppendInstallLogWith [expr {![HasLogLines]}] ::TARN::WriteLogLines
}

# ::TARN::WriteLogLines --
#
#	Writes the unpacker's log lines to the install log's channel (UTF-8):
#	the bytes log.lines holds, unchanged, then the lines of conf(LOG).

proc ::TARN::WriteLogLines {fd} {
    global conf
    variable logWritten
    if {$logWritten > 0} {
	set in [open [file join $conf(pwd) log.lines] r]
	try {
	    fconfigure $in -translation binary
	    flush $fd
	    fconfigure $fd -translation binary
	    if {[fcopy $in $fd -size $logWritten] != $logWritten} {
		error "the log lines were cut short" {} {TARN SHORT}
	    }
	} finally {
	    close $in
	    fconfigure $fd -encoding utf-8 -translation lf
	}
    }
    if {[info exists conf(LOG)]} {
	foreach line $conf(LOG) {
	    puts $fd $line
	}
    }
}

# ::TARN::ForgetLogLines --
#
#	Drops the log lines once they are in install.log.

proc ::TARN::ForgetLogLines {} {
    global conf
    variable logWritten
    unset -nocomplain conf(LOG)
    set logWritten 0
}

# ::TARN::DiscardPartialFile --
#
#	The first step of the unpacker's exit sequence (registered below):
#	closes the channels of a copy in progress and deletes the new file it
#	was writing, which is not listed, so nothing else would remove it.

proc ::TARN::DiscardPartialFile {} {
    global conf
    if {![info exists conf(partial)]} {
	return
    }
    lassign $conf(partial) in out fresh
    unset conf(partial)
    catch {close $in}
    catch {close $out}
    catch {file delete -- $fresh}
}

# ::TARN::LogAtExit --
#
#	The last step the unpacker registers for its exit sequence (after the
#	partial file and the reserved room are gone): adds its log lines to
#	install.log and tells the installer so (":LOGGED"), if it still
#	listens; the library's own step then has nothing left to add.

proc ::TARN::LogAtExit {} {
    if {[catch {CreateInstallLog}]} {
	return
    }
    ForgetLogLines
    catch {
	puts stdout :LOGGED
	flush stdout
    }
}

::TARN::AtExit ::TARN::DiscardPartialFile
::TARN::AtExit ::TARN::ReleaseReserve
::TARN::AtExit ::TARN::LogAtExit

# ::TARN::MakeReserve --
#
#	Sets room aside in the install directory for the files written after
#	the copy: the file .install.reserve, of info(RecordReserve) bytes
#	(the installer's estimate for the uninstaller) and twice what the log
#	lines of this run and the log already there may take.  The data is
#	random, so that no file system stores it in less room.  The file is
#	logged, so that even a run that dies before it is given back leaves
#	nothing unlisted.
#
# Results:
#	None.  Raises, with a message for the user, when there is not that
#	much room.

proc ::TARN::MakeReserve {} {
    global conf info groups files
    set dir $info(InstallDir)
    set bytes 65536
    if {[info exists info(RecordReserve)] && [string is wide -strict $info(RecordReserve)]} {
	incr bytes $info(RecordReserve)
    }
    set log [file join $dir install.log]
    if {![catch {file lstat $log stat}] && $stat(type) eq "file"} {
	incr bytes [expr {2 * $stat(size)}]
    }
    set perLine [expr {2 * ([string length [encoding convertto utf-8 $dir]] + 64)}]
    foreach group $groups {
	if {[HasGroupFiles $group]} {
	    # The group's text, read again, is taken as a list and its names
	    # as paths: only one group's list is held at a time.
	    set list [GroupFilesText $group]
	    incr bytes [expr {[llength $list] * $perLine}]
	    foreach file $list {
		incr bytes [expr {2 * [string length [encoding convertto utf-8 [file tail $file]]]}]
	    }
	    unset list
	}
    }
    set path [file join $dir .install.reserve]
    if {![catch {file lstat $path stat}] && $stat(type) ne "directory"} {
	file delete -- $path
    }
    set block ""
    for {set i 0} {$i < 32768} {incr i} {
	append block [binary format I [expr {int(rand() * 4294967296.0)}]]
    }
    if {[catch {
	set fd [open $path {WRONLY CREAT EXCL} 0o600]
	set conf(reserve) $path
	InstallLog ":FILE [list $path]"
	# A block a write.
	fconfigure $fd -translation binary -buffersize [string length $block]
	for {set left $bytes} {$left > 0} {incr left -[string length $block]} {
	    puts -nonewline $fd [string range $block 0 [expr {min($left, [string length $block]) - 1}]]
	}
	close $fd
    } message options]} {
	catch {close $fd}
	ReleaseReserve
	error [Msg noRoomForRecord $dir [Reason $message [dict get $options -errorcode]]]
    }
}

# ::TARN::ReleaseReserve --
#
#	Deletes the room MakeReserve set aside, once.  Never raises.

proc ::TARN::ReleaseReserve {} {
    global conf
    if {[info exists conf(reserve)]} {
	catch {file delete -- $conf(reserve)}
	unset conf(reserve)
    }
}

# ::TARN::InstallFiles --
#
#	Copies the selected groups (groups, files), each into its destination
#	directory (checked by CheckDirsBelow, created and logged level by
#	level), applies the groups' permissions and those of the files it
#	copies (FileInfo, else the group's filemode; a file left in place
#	keeps its mode; a link has none), gives the links and the
#	directories made their times and modes, then runs the "Wrapped
#	Application" install components.  A file that cannot be installed is
#	reported as ":ERROR" and the copy goes on with the next one; a group
#	whose directory cannot be used is reported once and its files are
#	left out.
#
# Results:
#	None.  Errors outside groups and files (an install directory that
#	cannot be created, no room for the record) end the run.

proc ::TARN::InstallFiles {} {
    global info groups files FileGroupInfo FileInfo
    set info(unpackTotal) 0.0
    if {[catch {CreateDirTree $info(InstallDir)} message options]} {
	error [Msg cannotCreateDir $info(InstallDir) \
	    [Reason $message [dict get $options -errorcode]]]
    }
    ReadInfo
    MakeReserve
    if {[IsTrue info(ComponentsOnly)]} {
	set info(TotalSize) [WrappedApplicationsSize]
    } else {
	set info(TotalSize) [expr {$info(TotalSize) + [WrappedApplicationsSize]}]
	# Groups the fast copy takes are handed over several at a time
	# (InstallGroups), so that its writing ahead runs on across them.
	set batch {}
	set count 0
	foreach group $groups {
	    if {[catch {LoadGroupFiles $group} message options]} {
		InstallGroups $batch
		return -options $options $message
	    }
	    if {[NativeCopy] && [info exists FileGroupInfo($group,filemethod)]} {
		lappend batch $group
		if {[info exists files($group)]} {
		    incr count [llength $files($group)]
		}
		if {$count >= $::TARN::batchFiles} {
		    InstallGroups $batch
		    set batch {}
		    set count 0
		}
		continue
	    }
	    InstallGroups $batch
	    set batch {}
	    set count 0
	    InstallGroup $group
	}
	InstallGroups $batch
	SetInstalledTimes
    }
    if {[WrappedApplicationsSize]} {
	LoadToolkit
    }
    InstallComponents "Wrapped Application"
}

# ::TARN::InstallGroup --
#
#	Copies one group (files($group), when it has files) on its own, as
#	the chunked copy does and the fast copy for a group without a file
#	method: ":GROUP", its directory made ready (PrepareGroupDir; a
#	directory that cannot be used is reported once and its files are
#	left out), then its files one by one (InstallFile).

proc ::TARN::InstallGroup {group} {
    global info files
    set info(groupBeingInstalled) $group
    output ":GROUP [list $group]"
    if {[catch {PrepareGroupDir $group} dir]} {
	output ":ERROR [list $dir]"
	unset -nocomplain files($group)
	return
    }
    if {![info exists files($group)]} {
	return
    }
    foreach file $files($group) {
	set permissions [FilePermissions $group $file]
	if {[catch {InstallFile [EntryName $file] $dir $permissions} message]} {
	    output ":ERROR [list $message]"
	}
    }
    # Done with the group: its names, read as file names by now, go.
    unset files($group)
}

# ::TARN::PrepareGroupDir --
#
#	The destination directory of a group, ready for its files: checked
#	(CheckDirsBelow, within the install directory, sparing the levels
#	the previous groups have checked or made), created level by level
#	and given the group's permissions.
#
# Results:
#	The directory.  Raises with a message for the user.

proc ::TARN::PrepareGroupDir {group} {
    global info FileGroupInfo
    variable knownLevels
    set dir [SubstDir $FileGroupInfo($group,destdir)]
    CheckDirsBelow $dir $info(InstallDir) $knownLevels
    set ::TARN::groupDirNew 0
    if {[catch {
	set ::TARN::groupDirNew [CreateGroupDirTree $dir]
	if {[info exists FileGroupInfo($group,permissions)]} {
	    SetPermissions $dir $FileGroupInfo($group,permissions)
	}
    } message options]} {
	error [Msg cannotCreateDir $dir [Reason $message [dict get $options -errorcode]]]
    }
    return $dir
}

namespace eval ::TARN {
    # The levels of the last group's directory, from the root down, which
    # this run has found or made (CreateGroupDirTree).
    variable knownLevels {}
}

# ::TARN::CreateGroupDirTree --
#
#	CreateDirTree for a group's directory, sparing the levels it shares
#	with the previous group's directory: this run has just found or
#	made them.  Groups come in the order of the tree, so most levels
#	are shared.
#
# Results:
#	1 when the directory itself was made here, else 0.  Errors
#	propagate (and nothing is taken as known then).

proc ::TARN::CreateGroupDirTree {dir} {
    variable knownLevels
    set levels {}
    set path ""
    set i 0
    # One system call a level when the runtime has zvfs::mkdir (file
    # mkdir looks at every level above the one it makes).
    set native [llength [info commands ::zvfs::mkdir]]
    # A level that appears below one this run has just made was not
    # there when CheckDirsBelow looked: it and those below it are not
    # taken as known.
    set made 0
    set trusted 1
    set new 0
    try {
	foreach part [file split $dir] {
	    set path [file join $path $part]
	    set new 0
	    # Once a level differs, so do all below it.
	    if {[lindex $knownLevels $i] ne $path} {
		set knownLevels {}
		if {!$native} {
		    set found [expr {![catch {file lstat $path stat}]}]
		    CreateDir $path
		} elseif {[zvfs::mkdir $path]} {
		    InstallLog ":DIR [list $path]"
		    set found 0
		} else {
		    set found 1
		}
		if {$found && $made} {
		    set trusted 0
		}
		set made [expr {$made || !$found}]
		set new [expr {!$found}]
	    }
	    if {$trusted} {
		lappend levels $path
	    }
	    incr i
	}
    } on error {message options} {
	set knownLevels {}
	return -options $options $message
    }
    set knownLevels $levels
    return $new
}

# ::TARN::LoadToolkit --
#
#	The installer starts the unpacker without the display, so that the
#	runtime does not load the toolkit for a process without windows;
#	before install components run, whose failure is shown in a message
#	box, the toolkit is loaded on the display QUARRION_DISPLAY names.
#	Without it a failure goes to standard error.

proc ::TARN::LoadToolkit {} {
    global env tcl_library
    if {[info exists ::tk_patchLevel] || ![info exists env(QUARRION_DISPLAY)]} {
	return
    }
    set env(DISPLAY) $env(QUARRION_DISPLAY)
    set env(TK_LIBRARY) [file join [file dirname $tcl_library] tk]
    # At global level: the toolkit creates some of its commands relative
    # to the current namespace.
    if {![catch {uplevel #0 ::quarrion::loadTk}]} {
	wm withdraw .
    }
}

# ::TARN::InstallFile --
#
#	Installs one entry of a group, when the installer's own archive
#	holds an entry of that name (IsPayloadEntry): reports a file or link
#	(":FILE" and its bare name) and copies the file or makes the link; a
#	directory entry stands for dir itself (see entries.tcl).
#
# Arguments:
#	file		the entry's absolute name.
#	dir		the destination directory.
#	permissions	the file's permissions, or empty (a link has none).
# Results:
#	The destination path.  Raises with a message for the user.

proc ::TARN::InstallFile {file dir {permissions ""}} {
    lassign [EntryKind $file] kind mode mtime
    if {$kind ne "directory"} {
	output ":FILE [list [file tail $file]]"
    }
    if {![IsPayloadEntry $file]} {
	error [Msg notInInstaller [file join $dir [file tail $file]]]
    }
    switch -exact -- $kind {
	directory {
	    return [InstallDirectory $dir $mode $mtime]
	}
	link {
	    return [InstallLink $file $dir $mtime]
	}
    }
    unpack $file $dir "" $permissions
}

# ::TARN::IsPayloadEntry --
#
# Results:
#	1 when the archive file system shows an entry of that name that comes
#	from the installer's own archive (mounted at "/"), not from the
#	unpacker's or from the disk; else 0.

proc ::TARN::IsPayloadEntry {name} {
    global conf
    set entry [::zvfs::info $name]
    if {![llength $entry]} {
	return 0
    }
    set archive [lindex $entry 0]
    if {![info exists conf(archives,$archive)]} {
	set conf(archives,$archive) [expr {[file normalize $archive] eq $conf(archive)}]
    }
    return $conf(archives,$archive)
}

# ::TARN::unpack --
#
#	Copies an archive entry (or, for a wrapped application, a file) into
#	destdir under its bare name, unless the file method leaves an
#	existing destination in place (then ":KEEP" is reported, and the
#	file keeps its mode and its recorded version), and logs
#	the copy.  The copy is written to a new file beside the destination
#	(announced by ":PARTIAL"), given its permissions and the entry's
#	modification time, and then put in place of what stood there, a link
#	included (PutInPlace).
#
# Arguments:
#	path		the entry's absolute name.
#	destdir		the destination directory.
#	method		the file method; default that of info(groupBeingInstalled).
#	permissions	octal permissions for the file, or empty.
# Results:
#	The destination path.  A copy that fails removes what it wrote and
#	raises an error naming the destination and the reason, for the user;
#	nothing is logged then.

proc ::TARN::unpack {path destdir {method ""} {permissions ""}} {
    global conf info FileGroupInfo
    PauseCheck
    set dest [file join $destdir [file tail $path]]
    if {$method eq ""} {
	set method $FileGroupInfo($info(groupBeingInstalled),filemethod)
    }
    if {[LeavesInPlace $method $path $dest]} {
	# It keeps its mode and the version the install record gives it.
	KeptVersion $dest
	IncrProgress [file size $path]
	output ":KEEP [list $dest]"
	return $dest
    }
    if {[catch {
	set size [file size $path]
	set in [open $path r]
    } message options]} {
	error [Msg cannotInstall $dest [Reason $message [dict get $options -errorcode]]]
    }
    if {[catch {OpenFresh $dest 0o644} result options]} {
	close $in
	error [Msg cannotInstall $dest [Reason $result [dict get $options -errorcode]]]
    }
    lassign $result out fresh
    set conf(partial) [list $in $out $fresh]
    output ":PARTIAL [list $fresh]"
    foreach channel [list $in $out] {
	fconfigure $channel -translation binary -buffersize 50000
    }
    unset -nocomplain conf(copyError)
    if {$size > 0} {
	unpackfile $in $out 50000 0
    } else {
	CloseCopy $in $out
    }
    unset conf(partial)
    if {![info exists conf(copyError)]} {
	if {[catch {
	    if {[file size $fresh] != $size} {
		error "short" {} {TARN SHORT}
	    }
	    if {$permissions ne ""} {
		SetPermissions $fresh $permissions
	    }
	    SetEntryTime $fresh $path
	    PutInPlace $fresh $dest
	} message options]} {
	    set conf(copyError) [list $message [dict get $options -errorcode]]
	}
    }
    if {[info exists conf(copyError)]} {
	catch {file delete -- $fresh}
	lassign $conf(copyError) message code
	if {$code in {{TARN SHORT} {TARN DAMAGED}}} {
	    error [Msg cannotInstall $dest [Msg damagedData]]
	}
	error [Msg cannotInstall $dest [Reason $message $code]]
    }
    LogFile $dest
    return $dest
}

# ::TARN::LeavesInPlace --
#
# Results:
#	1 when the file method keeps an existing destination: "Never
#	overwrite files" always, "Update files with more recent dates" when
#	it is strictly newer than the entry, "Update files with a newer
#	version" when the install record gives it a version not lower than
#	this one's (looked up by full path, then by bare name, as the record
#	lists payload files); 0 otherwise, and always 0 when what stands
#	there is not of the entry's kind (a link where a file is to go, say,
#	which is replaced; a link is taken as itself, its own time).
#
# Arguments:
#	method	the file method.
#	path	the entry.
#	dest	the destination.
#	kind	what the entry installs: file (default) or link.

proc ::TARN::LeavesInPlace {method path dest {kind file}} {
    global info versions
    if {[catch {file lstat $dest stat}] || $stat(type) ne $kind} {
	return 0
    }
    switch -exact -- $method {
	"Never overwrite files" {
	    return 1
	}
	"Update files with more recent dates" {
	    return [expr {$stat(mtime) > [file mtime $path]}]
	}
	"Update files with a newer version" {
	    foreach name [list $dest [file tail $dest]] {
		if {[info exists versions($name)]} {
		    return [expr {[CompareVersions $versions($name) $info(Version)] >= 0}]
		}
	    }
	}
    }
    return 0
}

# ::TARN::KeptVersion --
#
#	A file left in place keeps the version the install record gave it:
#	reported as ":VERSION {name version}" under the bare name that the
#	":FILE" line before it carried, so that the installer records that
#	version rather than its own.  Nothing when the record has none.

proc ::TARN::KeptVersion {dest} {
    global versions
    foreach name [list $dest [file tail $dest]] {
	if {[info exists versions($name)]} {
	    output ":VERSION [list [list [file tail $dest] $versions($name)]]"
	    return
	}
    }
}

# ::TARN::CompareVersions --
#
# Results:
#	-1, 0 or 1: by their weights (VersionWeight) when both are versions
#	it reads, so that 1.10 comes after 1.9 and a release after its
#	development versions (a lone major counts as MAJOR.0); else as
#	numbers when both read as numbers, else as strings.

proc ::TARN::CompareVersions {a b} {
    set weights {}
    foreach version [list $a $b] {
	if {[regexp {^[0-9]+$} $version]} {
	    append version .0
	}
	lappend weights [VersionWeight $version]
    }
    lassign $weights weightA weightB
    if {$weightA > 0 && $weightB > 0} {
	return [expr {$weightA < $weightB ? -1 : $weightA > $weightB ? 1 : 0}]
    }
    if {[string is double -strict $a] && [string is double -strict $b]} {
	return [expr {$a < $b ? -1 : $a > $b ? 1 : 0}]
    }
    string compare $a $b
}

# ::TARN::unpackfile --
#
#	The chunked copy of one file, from the pause point and the progress
#	for the bytes the previous chunk moved (0 at the start) onwards:
#	each chunk of at most size bytes is followed by the next step, until
#	the end of the entry or a failure.  The chunks are copied in this
#	loop rather than through the event loop, which nothing else in the
#	unpacker needs and which would cost more than the copy itself.  A
#	failure, also one that shows only when the last data is flushed (a
#	full disk), is kept in conf(copyError), with its error code.
#
# Results:
#	None; both channels are closed and info(unpackDone) is written.

proc ::TARN::unpackfile {in out size bytes {error ""}} {
    global conf info
    PauseCheck
    IncrProgress $bytes
    if {$error eq "" && ![eof $in]} {
	if {[catch {fcopy $in $out -size $size} moved options]} {
	    # Reading fails only on data of the installer that fails its
	    # check (or a medium that cannot be read).
	    set code [dict get $options -errorcode]
	    if {[string match "error reading*" $moved]} {
		set code {TARN DAMAGED}
	    }
	    tailcall unpackfile $in $out $size 0 [list $moved $code]
	}
	tailcall unpackfile $in $out $size $moved
    }
    if {$error ne ""} {
	set conf(copyError) $error
    }
    CloseCopy $in $out
}

# ::TARN::CloseCopy --
#
#	Closes both channels of a copy; a failure to close the destination
#	(its last data not written) goes to conf(copyError) unless one is
#	there already.  Writes info(unpackDone).

proc ::TARN::CloseCopy {in out} {
    global conf info
    catch {close $in}
    if {[catch {close $out} message options] && ![info exists conf(copyError)]} {
	set conf(copyError) [list $message [dict get $options -errorcode]]
    }
    set info(unpackDone) $info(unpackTotal)
}

# ::TARN::IncrProgress --
#
#	Counts processed bytes and writes ":PERCENT" with the share of
#	info(TotalSize), rounded half away from zero (100 when nothing is to
#	be copied).

proc ::TARN::IncrProgress {bytes} {
    global info
    if {$info(TotalSize) == 0} {
	output ":PERCENT 100"
	return
    }
    set info(unpackTotal) [expr {$info(unpackTotal) + double($bytes)}]
    output ":PERCENT [expr {round($info(unpackTotal) * 100.0 / $info(TotalSize))}]"
}

# ::TARN::WrappedApplicationsSize --
#
# Results:
#	The bytes the "Wrapped Application" install components add to the
#	copy: each copies the whole installer file.

proc ::TARN::WrappedApplicationsSize {} {
    global info
    if {![info exists info(InstallComponents)]} {
	return 0
    }
    set count 0
    foreach record $info(InstallComponents) {
	if {[lindex $record 0] eq "Wrapped Application"} {
	    incr count
	}
    }
    expr {round($count * [file size $info(installer)])}
}
