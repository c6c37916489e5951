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
