# log.tcl --
#
#	The install log (install.log in the install directory, one line per
#	created item: ":FILE path", ":DIR path", ":REGISTRY key", each path a
#	list element, after a header that names the log and the product), the
#	install record ".tarn" (one "Ver name version" line per installed
#	file) and the finished marker ".done" that lets a later sweep remove a
#	private temporary directory.  Each process gathers its log lines in
#	conf(LOG) and adds them once, when it ends.  Neither file is ever
#	written through a link: each is written whole under a new name and
#	put in place; and a log or record that someone else can have written
#	is never continued or believed.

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
#	Adds conf(LOG) to install.log in info(InstallDir) (AppendInstallLog).
#	conf(LOG) is not emptied.

proc ::TARN::CreateInstallLog {} {
    global conf
    if {[info exists conf(LOG)]} {
	AppendInstallLog $conf(LOG)
    } else {
	AppendInstallLog {}
    }
}

# ::TARN::ProductId --
#
# Results:
#	What names this product in its install log, the same for every
#	release: info(ProductId) when set, else info(AppName) less a trailing
#	blank and info(Version).

proc ::TARN::ProductId {} {
    global info
    if {[info exists info(ProductId)] && $info(ProductId) ne ""} {
	return $info(ProductId)
    }
    set name ""
    if {[info exists info(AppName)]} {
	set name $info(AppName)
    }
    if {[info exists info(Version)] && $info(Version) ne ""} {
	set suffix " $info(Version)"
	if {[string length $name] > [string length $suffix] &&
		[string range $name end-[expr {[string length $suffix] - 1}] end] eq $suffix} {
	    set name [string range $name 0 end-[string length $suffix]]
	}
    }
    return $name
}

# ::TARN::LogHeader --
#
# Results:
#	The first lines of a new install log: ":FILE" with the log's own
#	path, then ":PRODUCT" with ProductId, each ended by a newline.

proc ::TARN::LogHeader {path} {
    return ":FILE [list $path]\n:PRODUCT [list [ProductId]]\n"
}

# ::TARN::InspectLog --
#
#	Looks at what stands at the path of an install log.  A log is this
#	product's ("ours") when nobody but root and this user can have
#	written it (IsTrustedFile) and its first lines are those LogHeader
#	writes for this path and product; an installation of this product
#	then goes on with it (an upgrade, or a later process of the same
#	installation).  Anything else there is "foreign": planted, another
#	product's, or written before logs named their product.
#
# Arguments:
#	path	the install log's path.
#	whole	1 (the default) to read the whole log, 0 to read only as
#		much as the decision needs (text is then empty).
# Results:
#	{state text}: state is "missing", "ours" (text is the log, ending
#	with a newline), "foreign" or "directory".

proc ::TARN::InspectLog {path {whole 1}} {
    if {[catch {file lstat $path stat}]} {
	return {missing {}}
    }
    if {$stat(type) eq "directory"} {
	return {directory {}}
    }
    set header [LogHeader $path]
    if {![IsTrustedFile $path] || [catch {
	set fd [open $path r]
	fconfigure $fd -encoding utf-8
	if {$whole} {
	    set text [read $fd]
	} else {
	    set text [read $fd [string length $header]]
	}
	close $fd
    }]} {
	catch {close $fd}
	return {foreign {}}
    }
    if {![string equal -length [string length $header] $header $text]} {
	return {foreign {}}
    }
    if {!$whole} {
	return {ours {}}
    }
    if {[string index $text end] ne "\n"} {
	append text \n
    }
    list ours $text
}

# ::TARN::SetAsideLog --
#
#	Moves a foreign install log out of the way, so that it is neither
#	continued nor lost: a file is renamed install.log.1 (or the first
#	free number); a symbolic link is deleted (its target is untouched).
#
# Results:
#	None.  Raises when it cannot be moved.

