# quarrionCmds.tcl --
#
#	The runtime command library, evaluated from the program's own archive
#	at every start.  It defines the ::quarrion namespace (finding the
#	program's own file, copying entries out of the archive, recognising and
#	building wrapped executables), replaces `load` so that shared libraries
#	stored in the archive can be loaded, and ends with the start-up code:
#	the archive moves from "/zvfs" to "/", scripts are read in cp1252, and
#	the init record decides which script runs.
#
#	The order of the definitions matters: the export rule exports what is
#	defined above it.

namespace eval ::quarrion {
    variable patchLevel 5.2
    variable progname ""
    variable mainScript ""
    variable encrypted 0
    variable wrapped 0
    variable scriptFile ""
}

# quarrion::reroot --
#
#	Moves the running program's archive from "/zvfs" to a new root and
#	moves every library path that points into "/zvfs" with it.  Usable
#	once: the procedure deletes itself.
#
# Arguments:
#	newroot		the new mount point, "/" by default
#
# Results:
#	Empty.  Fails with the interpreter's error when the mount fails or a
#	required library variable is missing.

proc ::quarrion::reroot {{newroot /}} {
    global auto_path tcl_library env tcl_libPath tcl_pkgPath tk_library auto_index

    set exe [getExec]
    zvfs::unmount [info nameofexecutable]
    zvfs::unmount $exe
    zvfs::mount $exe $newroot

    # "/zvfs" itself becomes the new root, "/zvfs/x" the new root joined
    # with x; every occurrence in a value moves, not only a leading one
    # (the values hold library paths, where "/zvfs/" only begins a path).
    # A "/zvfs" left after that moves when it stands as a word of its own:
    # at the start or after white space, a brace or a quote, and at the end
    # or before white space, a brace, a quote, "]" or ";".  (Scanned with
    # plain string commands: compiling a regular expression costs more
    # than the whole scan at every start; and written compactly, as every
    # line of this procedure is compiled at every start.)
    set move [list apply {{prefix root value} {
	set value [string map [list /zvfs/ $prefix] $value]
	set at [string first /zvfs $value]
	while {$at >= 0} {
	    set c [string index $value $at-1]
	    set d [string index $value $at+5]
	    if {($at == 0 || [string is space -strict $c] || [string first $c "\{\}\""] >= 0)
		    && ($d eq "" || [string is space -strict $d]
		    || [string first $d "\{\}\"\];"] >= 0)} {
		set value [string replace $value $at $at+4 $root]
		set at [string first /zvfs $value $at+[string length $root]]
	    } else {
		set at [string first /zvfs $value $at+5]
	    }
	}
	return $value
    }} [expr {$newroot eq "/" ? "/" : "[string trimright $newroot /]/"}] $newroot]

    # The library paths: these must exist; the others move when they exist
    # (the toolkit's environment variable only with the toolkit loaded).
    foreach var {auto_path tcl_library env(TCL_LIBRARY) env(TCLLIBPATH) tcl_libPath} {
	set $var [{*}$move [set $var]]
    }
    foreach var {tcl_pkgPath tk_library} {
	if {[info exists $var]} {
	    set $var [{*}$move [set $var]]
	}
    }
    if {[info exists tk_library] && [info exists env(TK_LIBRARY)]} {
	set env(TK_LIBRARY) [{*}$move $env(TK_LIBRARY)]
    }
    foreach key [array names auto_index] {
	set auto_index($key) [{*}$move $auto_index($key)]
    }
    # Tcl 8.6 keeps further library paths: the encoding search path, the
    # clock and ttk script directories, the module paths and the scripts
    # that load known packages.
    encoding dirs [{*}$move [encoding dirs]]
    foreach var {::tcl::clock::TclLibDir ::ttk::library} {
	if {[info exists $var]} {
	    set $var [{*}$move [set $var]]
	}
    }
    if {[namespace exists ::tcl::tm] && [llength [set paths [::tcl::tm::path list]]]} {
	::tcl::tm::path remove {*}$paths
	::tcl::tm::path add {*}[lreverse [{*}$move $paths]]
    }
    foreach package [package names] {
	foreach version [package versions $package] {
	    set script [package ifneeded $package $version]
	    if {[set moved [{*}$move $script]] ne $script} {
		package ifneeded $package $version $moved
	    }
	}
    }
    rename ::quarrion::reroot {}
    return
}

