# files.tcl --
#
#	The private temporary directory, the write test, directory creation
#	with logging, permissions, the cooperative pause point and adding
#	files to an archive.

# ::TARN::DirIsWritable --
#
#	Tests a directory by creating a probe file in it, "tarntmpfile.tmp",
#	and deleting it again.  The probe is created exclusively: an existing
#	file or symbolic link of that name is neither followed nor truncated;
#	another probe name is tried instead.
#
# Results:
#	1 or 0; never raises.

proc ::TARN::DirIsWritable {dir} {
    set name tarntmpfile.tmp
    for {set n 1} {$n <= 20} {incr n} {
	set probe [file join $dir $name]
	if {![catch {open $probe {WRONLY CREAT EXCL}} fd]} {
	    catch {close $fd}
	    catch {file delete -- $probe}
	    return 1
	}
	if {[lindex $::errorCode 0] ne "POSIX" || [lindex $::errorCode 1] ne "EEXIST"} {
	    return 0
	}
	set name tarntmpfile[pid]-$n.tmp
    }
    return 0
}

# ::TARN::MakePrivateDir --
#
#	Creates a new directory of mode 0700 in parent, named "TARN" followed
#	by the time in seconds and the process id.  mkdir(2) fails on any
#	existing name, a symbolic link included, so a directory planted by
#	someone else is never used; a clash takes another name with the same
#	prefix.
#
# Results:
#	The new directory's path.  Raises when none can be created.

proc ::TARN::MakePrivateDir {parent} {
    global tcl_platform
    set base TARN[clock seconds][pid]
    set path [file join $parent $base]
    for {set n 1} {$n <= 100} {incr n} {
	if {$tcl_platform(platform) ne "unix"} {
	    if {![file exists $path]} {
		file mkdir $path
		return $path
	    }
	} elseif {[catch {file lstat $path stat}]} {
	    if {![catch {exec mkdir -m 0700 -- $path 2>@1} message]} {
		return $path
	    }
	    if {[catch {file lstat $path stat}]} {
		return -code error "cannot create a temporary directory in\
			\"$parent\": $message"
	    }
	}
	set path [file join $parent $base-$n]
    }
    return -code error "cannot create a temporary directory in \"$parent\":\
	    every name is taken"
}

# ::TARN::TmpDir --
#
#	The process's private temporary directory, created on first use in
#	the first writable of $TEMP, $TMP, /usr/tmp, /tmp and /var/tmp, and
#	kept in conf(tmp).  A preset conf(tmp) (the unpacker's) is used as is.
#
# Arguments:
#	file	optional file name.
# Results:
#	The directory, or the named file in it (which is not created).
#	Raises when no candidate is writable.

proc ::TARN::TmpDir {{file ""}} {
    global conf env tcl_platform
    if {![info exists conf(tmp)]} {
	set candidates {}
	foreach var {TEMP TMP} {
	    if {[info exists env($var)]} {
		lappend candidates $env($var)
	    }
	}
	if {$tcl_platform(platform) eq "windows"} {
	    catch {lappend candidates [::quarrion::getSpecialDir INTERNET_CACHE]}
	} else {
	    lappend candidates /usr/tmp /tmp /var/tmp
	}
	foreach dir $candidates {
	    if {$dir ne "" && [DirIsWritable $dir]} {
		set conf(tmp) [MakePrivateDir $dir]
		break
	    }
	}
	if {![info exists conf(tmp)]} {
	    return -code error "no writable temporary directory among:\
		    [join $candidates {, }]"
	}
    }
    if {$file eq ""} {
	return $conf(tmp)
    }
    file join $conf(tmp) $file
}

# From here on every runtime operation that needs a temporary directory
# (copying an archive entry out, loading a library out of the archive)
# uses the installer's private one.
namespace eval ::quarrion {}
proc ::quarrion::getTemp {} {
    ::TARN::TmpDir
}

# ::TARN::Uid --
#
# Results:
#	The user id this process acts as, asked once of id(1), else the
#	owner of the private temporary directory (which this user made); -1
#	when it cannot be learnt, which matches no owner.

proc ::TARN::Uid {} {
    global conf
    if {![info exists conf(uid)]} {
	if {[catch {exec id -u} uid] || ![string is integer -strict $uid]} {
	    set uid -1
	    if {[info exists conf(tmp)] && ![catch {file lstat $conf(tmp) stat}]} {
		set uid $stat(uid)
	    }
	}
	set conf(uid) $uid
    }
    return $conf(uid)
}

# ::TARN::OwnedByUs --
#
# Results:
#	1 when a uid (of file lstat) is root's or this process's user's.

proc ::TARN::OwnedByUs {uid} {
    expr {$uid == 0 || $uid == [Uid]}
}

