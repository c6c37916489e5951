# extract.tcl --
#
#	The unpacker's fast copy: the files of a group are copied by the
#	archive file system's extraction (zvfs::extract), which inflates the
#	entries that follow on worker threads while the current one is
#	written.  The script still decides everything about each file, in the
#	order and with the lines of the chunked copy (unpack, unpackfile):
#	":FILE", the pause point, the file method, the new file beside the
#	destination (OpenFresh, ":PARTIAL"), ":PERCENT" before the first and
#	after each chunk of at most 50000 bytes with a pause point each, the
#	permissions, the entry's time, PutInPlace and the log; links and
#	directories are installed by the script itself (InstallFile).  The extraction only moves the
#	bytes, and a file whose data fails its check is removed before the
#	script ever puts it in place.
#
#	The chunked copy through channels stays the default: on the machines
#	measured so far the per-file work around each call costs more than the
#	threads gain.  QUARRION_NATIVE_COPY set to a true value in the
#	environment selects this copy (bench/speed.sh measures either).

# ::TARN::NativeCopy --
#
# Results:
#	1 when groups are copied by zvfs::extract, else 0.

proc ::TARN::NativeCopy {} {
    global env
    if {![llength [info commands ::zvfs::extract]]} {
	return 0
    }
    expr {[info exists env(QUARRION_NATIVE_COPY)] &&
	[string is true -strict $env(QUARRION_NATIVE_COPY)]}
}

# ::TARN::InstallGroupFiles --
#
#	Copies the files of a group into dir as InstallFiles does file by
#	file (InstallFile): each is reported, copied unless its file method
#	leaves it in place, given its permissions and logged; a file that
#	cannot be installed is reported as ":ERROR" and the copy goes on.
#
# Arguments:
#	group		the group (files($group) lists its files).
#	dir		its destination directory, ready.

proc ::TARN::InstallGroupFiles {group dir} {
    global files
    set pairs {}
    set items {}
    foreach file $files($group) {
	set permissions [FilePermissions $group $file]
	set path [EntryName $file]
	if {[lindex [EntryKind $path] 0] ne "file"} {
	    # Links and directories are made by the script, in their place.
	    ExtractFiles $pairs $items
	    set pairs {}
	    set items {}
	    if {[catch {InstallFile $path $dir $permissions} message]} {
		output ":ERROR [list $message]"
	    }
	    continue
	}
	set dest [file join $dir [file tail $path]]
	lappend pairs $path $dest
	lappend items [list $path $dest $permissions]
    }
    ExtractFiles $pairs $items
}

# ::TARN::ExtractFiles --
#
#	Copies files by zvfs::extract (ExtractStep does the script's part).
#
# Arguments:
#	pairs	entry names and destinations, flat.
#	items	for each file: entry name, destination, permissions.

proc ::TARN::ExtractFiles {pairs items} {
    global conf
    if {![llength $pairs]} {
	return
    }
    set conf(extractItems) $items
    try {
	zvfs::extract -command ::TARN::ExtractStep $pairs
    } finally {
	unset -nocomplain conf(extractItems)
    }
}

# ::TARN::ExtractStep --
#
#	The callback of zvfs::extract for InstallGroupFiles.
#
# Arguments:
#	event		begin, progress, done or error.
#	index		the file's place in conf(extractItems).
#	args		the event's values: progress: the bytes just written;
#			done: the file written; error: message and error code.
# Results:
#	For begin: "skip", or the new file to write the data into.

proc ::TARN::ExtractStep {event index args} {
    global conf info
    switch -exact -- $event {
	progress {
	    PauseCheck
	    IncrProgress [lindex $args 0]
	    return
	}
	begin {
	    lassign [lindex $conf(extractItems) $index] path dest
	    output ":FILE [list [file tail $path]]"
	    if {[catch {ExtractBegin $path $dest} result]} {
		output ":ERROR [list $result]"
		return skip
	    }
	    return $result
	}
	done {
	    lassign [lindex $conf(extractItems) $index] path dest permissions
	    set fresh [lindex $args 0]
	    unset -nocomplain conf(partial)
	    if {[catch {
		if {$permissions ne ""} {
		    SetPermissions $fresh $permissions
		}
		SetEntryTime $fresh $path
		PutInPlace $fresh $dest
	    } message options]} {
		catch {file delete -- $fresh}
		output ":ERROR [list [Msg cannotInstall $dest \
		    [Reason $message [dict get $options -errorcode]]]]"
		return
	    }
	    LogFile $dest
	}
	error {
	    lassign [lindex $conf(extractItems) $index] path dest
	    lassign $args message code
	    unset -nocomplain conf(partial)
	    if {[lrange $code 0 1] eq {ZVFS DAMAGED}} {
		set reason [Msg damagedData]
	    } else {
		set reason [Reason $message $code]
	    }
	    output ":ERROR [list [Msg cannotInstall $dest $reason]]"
	}
    }
    return
}

# ::TARN::ExtractBegin --
#
#	What unpack does before the first chunk: the pause point, the file
#	method (a file left in place is reported as ":KEEP" with its kept
#	version and counted as processed), and the new file beside the
#	destination, announced by ":PARTIAL" and deleted by the exit
#	sequence if the run stops before it is complete.
#
# Results:
#	"skip" or the new file.  Raises with a message for the user.

proc ::TARN::ExtractBegin {path dest} {
    global conf info FileGroupInfo
    if {![IsPayloadEntry $path]} {
	error [Msg notInInstaller $dest]
    }
    PauseCheck
    set method $FileGroupInfo($info(groupBeingInstalled),filemethod)
    if {[LeavesInPlace $method $path $dest]} {
	KeptVersion $dest
	IncrProgress [file size $path]
	output ":KEEP [list $dest]"
	return skip
    }
    if {[catch {OpenFresh $dest 0o644} result options]} {
	error [Msg cannotInstall $dest [Reason $result [dict get $options -errorcode]]]
    }
    lassign $result out fresh
    close $out
    # The exit sequence's DiscardPartialFile deletes it.
    set conf(partial) [list {} {} $fresh]
    output ":PARTIAL [list $fresh]"
    return $fresh
}