# quarrion::normalizePath --
#
#	A file name as the archive stores it: on Windows without its drive
#	letter and with "/" for "\\"; unchanged elsewhere.

proc ::quarrion::normalizePath {filename} {
    if {$::tcl_platform(platform) eq "windows"} {
	set filename [string map {\\ /} $filename]
	if {[string index $filename 1] eq ":"} {
	    set filename [string range $filename 2 end]
	}
    }
    return $filename
}

# quarrion::isSameRev --
#
#	Whether a file was built by this runtime revision with the same stub
#	size: lines 2 and 3 of its init record equal the running program's.
#
# Results:
#	1 or 0 (also 0 for the running program, which is mounted already, and
#	for files without an init record).

proc ::quarrion::isSameRev {filename} {
    if {$filename eq ""} {
	return 0
    }
    if {[catch {zvfs::mount $filename /qrtestsameas} msg opts]} {
	if {[dict get $opts -errorcode] eq {ZVFS BADCENTRAL}} {
	    zvfs::unmount $filename
	}
	return 0
    }
    set rev unknown
    set size 0
    if {[zvfs::exists /qrtestsameas/_quarrion_init.txt]} {
	lassign [ReadInitRecord /qrtestsameas/_quarrion_init.txt] - rev size
    }
    zvfs::unmount $filename
    set currev current
    set cursize 0
    if {[zvfs::exists /_quarrion_init.txt]} {
	lassign [ReadInitRecord /_quarrion_init.txt] - currev cursize
    }
    if {[string is double -strict $size] && [string is double -strict $cursize]} {
	return [expr {$rev eq $currev && $size == $cursize}]
    }
    return [expr {$rev eq $currev && $size eq $cursize}]
}

# quarrion::getTemp --
#
#	A directory for temporary files: env(TMP), else env(TEMP), else the
#	first writable of /usr/tmp, /tmp and /var/tmp (the Internet cache
#	folder on Windows).  The installer replaces this procedure with one
#	that returns its private directory.
#
# Results:
#	A directory name, or empty when none is found.

proc ::quarrion::getTemp {} {
    global env
    if {[info exists env(TMP)]} {
	return $env(TMP)
    }
    if {[info exists env(TEMP)]} {
	return $env(TEMP)
    }
    if {$::tcl_platform(platform) eq "windows" && [llength [info commands getSpecialDir]]} {
	return [getSpecialDir INTERNET_CACHE]
    }
    foreach dir {/usr/tmp /tmp /var/tmp} {
	if {[file isdirectory $dir] && [file writable $dir]} {
	    return $dir
	}
    }
    return ""
}

# quarrion::getExec --
#
#	The running program's file.  A symbolic link is followed one level; a
#	relative link target is taken relative to the link's directory.
#
# Results:
#	A path (lower case on Windows).

proc ::quarrion::getExec {} {
    set exe [info nameofexecutable]
    if {![catch {file type $exe} type] && $type eq "link"} {
	set target [file readlink $exe]
	if {[file pathtype $target] eq "relative"} {
	    set target [file join [file dirname $exe] $target]
	}
	set exe $target
    }
    if {$::tcl_platform(platform) eq "windows"} {
	set exe [string tolower $exe]
    }
    return $exe
}

# quarrion::unpack --
#
#	Copies a file (an archive entry, or else a real file) into a
#	directory.  A destination that exists already counts as copied and is
#	left as it is; a copy that fails part-way is removed, so that it is not
#	taken for a complete one later.
#
# Arguments:
#	path		the file to copy
#	destdir		the directory; empty means quarrion::getTemp
#
# Results:
#	The copy's path, or empty when path does not exist or destdir is not
#	a directory.  Errors of the opens and the copy are raised.

