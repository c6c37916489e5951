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
#	  :LOG line	each line it gathers for install.log, as it arises; when
#			the unpacker ends without appending them itself, the
#			installer appends them from run.log
#	  :ERROR text	a failure: a file that could not be installed (the
#			copy goes on with the next file) or, without a ":DONE"
#			after it, the reason the unpacker stopped
#	  :DONE		once, when everything is done
#
#	Each value is one element of a Tcl list.  The installer's pause and
#	stop markers (.pause, .stop beside the executable) are polled before
#	each file and each chunk.  At a normal end, and when stopped, the
#	unpacker appends its log lines to install.log and ends with status 0;
#	any other end (a fatal error, a signal) leaves that to the installer.

# ::TARN::UnpackMain --
#
#	The whole run: settings, mount, copy, ":DONE", install.log, .done.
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
	uplevel #0 [list source -encoding utf-8 [lindex $argv 0]]
	::zvfs::mount $info(installer) /
	set conf(runlogFp) [open [file join $conf(pwd) run.log] w]
	fconfigure $conf(runlogFp) -encoding utf-8 -translation lf -buffering full
	InstallFiles
    } message]} {
	output ":ERROR [list $message]"
	::exit 1
    }
    output :DONE
    catch {close $conf(runlogFp)}
    unset conf(runlogFp)
    CreateInstallLog
    catch {WriteDoneFile}
    ::exit 0
}

# ::TARN::UnpackBackgroundError --
#
#	A background error (none is expected: the copy steps catch their
#	own) ends the run like a fatal error; without this, the toolkit would
#	open its error dialog in a process that shows no windows.

proc ::TARN::UnpackBackgroundError {message options} {
    output ":ERROR [list $message]"
    ::exit 1
}

# ::TARN::output --
#
#	Writes one protocol line to run.log and standard output, flushing
#	both.  When standard output is gone (the installer has ended), nobody
#	will finish the installation: the unpacker stops through the exit
#	sequence, which still records what it created.

proc ::TARN::output {line} {
    global conf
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
    global conf
    lappend conf(LOG) $line
    output ":LOG [list $line]"
}

# ::TARN::DiscardPartialFile --
#
#	The first step of the unpacker's exit sequence (registered below):
#	closes the channels of a copy in progress and deletes its
#	destination, which is not listed, so nothing else would remove it.

proc ::TARN::DiscardPartialFile {} {
    global conf
    if {![info exists conf(partial)]} {
	return
    }
    lassign $conf(partial) in out dest
    unset conf(partial)
    catch {close $in}
    catch {close $out}
    catch {file delete -- $dest}
}

::TARN::AtExit ::TARN::DiscardPartialFile

# ::TARN::InstallFiles --
#
#	Copies the selected groups (groups, files), each into its destination
#	directory (created and logged level by level), applies the groups'
#	and files' permissions, gives the links and the directories made
#	their times and modes, then runs the "Wrapped Application" install
#	components.  A file that cannot be installed is reported as ":ERROR"
#	and the copy goes on with the next one.
#
# Results:
#	None.  Errors outside single files (a directory that cannot be
#	created, a group without a destination) end the run.

