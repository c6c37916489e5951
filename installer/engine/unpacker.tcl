# unpacker.tcl --
#
#	The installer's side of the unpacker: building it, starting it as a
#	child process with a pipe on its standard output, following its
#	progress lines, and stopping it.  The unpacker reports one line per
#	event (see installer/unpack/unpack.tcl); besides the lines that move
#	the copy page, the installer keeps the ":ERROR" lines (what failed),
#	the ":LOG" lines (what it created, which the uninstaller will carry),
#	the files it installed or left in place, and notes how the unpacker
#	ended, so that InstallFiles can tell a complete copy from a failed
#	one.  When the unpacker did not add its lines to install.log
#	(":LOGGED"), the installer adds them instead.
#
#	A payload may hold hundreds of thousands of files, so what is kept
#	per file is as little as can be: the ":LOG" lines as one text (they
#	are only appended and written out), and for each selected file one
#	slot of a list holding a small shared integer (see CopyMarks): the
#	reports of a group come between its ":GROUP" line and the next one,
#	in the order of its files, so each report is matched to the
#	configuration's own list of the group's files, and neither the
#	file's path nor its name is kept.  Only paths that match no selected
#	file (the room set aside, the install record, a wrapped application)
#	are kept as keys of a dictionary, conf(unpackFiles), whose value is
#	a FileState.

namespace eval ::TARN {
    # How long leaving the wizard waits for the unpacker to stop by
    # itself before it is terminated, in milliseconds.
    variable stopTimeout 10000
    # How long the reading of the unpacker's lines rests at most between
    # rounds, in milliseconds: the progress still moves fifty times a
    # second.
    variable readPause 20
    # How many characters may gather in the pipe during a rest: half of
    # the 64 KiB a pipe holds, so that the unpacker never waits for the
    # installer to read.  A round that reads more than that, or lines at
    # a rate that would fill it sooner, shortens the rest.
    variable readRoom 32768
    # The most a round reads at once, in characters.
    variable readRound 65536
}

# ::TARN::BuildUnpack --
#
#	Builds the unpacker once per run in the private temporary directory:
#	the blank archive with the script unpack.tcl (common.tcl followed by
#	the unpacker's own script) and an init record naming it, behind the
#	installer's stub.
#
# Results:
#	The executable's path (also in conf(unpackBin)).  Raises when the
#	installer carries no blank archive or the executable cannot be
#	written.

proc ::TARN::BuildUnpack {} {
    global conf
    if {[info exists conf(unpackBin)]} {
	return $conf(unpackBin)
    }
    set script [TmpDir unpack.tcl]
    set executable [TmpDir unpack[FileExtension]]
    set blank [RequireBlank]
    WriteCarriedScript $script {} common.tcl unpack.tcl
    AddToZip $blank $script
    SetQuarrionInfo $blank unpack.tcl
    JoinStub $blank $executable
    SetPermissions $executable 00755
    set conf(unpackBin) $executable
}

# ::TARN::StartUnpacker --
#
#	Starts the unpacker with the settings file as its one argument and
#	its standard output on a pipe (standard error goes to unpack.err in
#	the private temporary directory).  When the temporary directory's
#	file system does not let programs run (mounted noexec), the private
#	directory moves to one where they can (MoveTmpDir) and the unpacker
#	is started from there.
#
# Arguments:
#	ini	the settings file, in the private temporary directory.
# Results:
#	The installer's end of the pipe.  Raises when the unpacker cannot be
#	started anywhere.

proc ::TARN::StartUnpacker {ini} {
    global conf
    set tried {}
    while 1 {
	set command [list $conf(unpackBin) [TmpDir [file tail $ini]] \
		2> [TmpDir unpack.err]]
	if {![catch {OpenUnpacker $command} fp]} {
	    return $fp
	}
	if {[lrange $::errorCode 0 1] ne {POSIX EACCES}} {
	    return -code error [Msg unpackerNotStarted [Reason $fp $::errorCode]]
	}
	lappend tried [file dirname [TmpDir]]
	MoveTmpDir $tried
    }
}