proc ::quarrion::unpack {path {destdir ""}} {
    if {![file exists $path]} {
	return ""
    }
    if {$destdir eq ""} {
	set destdir [getTemp]
    }
    if {![file isdirectory $destdir]} {
	return ""
    }
    set dest [file join $destdir [file tail $path]]
    if {[file exists $dest]} {
	return $dest
    }
    set in [open $path r]
    if {[catch {open $dest w} out]} {
	close $in
	return -code error $out
    }
    foreach chan [list $in $out] {
	fconfigure $chan -translation binary -encoding binary -buffersize 500000
    }
    if {[catch {fcopy $in $out} msg]} {
	close $in
	catch {close $out}
	file delete -force $dest
	return -code error $msg
    }
    close $in
    close $out
    return $dest
}

# quarrion::iswrapped --
#
#	Whether a file is a wrapped executable: it mounts, and its archive
#	holds an init record.  The running program always is.

proc ::quarrion::iswrapped {filename} {
    if {$filename eq [getExec]} {
	return 1
    }
    if {[catch {zvfs::mount $filename /qrtemp_mount} msg opts]} {
	if {[dict get $opts -errorcode] eq {ZVFS BADCENTRAL}} {
	    zvfs::unmount $filename
	}
	return 0
    }
    set wrapped [zvfs::exists /qrtemp_mount/_quarrion_init.txt]
    zvfs::unmount $filename
    return $wrapped
}

# quarrion::getStubSize --
#
#	The length of the runtime in front of a file's archive.  Without a
#	file name: the running program's, from line 3 of its init record when
#	that holds a size, else measured on its file.
#
# Results:
#	The size in bytes; 0 for a file that does not exist.  A file without
#	an end record raises "bad end of central directory record".

proc ::quarrion::getStubSize {{stubname ""}} {
    if {$stubname eq ""} {
	if {[zvfs::exists /_quarrion_init.txt]} {
	    set size [lindex [ReadInitRecord /_quarrion_init.txt] 2]
	    if {[string is wideinteger -strict $size] && $size > 0} {
		return $size
	    }
	}
	set stubname [getExec]
    }
    if {![file exists $stubname]} {
	return 0
    }
    return [zip::zip -p $stubname]
}

# quarrion::reconnect --
#
#	Builds an executable from the running program's stub and a plain ZIP
#	archive (offsets counted from its own start), making every offset
#	absolute, and seals its integrity record (when the archive begins
#	with one, as every copy of blank.zip does).
#
# Results:
#	0 on success; 1 when the stub size is unknown; 2 when dest cannot be
#	created; 3 when the running program cannot be read; 4 when src cannot
#	be read (messages on standard output; dest is removed on 3 and 4).

proc ::quarrion::reconnect {src dest} {
    set exe [getExec]
    set size [getStubSize]
    if {!($size > 0)} {
	return 1
    }
    if {[catch {open $dest w} out]} {
	puts $out
	return 2
    }
    if {[catch {open $exe r} in]} {
	puts $in
	close $out
	file delete -force $dest
	return 3
    }
    foreach chan [list $in $out] {
	fconfigure $chan -translation binary -encoding binary -buffersize 500000
    }
    fcopy $in $out -size $size
    close $in
    if {[catch {open $src r} in]} {
	puts $in
	close $out
	file delete -force $dest
	return 4
    }
    fconfigure $in -translation binary -encoding binary -buffersize 500000
    fcopy $in $out
    close $in
    close $out
    zip::zip -A $dest
    seal $dest
    if {$::tcl_platform(platform) ne "windows"} {
	file attributes $dest -permissions 00755
    }
    return 0
}

# The export rule: every command of the namespace defined so far is
# exported, except reroot; Windows-only shell_ commands exist only there.
# (Written without a loop over the names: a loop's body would be compiled
# at every start.)