# ::TARN::IsTrustedDir, ::TARN::IsTrustedFile --
#
#	Whether nobody but root and this process's user can have written a
#	path.  A directory: a real directory (not a link) owned by either
#	that others cannot write, unless it is sticky (then they cannot
#	replace what we own in it).  A file: a regular file with one name,
#	owned by either, that others cannot write, in such a directory.
#	Group write is allowed: users' private groups are common.
#
# Results:
#	1 or 0; never raises.

proc ::TARN::IsTrustedDir {dir} {
    if {[catch {file lstat $dir stat}] || $stat(type) ne "directory"} {
	return 0
    }
    expr {[OwnedByUs $stat(uid)] &&
	(($stat(mode) & 0o002) == 0 || ($stat(mode) & 0o1000) != 0)}
}

proc ::TARN::IsTrustedFile {path} {
    if {[catch {file lstat $path stat}] || $stat(type) ne "file"} {
	return 0
    }
    expr {$stat(nlink) == 1 && [OwnedByUs $stat(uid)] &&
	($stat(mode) & 0o002) == 0 && [IsTrustedDir [file dirname $path]]}
}

# ::TARN::OpenFresh --
#
#	Creates a new file under an unused, unpredictable name beside path
#	("." + the name + ".new" + digits), opened exclusively: nothing that
#	already stands there, a symbolic link included, is opened or
#	followed.
#
# Arguments:
#	path		the file the new one is to replace.
#	permissions	the new file's permissions (less the umask).
# Results:
#	{channel name}, the channel open for writing.  Raises when no file
#	can be created there.