proc ::TARN::InstallFiles {} {
    global info groups files FileGroupInfo FileInfo
    set info(unpackTotal) 0.0
    CreateDirTree $info(InstallDir)
    ReadInfo
    if {[IsTrue info(ComponentsOnly)]} {
	set info(TotalSize) [WrappedApplicationsSize]
    } else {
	set info(TotalSize) [expr {$info(TotalSize) + [WrappedApplicationsSize]}]
	foreach group $groups {
	    set info(groupBeingInstalled) $group
	    output ":GROUP [list $group]"
	    set dir [SubstDir $FileGroupInfo($group,destdir)]
	    set ::TARN::groupDirNew [catch {file lstat $dir stat}]
	    CreateDirTree $dir
	    if {[info exists FileGroupInfo($group,permissions)]} {
		SetPermissions $dir $FileGroupInfo($group,permissions)
	    }
	    if {![info exists files($group)]} {
		continue
	    }
	    foreach file $files($group) {
		if {[catch {
		    set dest [InstallFile [EntryName $file] $dir]
		    if {[info exists FileInfo($group,$file,p)] &&
			    [file type $dest] ne "link"} {
			SetPermissions $dest $FileInfo($group,$file,p)
		    }
		} message]} {
		    output ":ERROR [list $message]"
		}
	    }
	    # Done with the group: its names, read as file names by now, go.
	    unset files($group)
	}
	SetInstalledTimes
    }
    if {[WrappedApplicationsSize]} {
	LoadToolkit
    }
    InstallComponents "Wrapped Application"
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
#	Installs one entry of a group: reports a file or link (":FILE" and
#	its bare name) and copies the file or makes the link; a directory
#	entry stands for dir itself (see entries.tcl).
#
# Results:
#	The destination path.

proc ::TARN::InstallFile {file dir} {
    lassign [EntryKind $file] kind mode mtime
    if {$kind eq "directory"} {
	return [InstallDirectory $dir $mode $mtime]
    }
    output ":FILE [list [file tail $file]]"
    if {$kind eq "link"} {
	return [InstallLink $file $dir $mtime]
    }
    unpack $file $dir
}

# ::TARN::unpack --
#
#	Copies an archive entry (or a file) into destdir under its bare name,
#	unless the file method leaves an existing destination in place, gives
#	the copy the entry's modification time, and logs the copy.
#
# Arguments:
#	path	the entry's absolute name.
#	destdir	the destination directory.
#	method	the file method; default that of info(groupBeingInstalled).
# Results:
#	The destination path.  A copy that fails removes what it wrote and
#	raises an error naming the destination; nothing is logged then.

proc ::TARN::unpack {path destdir {method ""}} {
    global conf info FileGroupInfo
    PauseCheck
    set dest [file join $destdir [file tail $path]]
    if {$method eq ""} {
	set method $FileGroupInfo($info(groupBeingInstalled),filemethod)
    }
    if {[LeavesInPlace $method $path $dest]} {
	IncrProgress [file size $path]
	return $dest
    }
    if {[catch {open $path r} in]} {
	return -code error "cannot install $dest: $in"
    }
    if {[catch {open $dest w} out]} {
	close $in
	return -code error "cannot install $dest: $out"
    }
    if {[file size $path] == 0} {
	close $in
	if {[catch {close $out} message]} {
	    catch {file delete -- $dest}
	    return -code error "cannot install $dest: $message"
	}
	SetEntryTime $dest $path
	LogFile $dest
	return $dest
    }
    foreach channel [list $in $out] {
	fconfigure $channel -translation binary -buffersize 50000
    }
    set conf(partial) [list $in $out $dest]
    unset -nocomplain conf(copyError)
    unpackfile $in $out 50000 0
    unset conf(partial)
    if {[info exists conf(copyError)]} {
	catch {file delete -- $dest}
	return -code error "cannot install $dest: $conf(copyError)"
    }
    SetEntryTime $dest $path
    LogFile $dest
    return $dest
}

# ::TARN::LeavesInPlace --
#
# Results:
#	1 when the file method keeps an existing destination (whatever
#	stands there, a link taken as itself, not what it points to): "Never
#	overwrite files" always, "Update files with more recent dates" when
#	it is strictly newer than the entry, "Update files with a newer
#	version" when the install record gives it a version not lower than
#	this one's (looked up by full path, then by bare name, as the record
#	lists payload files); 0 otherwise.

proc ::TARN::LeavesInPlace {method path dest} {
    global info versions
    if {[catch {file lstat $dest stat}]} {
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

# ::TARN::CompareVersions --
#
# Results:
#	-1, 0 or 1: as numbers when both read as numbers, else as strings.

proc ::TARN::CompareVersions {a b} {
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
#	full disk), is kept in conf(copyError).
#
# Results:
#	None; both channels are closed and info(unpackDone) is written.

proc ::TARN::unpackfile {in out size bytes {error ""}} {
    global conf info
    PauseCheck
    IncrProgress $bytes
    if {$error eq "" && ![eof $in]} {
	if {[catch {fcopy $in $out -size $size} moved]} {
	    tailcall unpackfile $in $out $size 0 $moved
	}
	tailcall unpackfile $in $out $size $moved
    }
    if {$error ne ""} {
	set conf(copyError) $error
    }
    catch {close $in}
    if {[catch {close $out} message] && $error eq ""} {
	set conf(copyError) $message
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