# ::TARN::OpenUnpacker --
#
#	Starts the unpacker's command line with a pipe on its output.  The
#	unpacker shows no window, so it is started without DISPLAY, which
#	spares it loading the toolkit (a tenth of a second and megabytes);
#	QUARRION_DISPLAY tells it the display for the one message box it may
#	need (a failing install component), unless the installation runs
#	from the command line, which shows no window.
#
# Results:
#	The read end of the pipe.

proc ::TARN::OpenUnpacker {command} {
    global conf env
    set saved [array get env DISPLAY]
    if {[info exists env(DISPLAY)]} {
	if {![IsTrue conf(unattended)]} {
	    set env(QUARRION_DISPLAY) $env(DISPLAY)
	}
	unset env(DISPLAY)
    }
    try {
	open |$command r
    } finally {
	unset -nocomplain env(QUARRION_DISPLAY)
	array set env $saved
    }
}

# ::TARN::MoveTmpDir --
#
#	Moves the private temporary directory, with everything in it, to the
#	first candidate not tried yet: $XDG_RUNTIME_DIR, ~/.cache, the home
#	directory.  The pause and stop markers move with it (the unpacker
#	looks for them beside its executable).
#
# Arguments:
#	tried	parent directories where programs did not run.
# Results:
#	None.  Raises when no candidate is left.

proc ::TARN::MoveTmpDir {tried} {
    global conf env
    set candidates {}
    if {[info exists env(XDG_RUNTIME_DIR)]} {
	lappend candidates $env(XDG_RUNTIME_DIR)
    }
    lappend candidates [file join [HomeDir] .cache] [HomeDir]
    foreach parent $candidates {
	if {$parent eq "" || $parent in $tried || ![file isdirectory $parent] ||
		![DirIsWritable $parent]} {
	    continue
	}
	set old $conf(tmp)
	set new [MakePrivateDir $parent]
	foreach file [glob -nocomplain -directory $old * .*] {
	    if {[file tail $file] ni {. ..}} {
		file copy -- $file $new
	    }
	}
	set conf(tmp) $new
	set conf(pause) [TmpDir .pause]
	set conf(stop) [TmpDir .stop]
	set conf(unpackBin) [TmpDir [file tail $conf(unpackBin)]]
	catch {file delete -force -- $old}
	return
    }
    return -code error [Msg noExecPlace [join $tried {, }]]
}

# ::TARN::RunUnpacker --
#
#	Runs the unpacker on a settings file and follows it until its output
#	ends, the windows staying live (conf(unpacking) is present meanwhile,
#	so that leaving the wizard stops it).  Waiting for the end of the
#	output, not only for ":DONE", lets the unpacker append its lines to
#	install.log before anything else reads the log, and ends the wait
#	also when it fails.
#
# Arguments:
#	ini		the settings file.
#	groups		optional: the selected groups, whose files the
#			unpacker copies (see CopyMarks).
#	meanwhile	optional: a command called once the unpacker has
#			started, before the wait (it may leave work to the
#			event loop, which goes on while the unpacker runs).
# Results:
#	None.  conf(unpackErrors) and conf(unpackStatus) tell what happened
#	(see UnpackerEnded); ::DONE is 1 after ":DONE"; conf(unpackLog) holds
#	the unpacker's log lines as text, each ended by a newline; the marks
#	of the selected files (CopyMarks) and conf(unpackFiles) tell which
#	files the unpacker reported installed (its ":LOG" of a ":FILE"
#	line) or left in place (":KEEP"); CopiedStates gives them by path.

