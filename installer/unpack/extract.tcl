# extract.tcl --
#
#	The unpacker's fast copy, the default: the plain files of several
#	groups are copied by one call of zvfs::install, which inflates the
#	entries that follow on worker threads while the current one is
#	written, and does each file's steps natively, in the order and with the lines of the
#	chunked copy (unpack, unpackfile): ":FILE", the pause point, the file
#	method, the new file beside the destination (":PARTIAL"), ":PERCENT"
#	before the first and after each chunk of at most 50000 bytes with a
#	pause point each, the permissions, the entry's time, the new file put
#	in place of the destination and the log line.  A file whose data fails
#	its check is removed before it is ever put in place.
#
#	The script keeps what needs it (InstallStep): writing the lines, which
#	arrive a batch at a time (at least every 50000 bytes, and before
#	anything else happens); the pause itself and a stop; the file methods
#	that keep an existing file (asked only when a file stands there);
#	links, directories and names that are no file of the installer
#	(InstallFile); the messages of failures.
#
#	QUARRION_NATIVE_COPY set to a false value in the environment selects
#	the chunked copy through channels instead (bench/speed.sh measures
#	either).

# ::TARN::NativeCopy --
#
# Results:
#	1 when groups are copied by zvfs::install, else 0.

proc ::TARN::NativeCopy {} {
    global env
    if {![llength [info commands ::zvfs::install]]} {
	return 0
    }
    expr {![info exists env(QUARRION_NATIVE_COPY)] ||
	![string is false -strict $env(QUARRION_NATIVE_COPY)]}
}

namespace eval ::TARN {
    # About how many files InstallFiles hands to one call of InstallGroups.
    variable batchFiles 500
}

# ::TARN::InstallGroups --
#
#	Copies several groups, each with a file method, in one call of
#	zvfs::install, with the lines and steps of InstallGroup for each in
#	turn: the start of each group is an item of its own, at which
#	InstallStep writes ":GROUP" and makes its directory ready
#	(PrepareGroupDir); no file of a group is written, not even ahead,
#	before that.  A group whose directory cannot be used is reported
#	once and its files are left out.
#
# Arguments:
#	batch	the groups, in order (files($group) lists their files; the
#		lists are unset).

proc ::TARN::InstallGroups {batch} {
    global conf info files FileGroupInfo
    if {![llength $batch]} {
	return
    }
    set items {}
    set starts {}
    set ask 0
    foreach group $batch {
	dict set starts [expr {[llength $items] / 3}] $group
	lappend items "" "" ""
	if {$FileGroupInfo($group,filemethod) in {
		"Never overwrite files" "Update files with more recent dates"
		"Update files with a newer version"}} {
	    set ask 1
	}
	# The same directory PrepareGroupDir makes ready; when it cannot be
	# found, PrepareGroupDir fails the same way and the group is left out.
	if {![info exists files($group)] ||
		[catch {SubstDir $FileGroupInfo($group,destdir)} dir]} {
	    unset -nocomplain files($group)
	    continue
	}
	foreach file $files($group) {
	    set path [EntryName $file]
	    lappend items $path [DestPath $dir $path] [FilePermissions $group $file]
	}
	unset files($group)
    }
    set pause [expr {[info exists conf(pause)] ? $conf(pause) : ""}]
    set conf(installStarts) $starts
    set conf(installItems) $items
    unset items
    try {
	# Files of a group whose directory is not made yet are written ahead
	# in the install directory, which exists by now, and moved to their
	# directory in turn.
	zvfs::install -command ::TARN::InstallStep -pause $pause -ask $ask \
	    -archive $conf(archive) -aside $info(InstallDir) $conf(installItems)
    } finally {
	unset -nocomplain conf(installDir) conf(installItems) conf(installStarts) \
	    conf(partial)
    }
}

# ::TARN::DestPath --
#
# Results:
#	Where an entry goes in dir: `file join $dir [file tail $path]`, made
#	as plain text when the name needs no "./" before it, so that no
#	lookup on the disk is tied to the value (a path joined to a directory
#	has its directory brought to normal form, each level of it looked up,
#	when its text is needed).

proc ::TARN::DestPath {dir path} {
    set tail [file tail $path]
    if {[string match ~* $tail]} {
	return [file join $dir $tail]
    }
    return [string trimright $dir /]/$tail
}

# ::TARN::InstallStep --
#
#	The callback of zvfs::install for InstallGroups: adds the log
#	lines (LogLines) and writes the protocol lines, keeps conf(partial)
#	on the new file being written (the exit sequence deletes it), then
#	handles the event.
#
# Arguments:
#	event		lines (nothing more), pause (the pause point: the
#			marker is there), group (a group of InstallGroups
#			starts: its directory is made ready), keep (a file
#			stands at the
#			destination), entry (the script installs the item) or
#			error (the item failed; args: message and error code).
#	index		the item's place in conf(installItems), in threes.
#	lines		protocol lines to write.
#	logged		install.log lines among them.
#	partial		the new file being written, or empty.
# Results:
#	For keep: 1 when the file method left the file in place, else 0.
#	For group: 1 when the group's files follow, 2 when they follow into
#	a directory made just now, 0 when its directory cannot be used.

proc ::TARN::InstallStep {event index lines logged partial args} {
    global conf info FileGroupInfo
    if {$partial ne ""} {
	set conf(partial) [list {} {} $partial]
    } else {
	unset -nocomplain conf(partial)
    }
    if {[llength $logged]} {
	LogLines $logged
    }
    if {$event eq "group"} {
	# The lines so far, ":GROUP" and the folder's lines go out together.
	set conf(heldLines) $lines
    } elseif {[llength $lines]} {
	OutputLines $lines
    }
    set at [expr {3 * $index}]
    switch -exact -- $event {
	pause {
	    PauseCheck
	}
	group {
	    try {
		set group [dict get $conf(installStarts) $index]
		set info(groupBeingInstalled) $group
		output ":GROUP [list $group]"
		if {[catch {PrepareGroupDir $group} dir]} {
		    output ":ERROR [list $dir]"
		    return 0
		}
		set conf(installDir) $dir
		# 2: made just now, so nothing stands in it to ask about.
		return [expr {$::TARN::groupDirNew ? 2 : 1}]
	    } finally {
		set held $conf(heldLines)
		unset conf(heldLines)
		if {[llength $held]} {
		    OutputLines $held
		}
	    }
	}
	keep {
	    lassign [lrange $conf(installItems) $at $at+2] path dest
	    set method $FileGroupInfo($info(groupBeingInstalled),filemethod)
	    if {[LeavesInPlace $method $path $dest]} {
		KeptVersion $dest
		IncrProgress [file size $path]
		output ":KEEP [list $dest]"
		return 1
	    }
	    return 0
	}
	entry {
	    lassign [lrange $conf(installItems) $at $at+2] path dest permissions
	    if {[catch {InstallFile $path $conf(installDir) $permissions} message]} {
		output ":ERROR [list $message]"
	    }
	}
	error {
	    set dest [lindex $conf(installItems) $at+1]
	    lassign $args message code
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

# ::TARN::OutputLines --
#
#	Writes protocol lines through output, as one text (one flush).

proc ::TARN::OutputLines {lines} {
    output [join $lines \n]
}