if {$tcl_platform(platform) ne "windows"} {
    foreach name [info commands ::quarrion::shell_*] {
	rename $name {}
    }
    unset -nocomplain name
}
namespace eval ::quarrion [list namespace export {*}[string map {::quarrion:: {}} \
    [lsearch -all -inline -exact -not [info commands ::quarrion::*] ::quarrion::reroot]]]

# quarrion::ReadInitRecord --
#
#	The first three lines of the init record at `path` (internal: defined
#	after the export rule, so it is not exported).
#
# Results:
#	A list of up to three lines; empty when the record cannot be read.

proc ::quarrion::ReadInitRecord {path} {
    if {[catch {open $path r} f]} {
	return {}
    }
    fconfigure $f -encoding utf-8
    set lines [split [read $f] \n]
    close $f
    return [lrange $lines 0 2]
}

# quarrion::isEncrypted --
#
#	Whether an archive entry is to be unscrambled when it is read.  An
#	archive whose scripts were scrambled by the wrapping tool lists them in
#	the entry "_quarrion_scrambled.txt" (one entry name per line); for an
#	archive without that list, the entries outside the script libraries
#	whose extension is exactly .tcl, .tk or .tsh count as scrambled.
#
# Arguments:
#	path		the entry's path in the archive mounted at "/"
#
# Results:
#	1 or 0; always 0 when the program's scripts are not scrambled.

proc ::quarrion::isEncrypted {path} {
    variable encrypted
    variable ScrambledEntries
    if {!$encrypted || ![zvfs::exists $path]} {
	return 0
    }
    if {[info exists ScrambledEntries]} {
	return [info exists ScrambledEntries($path)]
    }
    if {[lindex [file split $path] 1] in {tcl tk blt}} {
	return 0
    }
    if {[file extension $path] ni {.tcl .tk .tsh}} {
	return 0
    }
    return 1
}

# quarrion::SetupFileEncryptionTable --
#
#	Fills ::quarrion::EncryptionTable, which the archive channels consult
#	on every read: 1 for each visible entry that isEncrypted marks.  An
#	entry without an element counts as 0, so the table holds only the
#	marked entries (none at all when the program's scripts are not
#	scrambled, which keeps a large installer's start-up fast and small).
#	Reads the list of scrambled entries first when the archive has one.

proc ::quarrion::SetupFileEncryptionTable {} {
    variable EncryptionTable
    variable ScrambledEntries
    variable encrypted
    array set EncryptionTable {}
    if {!$encrypted} {
	return
    }
    if {[zvfs::exists /_quarrion_scrambled.txt]} {
	set f [open /_quarrion_scrambled.txt r]
	fconfigure $f -encoding utf-8 -translation lf
	foreach name [split [read $f] \n] {
	    if {$name ne ""} {
		set ScrambledEntries(/[string trimleft $name /]) 1
	    }
	}
	close $f
    }
    # With a list, the marked entries are the listed names that are
    # entries: each is looked up under its own path, which is the path
    # zvfs::list would give when it is written plainly (no empty, "." or
    # ".." part); a list with any other name takes the walk below.
    if {[info exists ScrambledEntries]} {
	set plain 1
	foreach path [array names ScrambledEntries] {
	    set parts [split [string range $path 1 end] /]
	    if {"" in [lrange $parts 0 end-1] || "." in $parts || ".." in $parts} {
		set plain 0
		break
	    }
	}
	if {$plain} {
	    foreach path [array names ScrambledEntries] {
		if {[zvfs::exists $path]} {
		    set EncryptionTable($path) 1
		}
	    }
	    return
	}
    }
    foreach path [zvfs::list] {
	if {[isEncrypted $path]} {
	    set EncryptionTable($path) 1
	}
    }
}

# The replacement of load: a shared library stored in the archive is
# loaded from a copy in the temporary directory, written once and
# rewritten only when the archive holds a newer one.

rename ::load ::quarrion::load