proc ::TARN::RunUnpacker {ini {groups {}} {meanwhile {}}} {
    global conf info
    unset -nocomplain ::DONE conf(unpackEnded) conf(unpackStatus) conf(unpackLogged) \
	conf(unpackLogWritten) conf(unpackPartial) conf(unpackReserveLogged) \
	conf(unpackRest) conf(unpackRoundAt) conf(unpackPercent) conf(unpackFile) \
	conf(unpackShown)
    set conf(unpackErrors) {}
    set conf(unpackLog) ""
    set conf(unpackFiles) [dict create]
    set conf(unpackReserveLine) ""
    if {[info exists info(InstallDir)]} {
	set conf(unpackReserveLine) \
	    ":FILE [list [file join $info(InstallDir) .install.reserve]]"
    }
    set conf(unpacking) 1
    # The marks are begun while the unpacker starts: it reads its settings
    # and mounts the archive before its first line, and its lines are
    # only read once this procedure waits.
    if {[catch {StartUnpacker $ini} fp]} {
	unset conf(unpacking)
	CopyMarks $groups
	return -code error $fp
    }
    CopyMarks $groups
    set conf(unpackFp) $fp
    fconfigure $fp -blocking 0 -encoding utf-8 -translation lf
    fileevent $fp readable ::TARN::ReadUnpack
    if {[llength $meanwhile]} {
	{*}$meanwhile
    }
    vwait conf(unpackEnded)
    unset -nocomplain conf(unpacking)
}

# ::TARN::ReadUnpack --
#
#	Readable handler of the pipe: acts on every whole line that has
#	arrived (ReadUnpackRound), notes the end of the output, then lets the
#	toolkit redraw.  The unpacker writes a line for each step, thousands
#	a second on small files; waking for each would cost the installer
#	more processor time than the copy itself, so after each round the
#	handler rests (the events go on meanwhile) and the lines gather in
#	the pipe: readPause milliseconds, or less when lines come at a rate
#	that would fill more than readRoom characters of the pipe meanwhile,
#	none after a round that read that many (a full pipe would stop the
#	unpacker until the installer reads).

proc ::TARN::ReadUnpack {} {
    global conf
    variable readPause
    variable readRoom
    set fp $conf(unpackFp)
    set now [clock milliseconds]
    set read [ReadUnpackRound $fp]
    ShowUnpackProgress
    if {[eof $fp]} {
	UnpackerEnded
    } else {
	# The rate since the previous round began, in characters a
	# millisecond, gives the rest that lets at most readRoom gather; a
	# round that found that much already (the pipe may have been full,
	# the rate higher than it shows) reads again at once.
	set rest $readPause
	if {$read >= $readRoom} {
	    set rest 0
	} elseif {[info exists conf(unpackRoundAt)] && $read > 0} {
	    set elapsed [expr {max(1, $now - $conf(unpackRoundAt))}]
	    set rest [expr {min($readPause, $readRoom * $elapsed / $read)}]
	}
	set conf(unpackRoundAt) $now
	if {$rest > 0} {
	    fileevent $fp readable {}
	    after $rest [list ::TARN::ResumeReading $fp]
	}
    }
    ShowUnpackFile
    update idletasks
}

# ::TARN::ResumeReading --
#
#	The end of ReadUnpack's rest: reads the pipe again when it is still
#	the unpacker's (the exit sequence may have closed it meanwhile).

proc ::TARN::ResumeReading {fp} {
    global conf
    if {[info exists conf(unpackFp)] && $conf(unpackFp) eq $fp} {
	fileevent $fp readable ::TARN::ReadUnpack
    }
}

# ::TARN::ReadUnpackRound --
#
#	Reads what the pipe holds (at most readRound characters) and acts on
#	the whole lines in it (UnpackLines); the text after the last newline
#	waits in conf(unpackRest) until its line is whole, or is the last
#	line when the output has ended.
#
# Arguments:
#	fp	the pipe, non-blocking.
# Results:
#	How many characters were read.

proc ::TARN::ReadUnpackRound {fp} {
    global conf
    variable readRound
    set text [read $fp $readRound]
    set read [string length $text]
    if {[info exists conf(unpackRest)]} {
	set text $conf(unpackRest)$text
	unset conf(unpackRest)
    }
    set lines [split $text \n]
    set last [lindex $lines end]
    if {$last ne "" && ![eof $fp]} {
	set conf(unpackRest) $last
    }
    if {$last eq "" || ![eof $fp]} {
	set lines [lreplace $lines end end]
    }
    UnpackLines $lines
    return $read
}

# ::TARN::ShowUnpackProgress --
#
#	Shows the last ":PERCENT" value read, if any, on the copy's bar,
#	unless the bar shows it already (conf(unpackShown)).