proc ::TARN::SetAsideLog {path} {
    file lstat $path stat
    if {$stat(type) eq "link"} {
	file delete -- $path
	return
    }
    for {set n 1} {$n < 1000} {incr n} {
	if {[catch {file link -hard $path.$n $path} message options]} {
	    if {[lindex [dict get $options -errorcode] 1] eq "EEXIST"} {
		continue
	    }
	    return -options $options $message
	}
	file delete -- $path
	return
    }
    return -code error "cannot set aside \"$path\": every name is taken"
}

# ::TARN::AppendInstallLog --
#
#	Adds log lines to install.log in info(InstallDir).  The log is
#	rewritten whole under a new name and put in place (WriteFileSafely):
#	a link standing at its path is replaced, never written through.  A
#	log of this product (InspectLog) is continued; a foreign one is set
#	aside (SetAsideLog) and a new one begun, except when there are no
#	lines to add, when it is left alone.  A new log begins with
#	LogHeader.  Written in UTF-8.
#
# Arguments:
#	lines	the log lines, a list.
# Results:
#	None.  When the install directory does not exist nothing happens.
#	Raises when the log cannot be written.

proc ::TARN::AppendInstallLog {lines} {
    set text ""
    foreach line $lines {
	append text $line \n
    }
    AppendInstallLogText $text
}

# ::TARN::AppendInstallLogText --
#
#	AppendInstallLog for log lines already joined: text is the lines,
#	each ended by a newline (empty for none).

proc ::TARN::AppendInstallLogText {lines} {
    AppendInstallLogWith [expr {$lines eq ""}] [list ::TARN::PutText $lines]
}

# ::TARN::PutText --
#
#	Writes a text to a channel as it stands.

proc ::TARN::PutText {text fd} {
    puts -nonewline $fd $text
}

# ::TARN::AppendInstallLogWith --
#
#	AppendInstallLog for log lines that a command writes: the command,
#	called with the channel (UTF-8) as its last argument, writes the
#	lines, each ended by a newline, so that they need not be held as one
#	text.  The log continued is copied into the new file piece by piece
#	(WriteLogText), never held whole.
#
# Arguments:
#	empty	1 when the command writes no line, else 0.
#	command	the command prefix.

proc ::TARN::AppendInstallLogWith {empty command} {
    global info
    if {![info exists info(InstallDir)] || $info(InstallDir) eq "" ||
	    ![file isdirectory $info(InstallDir)]} {
	return
    }
    set path [file join $info(InstallDir) install.log]
    set state [lindex [InspectLog $path 0] 0]
    switch -exact -- $state {
	ours {
	    if {$empty} {
		return
	    }
	}
	foreign {
	    if {$empty} {
		return
	    }
	    SetAsideLog $path
	}
	directory {
	    return -code error -errorcode {POSIX EISDIR {is a directory}} \
		"cannot write the install log \"$path\": it is a directory"
	}
    }
    WriteFileWith $path ::TARN::WriteLogText utf-8 0o644 [expr {$state eq "ours"}] \
	$path $command
}

# ::TARN::WriteLogText --
#
#	Writes an install log to a channel: the log at path as InspectLog
#	reads it (ended by a newline), when it is continued, else a new
#	log's header (LogHeader); then the lines, which command writes
#	(AppendInstallLogWith).

proc ::TARN::WriteLogText {fd continued path command} {
    if {$continued} {
	set in [open $path r]
	try {
	    fconfigure $in -encoding utf-8
	    set last \n
	    while {![eof $in]} {
		set piece [read $in 1048576]
		if {$piece ne ""} {
		    puts -nonewline $fd $piece
		    set last [string index $piece end]
		}
	    }
	} finally {
	    close $in
	}
	if {$last ne "\n"} {
	    puts $fd ""
	}
    } else {
	puts -nonewline $fd [LogHeader $path]
    }
    {*}$command $fd
}

# ::TARN::OpenInfo --
#
#	Opens the install record .tarn in info(InstallDir) for reading, when
#	nobody but root and this user can have written it (IsTrustedFile),
#	and lists it in the log (whoever reads it makes it part of the
#	install).  The record is written with StoreInfo.
#
# Arguments:
#	mode	"r", the default; any other mode gives -1.
# Results:
#	The channel (also kept in conf(infoFp)); -1 when it cannot be
#	opened; empty when info(UseVersions) is false.