proc ::load {args} {
    # Tcl 8.6 options (-global, -lazy, --) come before the file name.
    set i 0
    while {$i < [llength $args] && [string match -* [lindex $args $i]]} {
	if {[lindex $args $i] eq "--"} {
	    incr i
	    break
	}
	incr i
    }
    set fileName [lindex $args $i]
    if {$fileName ne "" && [zvfs::exists $fileName]} {
	set copy [file join [::quarrion::getTemp] [file tail $fileName]]
	if {![file exists $copy] || [file mtime $fileName] > [file mtime $copy]} {
	    file delete -force $copy
	    set in [open $fileName r]
	    set out [open $copy w]
	    fconfigure $in -translation binary
	    fconfigure $out -translation binary
	    fcopy $in $out
	    close $in
	    close $out
	}
	lset args $i $copy
    }
    uplevel 1 [list ::quarrion::load {*}$args]
}

# Start-up ----------------------------------------------------------------

# 1. The program name, by platform.
switch -- $tcl_platform(platform) {
    unix {
	set ::quarrion::progname quarrion
    }
    windows {
	set ::quarrion::progname quarrion.exe
    }
    default {
	if {[info exists tk_patchLevel]} {
	    tk_messageBox -parent . -icon warning -type ok -title quarrion \
		-message "Sorry.  quarrion is only supported on Unix and Windows."
	} else {
	    puts "quarrion: Sorry.  quarrion is only supported on Unix and Windows."
	}
	exit 4
    }
}

# 2. The archive moves to "/", and the library paths with it.
quarrion::reroot

# 3. The package directories.  Directory listing does not see archive
# directories, so the package search would not find them by itself (the
# modules are registered by name when init.tcl loads).
foreach ::quarrion::dir {/tcl/http1.0 /tcl/opt0.4} {
    if {$::quarrion::dir ni $auto_path} {
	lappend auto_path $::quarrion::dir
    }
}
unset ::quarrion::dir

# 4. Scripts are read in cp1252 whatever the locale: `source` without
# -encoding reads cp1252 (the startup script is read so too).  The system
# encoding stays the one the runtime chose for the system's own text (file
# names, the environment, arguments, channels): UTF-8, or the locale's.
if {![catch {encoding convertfrom cp1252 ""}]} {
    rename ::source ::quarrion::Source
    proc ::source {args} {
	if {[llength $args] == 1} {
	    tailcall ::quarrion::Source -encoding cp1252 [lindex $args 0]
	}
	tailcall ::quarrion::Source {*}$args
    }
}

# 5. Without an init record the program is a shell.
if {![zvfs::exists /_quarrion_init.txt]} {
    return
}

# 6, 7. The main script named by the init record.
set ::quarrion::initChannel [open /_quarrion_init.txt r]
fconfigure $::quarrion::initChannel -encoding utf-8
gets $::quarrion::initChannel ::quarrion::mainScript
close $::quarrion::initChannel
unset ::quarrion::initChannel
set ::quarrion::executable [quarrion::getExec]
if {[string index $::quarrion::mainScript 0] eq " "} {
    set ::quarrion::encrypted 1
}
set ::quarrion::mainScript [string trim $::quarrion::mainScript]
if {[string index $::quarrion::mainScript 1] eq ":"} {
    set ::quarrion::mainScript [string range $::quarrion::mainScript 2 end]
}
if {[string index $::quarrion::mainScript 0] ne "/"} {
    set ::quarrion::mainScript /$::quarrion::mainScript
}

# 8. A main script other than the wrapping tool's makes a wrapped
# application.
if {[file tail $::quarrion::mainScript] ne "quarrion.tcl"} {
    set ::quarrion::wrapped 1
    set ::quarrion::startupScript $::quarrion::mainScript
}

# 9. The wrapping tool runs when the program's file bears its name.
if {[file tail $::quarrion::executable] eq $::quarrion::progname} {
    set ::quarrion::startupScript $::quarrion::mainScript
}

# 10. Which entries the archive channels unscramble.
quarrion::SetupFileEncryptionTable