proc ::TARN::ShowUnpackProgress {} {
    global conf
    if {[info exists conf(unpackPercent)]} {
	set value $conf(unpackPercent)
	unset conf(unpackPercent)
	if {![info exists conf(unpackShown)] || $conf(unpackShown) ne $value} {
	    set conf(unpackShown) $value
	    $conf(unpackProgress) configure -percent $value -text $value%
	}
    }
}

# ::TARN::ShowUnpackFile --
#
#	Shows the last file a ":FILE" line named, if any, on the copy page
#	(info(fileBeingInstalled)): once a round, as the bar.

proc ::TARN::ShowUnpackFile {} {
    global conf info
    if {[info exists conf(unpackFile)]} {
	set info(fileBeingInstalled) $conf(unpackFile)
	unset conf(unpackFile)
    }
}

# ::TARN::UnpackLine --
#
#	Acts on one progress line (UnpackLines) and shows the file it names.

proc ::TARN::UnpackLine {line} {
    UnpackLines [list $line]
    ShowUnpackFile
}

# ::TARN::UnpackLines --
#
#	Acts on progress lines, in order: each a tag and a value as a Tcl
#	list.  Lines that do not begin with ":", are not lists, or carry a
#	tag not known here are ignored, and a line that cannot be acted on is
#	passed over: the wait for the end of the output must not be broken by
#	it.  What only shows (the bar, the file's name) is left for the end
#	of the round (ShowUnpackProgress, ShowUnpackFile), except on the
#	console, which shows every percentage with the file of its moment.
#	The reports of the group being read are matched here in the order in
#	which they come (the slot after the last one matched, as MarkCopied
#	looks first); anything else goes through MarkCopied.

proc ::TARN::UnpackLines {lines} {
    global conf info
    variable copyAt
    variable copyMarks
    variable markValues
    set console [expr {$conf(unpackProgress) eq "::TARN::ConsoleProgress"}]
    if {!$console} {
	# Of the ":PERCENT" and ":PARTIAL" lines only the last of each
	# counts here (the bar shows the round's last value; a stopped
	# unpacker's new file is the last one named): they are two lines in
	# five on small files, so their last values are taken at once and
	# the loop below acts on the other lines.
	set others [lsearch -all -inline -not -glob $lines {:P*}]
	if {[llength $others] != [llength $lines]} {
	    foreach {tag key} {:PERCENT unpackPercent :PARTIAL unpackPartial} {
		foreach line [lreverse [lsearch -all -inline -glob $lines $tag*]] {
		    if {![catch {lindex $line 0} word] && $word eq $tag} {
			set conf($key) [lindex $line 1]
			break
		    }
		}
	    }
	    set lines $others
	}
	unset others
    }
    # The slot of the last ":FILE" name matched here and its name, for the
    # ":LOG" line that follows it.
    set named -1
    set tail ""
    foreach line $lines {
	if {[string index $line 0] ne ":"} {
	    continue
	}
	catch {
	    switch -exact -- [lindex $line 0] {
		:FILE {
		    set value [lindex $line 1]
		    set conf(unpackFile) $value
		    set named -1
		    set group $copyAt(group)
		    if {$group ne ""} {
			# The name CopiedKey gives the file of the next
			# slot, when it has a plain one (the common case);
			# directory entries, which are never reported (a
			# group's own comes first), are passed over.
			set i $copyAt(name)
			while {[string match */ [lindex $copyAt(files) $i]]} {
			    incr i
			}
			set tail [PlainName [lindex $copyAt(files) $i]]
			if {$tail ne "" && $tail eq $value} {
			    set named $i
			}
		    }
		    if {$named >= 0} {
			# MarkCopied's steps for the slot it would find first.
			global versions
			set mark [lindex $copyMarks($group) $named]
			lset copyMarks($group) $named [lindex $markValues [expr {$mark | 1}]]
			set copyAt(name) [expr {$named + 1}]
			unset -nocomplain versions($value)
		    } elseif {![MarkCopied $value 1]} {
			SetVersionInfo $value
		    }
		}
		:PERCENT {
		    # The console shows every value (a line for each whole
		    # percent, the file on a terminal); a bar on the screen
		    # only the last of each reading round: redrawing it for
		    # every line cost more than the copy on small files.
		    set value [lindex $line 1]
		    if {$console} {
			ShowUnpackFile
			::TARN::ConsoleProgress configure -percent $value -text $value%
		    } else {
			set conf(unpackPercent) $value
		    }
		}
		:PARTIAL {
		    set conf(unpackPartial) [lindex $line 1]
		}
		:LOG {
		    set value [lindex $line 1]
		    append conf(unpackLog) $value \n
		    if {$value eq $conf(unpackReserveLine)} {
			set conf(unpackReserveLogged) 1
		    }
		    if {[llength $value] == 2 && [lindex $value 0] eq ":FILE"} {
			set path [lindex $value 1]
			set group $copyAt(group)
			set at -1
			if {$named >= 0} {
			    set at $copyAt(path)
			    while {$at < $named &&
				    [string match */ [lindex $copyAt(files) $at]]} {
				incr at
			    }
			}
			if {$named >= 0 && $at == $named &&
				$path eq "$copyAt(prefix)$tail"} {
			    set mark [lindex $copyMarks($group) $named]
			    lset copyMarks($group) $named [lindex $markValues [expr {$mark | 2}]]
			    set copyAt(path) [expr {$named + 1}]
			} elseif {![MarkCopied $path 2]} {
			    MarkFile $path 4
			}
			set named -1
		    }
		}
		:GROUP {
		    set value [lindex $line 1]
		    set named -1
		    set info(groupBeingInstalled) $value
		    CopyGroup $value
		}
		:VERSION {
		    # A file left in place keeps its recorded version.
		    global versions
		    lassign [lindex $line 1] name version
		    set versions($name) $version
		}
		:DONE {
		    set ::DONE 1
		}
		:ERROR {
		    lappend conf(unpackErrors) [lindex $line 1]
		}
		:KEEP {
		    set value [lindex $line 1]
		    if {![MarkCopied $value 4]} {
			MarkFile $value 8
		    }
		}
		:LOGGED {
		    set conf(unpackLogWritten) 1
		}
	    }
	}
    }
}