proc ::TARN::OpenInfo {{mode r}} {
    global conf info
    if {![IsTrue info(UseVersions)]} {
	return ""
    }
    set path [file join $info(InstallDir) .tarn]
    if {$mode ne "r" || ![IsTrustedFile $path] || [catch {open $path r} fd]} {
	return -1
    }
    fconfigure $fd -encoding utf-8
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

namespace eval ::TARN {
    # A command that gives more names for the install record, each with
    # the running installation's version unless the array versions has
    # it: the installer keeps the names of the files it installed in a
    # smaller form than the array (see CopiedNames).  Empty for none.
    if {![info exists ::TARN::recordNames]} {
	variable recordNames {}
    }
}

# ::TARN::RecordText --
#
# Results:
#	The text of the install record of the global array versions and of
#	the names recordNames gives: one line "Ver name version" per name,
#	the name a list element, the version unquoted, in no particular
#	order (WriteRecord writes the same lines to a channel).

proc ::TARN::RecordText {} {
    global versions info
    variable recordNames
    set text ""
    foreach name [array names versions] {
	append text "Ver [list $name] $versions($name)\n"
    }
    if {$recordNames ne ""} {
	foreach name [{*}$recordNames] {
	    if {![info exists versions($name)]} {
		append text "Ver [list $name] $info(Version)\n"
	    }
	}
    }
    return $text
}

# ::TARN::WriteRecord --
#
#	Writes RecordText's lines to a channel, line by line.
#
# Results:
#	The number of lines written.

proc ::TARN::WriteRecord {fd} {
    global versions info
    variable recordNames
    set count 0
    foreach name [array names versions] {
	puts $fd "Ver [list $name] $versions($name)"
	incr count
    }
    if {$recordNames ne ""} {
	foreach name [{*}$recordNames] {
	    if {![info exists versions($name)]} {
		puts $fd "Ver [list $name] $info(Version)"
		incr count
	    }
	}
    }
    return $count
}

# ::TARN::ParseRecord --
#
#	Reads the text of an install record: lines that read as lists whose
#	first word is Ver give a name (word 1) and a version (word 2); other
#	lines are skipped.
#
# Results:
#	A flat list of names and versions, in the order of the lines.  Never
#	raises.

proc ::TARN::ParseRecord {text} {
    set pairs {}
    foreach line [split $text \n] {
	if {![catch {lindex $line 0} command] && $command eq "Ver"} {
	    lappend pairs [lindex $line 1] [lindex $line 2]
	}
    }
    return $pairs
}

# ::TARN::StoreInfo --
#
#	Writes the global array versions to .tarn (WriteRecord), replacing the
#	file without writing through a link there (WriteFileWith), and
#	lists it in the log.
#
# Results:
#	None.  Raises when the record cannot be written and there is an entry
#	to write.

proc ::TARN::StoreInfo {} {
    global info versions
    variable recordNames
    if {![IsTrue info(UseVersions)]} {
	return
    }
    set path [file join $info(InstallDir) .tarn]
    if {[catch {WriteFileWith $path ::TARN::WriteRecord} message options]} {
	if {[array size versions] || ($recordNames ne "" && [llength [{*}$recordNames]])} {
	    return -code error -errorcode [dict get $options -errorcode] \
		[Msg cannotWrite $path [Reason $message [dict get $options -errorcode]]]
	}
	return
    }
    LogFile $path
}

# ::TARN::ReadInfo --
#
#	Loads .tarn into the global array versions (ParseRecord).  Nothing
#	when there is no record or it is not to be trusted (OpenInfo).

proc ::TARN::ReadInfo {} {
    global info versions
    if {![IsTrue info(UseVersions)]} {
	return
    }
    set fd [OpenInfo r]
    if {$fd eq "-1"} {
	return
    }
    if {![catch {read $fd} text]} {
	array set versions [ParseRecord $text]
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
