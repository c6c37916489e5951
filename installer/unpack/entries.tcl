# entries.tcl --
#
#	The unpacker's payload entries other than plain files, and the times
#	of what it installs.  The installer's archive records each payload
#	entry's Unix mode and modification time: a symbolic link is an entry
#	of mode 0120000 whose data is the link's target; a directory is an
#	entry named with a trailing "/" that the configuration lists first
#	among its group's files, standing for the group's own destination
#	directory.
#
#	A link is installed as a link: whatever stands at its place (a file,
#	another link) is removed first, never written through, and the link
#	is logged as ":FILE", since deleting a link removes the link and not
#	what it points to.  A directory this run created gets its mode and
#	time; one that existed before is left as it is.  Every copied file
#	gets its entry's time at once; links and directories get theirs when
#	everything is in place, since adding to a directory changes its time.

namespace eval ::TARN {
    # Whether the directory of the group being installed was made by this
    # run (InstallFiles sets it before creating the directory).
    variable groupDirNew 0
    # The directories to give a mode and time at the end: {path mode
    # mtime} in the order met, parents before their children.
    variable directoryTimes {}
    # The links installed: time -> their paths.
    variable linkTimes
    array set linkTimes {}
}

# ::TARN::InstallDirectory --
#
#	A directory entry: its directory, the group's destination, exists by
#	now; when this run made it, it is noted to get the entry's
#	permission bits (without setuid, setgid and sticky) and time at the
#	end (SetInstalledTimes).
#
# Results:
#	The directory.

proc ::TARN::InstallDirectory {dir mode mtime} {
    variable groupDirNew
    variable directoryTimes
    if {$groupDirNew && $mode ne "" && $mtime ne ""} {
	lappend directoryTimes [list $dir [expr {$mode & 0777}] $mtime]
    }
    return $dir
}

# ::TARN::InstallLink --
#
#	Installs a link entry into destdir under its bare name, unless the
#	group's file method leaves a link there in place (then ":KEEP" is
#	reported, and it keeps its recorded version), and logs it.  What stands at the destination is removed
#	first, itself and not what it points to; a directory there is an
#	error.
#
# Arguments:
#	path	the entry's name.
#	destdir	the destination directory.
#	mtime	the entry's time, given to the link at the end.
# Results:
#	The destination path.  Raises with a message for the user naming it
#	when the link cannot be made.

proc ::TARN::InstallLink {path destdir mtime} {
    global info FileGroupInfo
    variable linkTimes
    PauseCheck
    set dest [file join $destdir [file tail $path]]
    set size [file size $path]
    set method $FileGroupInfo($info(groupBeingInstalled),filemethod)
    if {[LeavesInPlace $method $path $dest link]} {
	KeptVersion $dest
	IncrProgress $size
	output ":KEEP [list $dest]"
	return $dest
    }
    if {[catch {
	set target [ReadLinkEntry $path]
	if {![catch {file lstat $dest stat}]} {
	    if {$stat(type) eq "directory"} {
		return -code error -errorcode {POSIX EISDIR {is a directory}} \
		    "a directory stands there"
	    }
	    file delete -- $dest
	}
	MakeLink $dest $target
    } message options]} {
	error [Msg cannotInstall $dest [Reason $message [dict get $options -errorcode]]]
    }
    lappend linkTimes($mtime) $dest
    LogFile $dest
    IncrProgress $size
    return $dest
}

# ::TARN::ReadLinkEntry --
#
# Results:
#	The target a link entry holds: its data, the target's bytes as the
#	build machine's system gave them, read in the encoding in which this
#	process hands names to the system, so that the link made has exactly
#	those bytes.

proc ::TARN::ReadLinkEntry {path} {
    set fd [open $path r]
    try {
	fconfigure $fd -translation binary
	encoding convertfrom [encoding system] [read $fd]
    } finally {
	close $fd
    }
}

# ::TARN::MakeLink --
#
#	Makes the symbolic link dest with the target as given.  Tcl's own
#	`file link` makes a link only to something that exists, judged from
#	the working directory: from the link's directory that is the link's
#	own view of a relative target.  A link to what is not there (yet)
#	is made by ln.  Neither replaces nor follows anything at dest.
#
# Results:
#	None.  Raises when the link cannot be made, with a POSIX error code:
#	when ln fails, that of creating a file there instead (the same
#	directory entry, so the same reason), which is then removed.

proc ::TARN::MakeLink {dest target} {
    if {![string match ~* $target] && ![catch {pwd} here]} {
	if {![catch {cd [file dirname $dest]}]} {
	    set made [expr {![catch {file link -symbolic $dest $target}]}]
	    cd $here
	    if {$made} {
		return
	    }
	}
    }
    if {![catch {exec ln -s -T -- $target $dest} message]} {
	return
    }
    if {[catch {open $dest {WRONLY CREAT EXCL}} fd options]} {
	return -options $options $fd
    }
    close $fd
    file delete -- $dest
    return -code error $message
}

# ::TARN::SetEntryTime --
#
#	Gives a copied file the modification time of its archive entry.  A
#	file system that keeps no times leaves the copy's.

proc ::TARN::SetEntryTime {dest path} {
    catch {file mtime $dest [file mtime $path]}
}

# ::TARN::SetInstalledTimes --
#
#	The end of the copy: gives the links installed their entries' times
#	(on the links themselves: Tcl only sets the time of what a link
#	points to, so touch -h does it where the system has one that can;
#	elsewhere links keep the time they were made), then the directories
#	this run made their modes and times, children before their parents.
#	A directory whose mode or time cannot be set is reported as
#	":ERROR".

proc ::TARN::SetInstalledTimes {} {
    variable linkTimes
    variable directoryTimes
    foreach mtime [array names linkTimes] {
	set paths $linkTimes($mtime)
	for {set i 0} {$i < [llength $paths]} {incr i 100} {
	    catch {exec touch -h -m -d @$mtime -- {*}[lrange $paths $i $i+99]}
	}
    }
    array unset linkTimes
    if {[llength [info commands ::zvfs::mkdir]]} {
	# One system call for each mode and time, on the paths as they stand
	# (Tcl's commands would bring each to its normal form first).
	set items {}
	foreach item [lreverse $directoryTimes] {
	    lappend items {*}$item
	}
	set directoryTimes {}
	foreach failure [zvfs::mkdir -settimes $items] {
	    lassign $failure dir message code
	    output ":ERROR [list [Msg cannotSetDir $dir [Reason $message $code]]]"
	}
	return
    }
    foreach item [lreverse $directoryTimes] {
	lassign $item dir mode mtime
	if {[catch {
	    file attributes $dir -permissions [format 0%o $mode]
	    file mtime $dir $mtime
	} message options]} {
	    output ":ERROR [list [Msg cannotSetDir $dir \
		[Reason $message [dict get $options -errorcode]]]]"
	}
    }
    set directoryTimes {}
}