# ::TARN::UnpackerEnded --
#
#	The unpacker's output has ended: closes the pipe, waiting for the
#	process, and records how it ended in conf(unpackStatus): empty after
#	status 0, else a description for the user ("c\u00f3digo de salida 1",
#	"terminado por la se\u00f1al SIGKILL").  After any other end than
#	":DONE" it cleans up after it: the new file it was writing (the last
#	":PARTIAL", or one whose line it had not sent yet) and the room it
#	set aside in the install directory.

proc ::TARN::UnpackerEnded {} {
    global conf info
    set fp $conf(unpackFp)
    unset conf(unpackFp)
    set pids [pid $fp]
    fileevent $fp readable {}
    fconfigure $fp -blocking 1
    set conf(unpackStatus) ""
    if {[catch {close $fp} message details]} {
	set code [dict get $details -errorcode]
	switch -exact -- [lindex $code 0] {
	    CHILDSTATUS {set conf(unpackStatus) [Msg exitStatus [lindex $code 2]]}
	    CHILDKILLED {set conf(unpackStatus) [Msg killedBy [lindex $code 2]]}
	    default {set conf(unpackStatus) [Reason $message $code]}
	}
    }
    if {![info exists ::DONE]} {
	if {[info exists conf(unpackPartial)]} {
	    catch {
		file lstat $conf(unpackPartial) stat
		if {$stat(type) eq "file"} {
		    file delete -- $conf(unpackPartial)
		}
	    }
	}
	catch {RemoveWorkFiles $pids}
	set reserve [file join $info(InstallDir) .install.reserve]
	if {[info exists conf(unpackReserveLogged)]} {
	    catch {
		file lstat $reserve stat
		if {$stat(type) eq "file"} {
		    file delete -- $reserve
		}
	    }
	}
    }
    set conf(unpackEnded) 1
}