proc ::TARN::OpenFresh {path {permissions 0o644}} {
    set dir [file dirname $path]
    set tail [file tail $path]
    if {[string match ./* $tail]} {
	set tail [string range $tail 2 end]
    }
    # Room for the added characters within the longest name (255 bytes).
    while {[string length [encoding convertto utf-8 $tail]] > 200} {
	set tail [string range $tail 0 end-1]
    }
    for {set n 0} {$n < 100} {incr n} {
	set fresh [file join $dir .$tail.new[pid][expr {int(rand() * 1e9)}]]
	if {![catch {open $fresh {WRONLY CREAT EXCL} $permissions} fd options]} {
	    return [list $fd $fresh]
	}
	if {[lindex [dict get $options -errorcode] 1] ne "EEXIST"} {
	    return -options $options $fd
	}
    }
    return -code error -errorcode {POSIX EEXIST {file already exists}} \
	"cannot create a new file beside \"$path\""
}

# ::TARN::PutInPlace --
#
#	Gives a new file (from OpenFresh, closed) the name path, replacing
#	what stands there, a symbolic link itself and never what it points
#	to.  The new name is made as a hard link, which the system never
#	makes through an existing name; what stood there is deleted first
#	(files and links; a directory is an error).  Where hard links cannot
#	be made, the file is renamed instead.
#
# Results:
#	None; the fresh name is gone.  Raises, leaving the fresh file, when
#	the name cannot be taken.

proc ::TARN::PutInPlace {fresh path} {
    for {set n 0} {$n < 20} {incr n} {
	if {![catch {file link -hard $path $fresh} message options]} {
	    file delete -- $fresh
	    return
	}
	set code [dict get $options -errorcode]
	if {![catch {file lstat $path stat}]} {
	    if {$stat(type) eq "directory"} {
		return -code error -errorcode {POSIX EISDIR {is a directory}} \
		    "cannot replace the directory \"$path\" with a file"
	    }
	    file delete -- $path
	    continue
	}
	if {[lindex $code 1] eq "EEXIST"} {
	    continue
	}
	if {[lindex $code 1] eq "ENOENT"} {
	    return -options $options $message
	}
	# No hard links on this file system (nor symbolic ones, then).
	file rename -- $fresh $path
	return
    }
    return -code error -errorcode {POSIX EEXIST {file already exists}} \
	"cannot take the name \"$path\": something keeps appearing there"
}

# ::TARN::WriteFileSafely --
#
#	Writes a whole file as a new file put in place of path (OpenFresh,
#	PutInPlace), so that a link standing at path is replaced, not
#	written through.
#
# Arguments:
#	path		the file.
#	data		its content.
#	encoding	"binary" or a character encoding; lines end in LF.
#	permissions	the file's permissions (less the umask).
# Results:
#	None.  Raises when it cannot be written; nothing is left then.

proc ::TARN::WriteFileSafely {path data {encoding utf-8} {permissions 0o644}} {
    WriteFileWith $path [list puts -nonewline] $encoding $permissions $data
}

# ::TARN::WriteFileWith --
#
#	WriteFileSafely for a content written in pieces, so that no text of
#	the whole file is built: the command, called with the channel (and
#	then args) appended, writes the content.
#
# Arguments:
#	path		the file.
#	command		a command prefix that writes the content.
#	encoding	"binary" or a character encoding; lines end in LF.
#	permissions	the file's permissions (less the umask).
#	args		arguments for the command after the channel.
# Results:
#	None.  Raises when it cannot be written; nothing is left then.

proc ::TARN::WriteFileWith {path command {encoding utf-8} {permissions 0o644} args} {
    lassign [OpenFresh $path $permissions] fd fresh
    try {
	if {$encoding eq "binary"} {
	    fconfigure $fd -translation binary
	} else {
	    fconfigure $fd -encoding $encoding -translation lf
	}
	{*}$command $fd {*}$args
	set channel $fd
	unset fd
	close $channel
	PutInPlace $fresh $path
    } on error {message options} {
	if {[info exists fd]} {
	    catch {close $fd}
	}
	catch {file delete -- $fresh}
	return -options $options $message
    }
}

# ::TARN::CopyFileSafely --
#
#	Copies a file (from a place nobody else writes, such as the private
#	temporary directory) to path the way WriteFileSafely writes one, and
#	gives it the permissions before it takes its name.
#
# Arguments:
#	source		the file to copy.
#	path		the copy.
#	permissions	octal permissions, as SetPermissions takes them.
# Results:
#	None.  Raises when it cannot be copied; nothing is left then.

proc ::TARN::CopyFileSafely {source path {permissions 00644}} {
    set in [open $source r]
    try {
	lassign [OpenFresh $path 0o600] fd fresh
	fconfigure $in -translation binary
	fconfigure $fd -translation binary
	fcopy $in $fd
	set channel $fd
	unset fd
	close $channel
	SetPermissions $fresh $permissions
	PutInPlace $fresh $path
    } on error {message options} {
	if {[info exists fd]} {
	    catch {close $fd}
	}
	if {[info exists fresh]} {
	    catch {file delete -- $fresh}
	}
	return -options $options $message
    } finally {
	close $in
    }
}

# ::TARN::IsBelow --
#
# Results:
#	The components of path below top, a list, when path lies below top
#	(both absolute and lexically normal); otherwise empty.  Equal paths
#	give an empty list as well.

proc ::TARN::IsBelow {path top} {
    set top [string trimright $top /]/
    if {![string equal -length [string length $top] $top $path]} {
	return {}
    }
    lsearch -all -inline -not -exact [split [string range $path [string length $top] end] /] ""
}

# ::TARN::CheckDirsBelow --
#
#	Checks the directories from top down to dir before anything is
#	installed into dir: each level that exists must be a directory, or a
#	symbolic link to one owned by root or by this process's user (a link
#	that another user can have made would send the files elsewhere).
#	Levels that do not exist yet are left to CreateDirTree.  A dir not
#	below top is not checked.
#
# Arguments:
#	dir, top	the directory and the top it must stay within.
#	known		levels this process has checked or made already, as
#			a list of paths from the root down (element N has N
#			components; see CreateGroupDirTree): each level found
#			in its place is not looked at again.
# Results:
#	None.  Raises with a message for the user (Msg) otherwise.

proc ::TARN::CheckDirsBelow {dir top {known {}}} {
    set path [NormalPath $top]
    set depth [llength [file split $path]]
    foreach part [IsBelow [NormalPath $dir] $path] {
	set path [string trimright $path /]/$part
	if {[lindex $known $depth] eq $path} {
	    incr depth
	    continue
	}
	# Once a level differs, so do all below it.
	set known {}
	if {[catch {file lstat $path stat}]} {
	    return
	}
	if {$stat(type) eq "link"} {
	    if {![OwnedByUs $stat(uid)]} {
		return -code error -errorcode {TARN FOREIGNLINK} [Msg foreignLink $path]
	    }
	    if {![file isdirectory $path]} {
		return -code error -errorcode {TARN NOTDIR} [Msg notADirectory $path]
	    }
	} elseif {$stat(type) ne "directory"} {
	    return -code error -errorcode {TARN NOTDIR} [Msg notADirectory $path]
	}
    }
}

# ::TARN::NormalPath --
#
#	A path in lexical normal form: separators single, "." components
#	dropped, ".." taking away the component before it (never climbing
#	above the root), without trailing separator.  Nothing is looked up:
#	links are not resolved and "~" is an ordinary character.
#
# Results:
#	The normal form; a relative path stays relative ("" for none).

proc ::TARN::NormalPath {path} {
    set absolute [string match /* $path]
    set parts {}
    foreach part [split $path /] {
	switch -exact -- $part {
	    "" - . {}
	    .. {
		if {[llength $parts] && [lindex $parts end] ne ".."} {
		    set parts [lreplace $parts end end]
		} elseif {!$absolute} {
		    lappend parts ..
		}
	    }
	    default {
		lappend parts $part
	    }
	}
    }
    if {$absolute} {
	return /[join $parts /]
    }
    join $parts /
}

# ::TARN::IsDesktopEntry --
#
# Results:
#	1 when path is a regular file (not a link) whose first line other
#	than blanks and comments is "[Desktop Entry]": a desktop link, menu
#	entry or launcher; else 0.  Never raises.

proc ::TARN::IsDesktopEntry {path} {
    if {[catch {file lstat $path stat}] || $stat(type) ne "file" ||
	    [catch {open $path r} fd]} {
	return 0
    }
    set found 0
    catch {
	fconfigure $fd -encoding utf-8
	while {[gets $fd line] >= 0} {
	    set line [string trim $line]
	    if {$line eq "" || [string index $line 0] eq "#"} {
		continue
	    }
	    set found [expr {$line eq "\[Desktop Entry\]"}]
	    break
	}
    }
    close $fd
    return $found
}

# ::TARN::CreateDir --
#
#	Creates a directory, with any missing parents, when nothing exists at
#	that path, and logs it as ":DIR path" (InstallLog).  An existing path
#	is left alone and not logged; missing parents are not logged.
#
# Results:
#	None.  File-system errors propagate.

proc ::TARN::CreateDir {dir} {
    if {![catch {file lstat $dir stat}]} {
	return
    }
    file mkdir $dir
    InstallLog ":DIR [list $dir]"
}

# ::TARN::CreateDirTree --
#
#	CreateDir for every prefix of the path from the root down, so each
#	level that did not exist is created and logged on its own, outermost
#	first.

proc ::TARN::CreateDirTree {dir} {
    set path ""
    foreach part [file split $dir] {
	set path [file join $path $part]
	CreateDir $path
    }
}

# ::TARN::SetPermissions --
#
#	On Linux sets the permission bits from an octal string ("00755").  On
#	Windows a string of at most four characters gives the archive,
#	hidden, read-only and system flags; a longer one is ignored.
#
# Results:
#	None.  Errors propagate.

proc ::TARN::SetPermissions {file permissions} {
    global tcl_platform
    if {$tcl_platform(platform) eq "windows"} {
	if {[string length $permissions] > 4} {
	    return
	}
	set options {}
	foreach flag {-archive -hidden -readonly -system} \
		value [split [format %-4s $permissions] ""] {
	    if {$value eq "0" || $value eq "1"} {
		lappend options $flag $value
	    }
	}
	file attributes $file {*}$options
	return
    }
    if {![regexp {^[0-7]+$} $permissions]} {
	return -code error "bad permission string \"$permissions\""
    }
    file attributes $file -permissions [format 0%o [scan $permissions %o]]
}

# ::TARN::PauseCheck --
#
#	The cooperative pause point: while the pause marker exists, sleep in
#	steps of 500 ms without processing events; a stop marker seen
#	meanwhile runs the exit sequence.  A stop marker alone does nothing.
#
# Results:
#	None, once the pause marker is gone.

proc ::TARN::PauseCheck {} {
    global conf
    if {![info exists conf(pause)]} {
	return
    }
    while {[file exists $conf(pause)]} {
	if {[file exists $conf(stop)]} {
	    exit
	}
	after 500
    }
}

# ::TARN::AddToZip --
#
#	Adds files to an archive under their bare names at level 9,
#	replacing entries of the same name in their place.  The files are a
#	few scripts or a log: they are compressed on one thread, as more
#	would only take memory (each compression thread has its own buffers).
#
# Arguments:
#	zipFile		the archive.
#	args		the files.

proc ::TARN::AddToZip {zipFile args} {
    global env
    set saved [array get env QUARRION_THREADS]
    set env(QUARRION_THREADS) 1
    try {
	zip::zip -j -9 $zipFile {*}$args
    } finally {
	unset env(QUARRION_THREADS)
	array set env $saved
    }
}

# ::TARN::FilePermissions --
#
# Results:
#	The permissions the configuration gives a payload file of a group:
#	the file's own (FileInfo), else those of its group's files
#	(FileGroupInfo(group,filemode)), else empty (the file keeps the mode
#	it is created with).

proc ::TARN::FilePermissions {group file} {
    global FileInfo FileGroupInfo
    if {[info exists FileInfo($group,$file,p)]} {
	return $FileInfo($group,$file,p)
    }
    if {[info exists FileGroupInfo($group,filemode)]} {
	return $FileGroupInfo($group,filemode)
    }
    return ""
}