# ::TARN::RemoveWorkFiles --
#
#	Deletes the new files an unpacker that did not finish left in the
#	folders of the copy and in the install directory: its work names are
#	"." + a name + ".new" + its process id + digits, and it sends their
#	":PARTIAL" lines a batch at a time, so a killed one may leave one the
#	installer never heard of.
#
# Arguments:
#	pids	the unpacker's process ids.

proc ::TARN::RemoveWorkFiles {pids} {
    global conf info
    variable copyGroups
    variable copyDirs
    set dirs [dict create]
    # The install directory too: files are written ahead there for groups
    # whose folder is not made yet.
    if {[info exists info(InstallDir)]} {
	dict set dirs [file join $info(InstallDir)] {}
    }
    foreach group $copyGroups {
	dict set dirs [file join $copyDirs($group)] {}
    }
    foreach path [dict keys $conf(unpackFiles)] {
	dict set dirs [file dirname $path] {}
    }
    foreach dir [dict keys $dirs] {
	foreach pid $pids {
	    foreach path [glob -nocomplain -types {f hidden} -directory $dir .*.new$pid*] {
		if {[regexp "^\\..+\\.new$pid\\d+\$" [file tail $path]]} {
		    catch {file delete -- $path}
		}
	    }
	}
    }
}

# ::TARN::RecordUnpackerLog --
#
#	When the unpacker ended without adding its lines to install.log
#	(no ":LOGGED": it failed, was killed, or could not write the log),
#	adds them instead, once, so the log lists what it created.

proc ::TARN::RecordUnpackerLog {} {
    global conf
    if {![info exists conf(unpackEnded)] || [info exists conf(unpackLogWritten)] ||
	    [info exists conf(unpackLogged)]} {
	return
    }
    set conf(unpackLogged) 1
    AppendInstallLogText $conf(unpackLog)
}

# ::TARN::FileState, ::TARN::MarkFile --
#
#	What conf(unpackFiles) holds of a path, as one integer (a list per
#	path would cost more than the path itself): bits 0-1 the kind the
#	copy must leave there (0 nothing expected, 1 file, 2 link, 3
#	directory), bit 2 (4) reported installed, bit 3 (8) reported left in
#	place, the stored size above them (state >> 4).  FileState gives the
#	state of an expected path; MarkFile adds a report's bit to a path's
#	state, keeping the dictionary's own key when the path is there.

proc ::TARN::FileState {kind size} {
    expr {($size << 4) | [lsearch -exact {{} file link directory} $kind]}
}

proc ::TARN::MarkFile {path bit} {
    global conf
    if {[dict exists $conf(unpackFiles) $path]} {
	set bit [expr {[dict get $conf(unpackFiles) $path] | $bit}]
    }
    dict set conf(unpackFiles) $path $bit
}

# ::TARN::StopUnpacker --
#
#	The first step of the exit sequence (registered below): while the
#	unpacker runs (conf(unpacking) is present), asks it to stop (pause
#	and stop markers) and waits until it has ended, reading its lines
#	meanwhile without processing events.  It normally stops within half a
#	second, after appending its lines to install.log; one that has not
#	ended after stopTimeout is terminated.  Either way install.log then
#	lists what it created (RecordUnpackerLog).  Nothing when no unpacker
#	runs.

proc ::TARN::StopUnpacker {} {
    global conf
    variable stopTimeout
    if {![info exists conf(unpacking)]} {
	return
    }
    catch {PauseInstall}
    catch {CancelInstall}
    if {![info exists conf(unpackFp)]} {
	return
    }
    set fp $conf(unpackFp)
    set deadline [expr {[clock milliseconds] + $stopTimeout}]
    while {[info exists conf(unpackFp)]} {
	ReadUnpackRound $fp
	ShowUnpackFile
	if {[eof $fp]} {
	    UnpackerEnded
	    break
	}
	if {[clock milliseconds] > $deadline} {
	    catch {exec kill -KILL {*}[pid $fp]}
	    set deadline inf
	}
	after 50
    }
    RecordUnpackerLog
}

::TARN::AtExit ::TARN::StopUnpacker
