# mkinstaller.tcl --
#
#	The installer builder: from a product tree and the product's settings
#	it writes a single-file installer.  The file is the runtime's stub
#	followed by one archive: the runtime's own entries, then the installer
#	library (common.tcl, unpack.tcl, uninstall.tcl), the blank archive
#	(stored), the payload and the generated main script, in the reverse of
#	the order in which they are named here (main script, payload, blank
#	archive, library), and last the init record naming the main script;
#	every offset counts from the start of the file.  The library, the
#	blank archive and the main script are stored under the names the
#	generated configuration gives them (info(LibDir), the Installs
#	folder), wherever the build runs; the payload under the tree's
#	absolute paths.
#
#	The build wraps this script into build/bin/quarrion-mkinstaller; the
#	wrapped launcher sets ::mkinstaller::paths to where the library and
#	blank.zip were built (they travel inside the builder).  Run it with
#	--help for the options.

namespace eval ::mkinstaller {
    variable here [file dirname [file normalize [info script]]]
    # The installer's scripts that every installer carries, from the
    # library folder (the build's installer/manifest.txt joins them).
    variable carried {common.tcl unpack.tcl uninstall.tcl}
    if {![info exists paths]} {
	variable paths {}
    }
    # The builder's own options that take a value, and its flags; every
    # other option is the main-script generator's.
    variable valued {output main level threads project libdir blank}
    variable flags {help h quiet keep-special-modes follow-links}
    # Payload entries handed to the archive editor at a time (the bytes
    # written do not depend on it).
    if {![info exists partSize]} {
	variable partSize 16384
    }
    # Options whose value may not be empty (an empty one stands for
    # nothing that could be meant).
    variable nonEmpty {
	output main level threads project libdir blank settings name version
	program installdir overwrite icon setupicon
    }
}
namespace eval ::mkmain {
    variable library 1
    variable dash --
}
source [file join $::mkinstaller::here mkmain.tcl]

# ::mkinstaller::Usage --
#
# Results:
#	The help text.  Its columns are laid out with tabs here and printed
#	with spaces.

proc ::mkinstaller::Usage {} {
    return [string map [list \t "        "] {usage: quarrion-mkinstaller ?option value ...? TREE

Writes a single-file graphical installer for the product directory TREE:
the runtime, the installer's scripts and the payload (every file of TREE,
compressed) in one executable.  Run on a Linux desktop, the installer asks
for a destination, copies the product there, every file with the
permissions it has in TREE, writes an uninstaller and install.log beside
it, adds links to the program on the GNOME and KDE desktops it finds, and
the menu entry and launcher asked for below.

Product settings:
  --settings FILE     more of these settings, read from a UTF-8 file:
		      option and value pairs as a Tcl list ("--name {My
		      Tool}"), "#" comment lines; files named there are
		      found from the file's folder.  Options given here win.
  --name TEXT         product name      (TREE's folder name, less a
					 "-VERSION" ending)
  --version VERSION   product version   (that ending, else 1.0):
		      MAJOR, MAJOR.MINOR or MAJOR.MINOR.PATCH, MINOR and
		      PATCH below 100; the last field may end in a
		      development cycle d, a, b or rc and its number
		      (1.2b3, 2.0.1rc1)
  --company TEXT      company name                  (none)
  --program NAME      the product's program, an executable file in the
		      top of TREE (the first one there, by name); the
		      completion page offers to start it.  Without one
		      the installer starts nothing and makes no desktop
		      links
  --installdir PATH   default destination when root installs
				    (/usr/local/NAME VERSION)
  --user-installdir PATH
		      default destination when anyone else installs
				    (<Home>/.local/opt/PROGRAM, or NAME
				     without a program; empty: the same
				     as --installdir)
  --overwrite RULE    a file that is already at the destination is
		      replaced: always, newer-date (when the installer's
		      copy is newer), newer-version (unless the installed
		      release is the same or newer), never
				    (newer-version)
  --keep-special-modes
		      keep the setuid, setgid and sticky bits of TREE's
		      files (without it they are dropped)
  --license FILE      a license text (UTF-8) the user must accept before
		      choosing the destination
  --readme FILE       a readme text (UTF-8) the completion page offers
		      to show
  --banner GIF        the background window's picture (none: the
		      product's name, version and company as text)
  --icon GIF, --setupicon GIF
		      the pages' pictures (plain ones of the wizard's own)
  --menu-entry 0|1    a menu entry for the program                (0)
  --desktop-launcher 0|1
		      a launcher on the user's desktop, if it has one (0)
  --categories TEXT   the entries' menu categories, ";"-separated (Utility;)
  --menu-icon ICON    the entries' icon: an installed file such as
		      "<InstallDir>/share/icon.png", or a theme icon name
  --terminal 0|1      the program runs in a terminal              (0)
  --install-components LIST
		      more install components: a Tcl list of records
		      {type description command {argument ...} condition}
  --language CODE     the language of the installer and its uninstaller,
		      and of the toolkit's dialogs they show: es, en (the
		      languages of the catalogs), or auto: the user's, from
		      LC_ALL, LC_MESSAGES or LANG when it starts, else es
				    (es)
  --project NAME      name of the installer project (printable ASCII);
		      the main script is stored as /usr/local/Baylock/
		      Installs/NAME VERSION/i686-Linux-main.tcl
				    (the last word of --name, other
				     characters as "_")

The tree:
  --follow-links      pack what a symbolic link that leads outside TREE
		      points to (a file, or a folder with all it holds);
		      without it such a link is refused.  Links that stay
		      inside TREE are packed and installed as links.
  --empty-dirs 0|1    1: every folder of TREE is installed with its mode
		      and time, empty ones too; 0: only folders that hold
		      files, with the default mode                   (1)

Output:
  --output FILE       the installer to write, in an existing folder
				    (NAME-VERSION-setup in the current
				     directory, NAME without blanks)
  --main FILE         also keep a copy of the generated main script
  --level N           deflate level of the payload, 0 stores, 1 to 9
		      compress                      (9)
  --threads N         compression threads           (one per core)
  --quiet             no progress report

Where the builder's own parts are (only needed when it is run as a script
outside the build): --libdir DIR (common.tcl, unpack.tcl, uninstall.tcl),
--blank FILE (blank.zip).

The payload is compressed on several threads; the progress (files and
bytes of TREE) and at the end what was packed (files, bytes, compressed
size, time) go to standard output.  Exit status: 0 written, 1 failed,
2 bad usage (one line on standard error names the option).}]
}

# ::mkinstaller::UsageError --
#
#	Raises a usage error: one line, which names the option when there
#	is one.

proc ::mkinstaller::UsageError {message} {
    return -code error -errorcode {MKMAIN USAGE} $message
}

# ::mkinstaller::ParseArgs --
#
#	Reads the command line into a dict: the builder's options (without
#	their dashes: output, main, level, threads, quiet, project, libdir,
#	blank, help, tree) and "mkmain", the options for the main-script
#	generator.  "--option" and "-option" are the same.  The builder's
#	own values are checked here, the generator's by Resolve.
#
# Results:
#	The dict.  Raises a usage error for a command line that does not
#	parse or a bad value of the builder's own options.

proc ::mkinstaller::ParseArgs {arguments} {
    variable paths
    variable valued
    variable flags
    variable nonEmpty
    set result [dict create output "" main "" level 9 threads "" quiet 0 \
	    project "" tree "" help 0 mkmain {} \
	    libdir [expr {[dict exists $paths libdir] ? [dict get $paths libdir] : ""}] \
	    blank [expr {[dict exists $paths blank] ? [dict get $paths blank] : ""}]]
    while {[llength $arguments]} {
	set arguments [lassign $arguments word]
	if {![string match -* $word] || $word eq "-"} {
	    if {[dict get $result tree] ne ""} {
		UsageError "more than one product tree given: \"[dict get $result tree]\"\
			and \"$word\""
	    }
	    dict set result tree $word
	    continue
	}
	set name [string trimleft $word -]
	if {$name in $flags} {
	    switch -exact -- $name {
		h - help {dict set result help 1}
		quiet {dict set result quiet 1}
		keep-special-modes - follow-links {dict set result mkmain -$name 1}
	    }
	    continue
	}
	if {$name ni $valued && ($name in {common tree} ||
		"-$name" ni [::mkmain::Options])} {
	    UsageError "unknown option \"$word\""
	}
	if {![llength $arguments]} {
	    UsageError "--$name: no value given"
	}
	set arguments [lassign $arguments value]
	if {$name in $nonEmpty && $value eq ""} {
	    UsageError "--$name: the value is empty"
	}
	if {$name in $valued} {
	    dict set result $name $value
	} else {
	    dict set result mkmain -$name $value
	}
    }
    if {[dict get $result help]} {
	return $result
    }
    if {[dict get $result tree] eq ""} {
	UsageError "no product tree given"
    }
    CheckOptions $result
    return $result
}

# ::mkinstaller::CheckOptions --
#
#	Checks the values of the builder's own options.
#
# Results:
#	None.  Raises a usage error naming the first bad option.

proc ::mkinstaller::CheckOptions {options} {
    dict with options {}
    if {![regexp {^[0-9]$} $level]} {
	UsageError "--level: expected 0 (store) or a deflate level from 1\
		to 9, not \"$level\""
    }
    if {$threads ne "" && (![regexp {^[0-9]{1,4}$} $threads] ||
	    [scan $threads %d] < 1 || [scan $threads %d] > 1024)} {
	UsageError "--threads: expected a number of threads from 1 to 1024,\
		not \"$threads\""
    }
    if {$project ne "" &&
	    ([string trim $project] eq "" || ![regexp {^[\x20-\x7e]+$} $project]
	    || [string first / $project] >= 0)} {
	UsageError "--project: expected a name of printable ASCII characters\
		without \"/\", not \"$project\""
    }
    foreach {option file} [list --output $output --main $main] {
	if {$file eq ""} {
	    continue
	}
	set folder [file dirname [file normalize $file]]
	if {![file isdirectory $folder]} {
	    UsageError "$option: the folder \"$folder\" does not exist"
	}
	if {[file isdirectory $file]} {
	    UsageError "$option: \"[file normalize $file]\" is a folder"
	}
    }
}

# ::mkinstaller::Build --
#
#	Writes the installer.
#
# Arguments:
#	options	the dict from ParseArgs.
# Results:
#	A dict: output (the installer's path), files, links, folders, bytes
#	and packed (the payload's counts, size and compressed size) and
#	seconds.  Raises
#	with a message when anything fails; the output is then left as it
#	was (the work is done beside it).

proc ::mkinstaller::Build {options} {
    dict with options {}
    set started [clock milliseconds]
    set settings [::mkmain::Resolve \
	[dict merge $mkmain [list -tree [file normalize $tree]]]]
    set name [dict get $settings -name]
    set version [dict get $settings -version]
    if {$project eq ""} {
	# The project only names the main script inside the archive: it
	# stays ASCII whatever the product's name.
	regsub -all {[^\x21-\x2e\x30-\x7e]} [lindex $name end] _ project
    }
    if {$output eq ""} {
	set output [string map {" " ""} $name]-$version-setup
	CheckOptions [dict replace $options output $output]
    }
    set output [file normalize $output]
    set library [Library $libdir $blank]

    set work [Work $output]
    try {
	# The main script names the library by the configuration's paths.
	set mainScript [file join $work main.tcl]
	dict set settings -common [dict get $library common.tcl]
	upvar #0 [::mkmain::Generate $settings $mainScript] scanned
	Skipped $scanned(skipped)
	if {$main ne ""} {
	    file copy -force -- $mainScript $main
	}
	set mainName "$::mkmain::rootdir/Installs/$project $version/$::mkmain::platform-main.tcl"
	set partial [file join $work installer]
	# The payload's entries are all that is needed of the scanned tree
	# from here: Write makes them a part at a time and lets the rest go
	# as it goes.
	set packed [Write $partial [Entries $library] scanned \
	    [Extras $settings $mainName $mainScript] [file tail $output] $options]
	file rename -force -- $partial $output
    } finally {
	unset -nocomplain ::mkmain::tree
	file delete -force -- $work
    }
    dict set packed output $output
    dict set packed seconds [expr {([clock milliseconds] - $started) / 1000.0}]
    return $packed
}

# ::mkinstaller::Work --
#
# Results:
#	A new folder beside the output for the build's files: the output's
#	name followed by ".work", or by ".work" and a number when that name
#	is taken.  Raises when none can be made.

proc ::mkinstaller::Work {output} {
    for {set n 0} {$n < 100} {incr n} {
	set work $output.work[expr {$n ? $n : ""}]
	if {![file exists $work] && [catch {file lstat $work stat}]} {
	    file mkdir $work
	    return $work
	}
    }
    return -code error "cannot make a work folder beside $output"
}

# ::mkinstaller::Skipped --
#
#	Says on standard error which entries of the tree are not packed
#	(named pipes, sockets, devices: an installer makes files, folders
#	and links only).

proc ::mkinstaller::Skipped {paths} {
    foreach path $paths {
	puts stderr "quarrion-mkinstaller: not packed, as it is neither a\
		file, a folder nor a link: $path"
    }
}

# ::mkinstaller::Library --
#
# Results:
#	The installer's scripts that every installer carries and the blank
#	archive, as a dict: name ("common.tcl" ..., "blank.zip") -> path.
#	Raises when one is not where the builder was told.

proc ::mkinstaller::Library {libdir blank} {
    variable carried
    foreach {what path} [list --libdir $libdir --blank $blank] {
	if {$path eq ""} {
	    UsageError "$what: where the installer's parts are is not known"
	}
    }
    set library {}
    foreach script $carried {
	set path [file join $libdir $script]
	if {![file isfile $path]} {
	    UsageError "--libdir: no $script in $libdir"
	}
	lappend library $script $path
    }
    if {![file isfile $blank]} {
	UsageError "--blank: no blank archive at $blank"
    }
    lappend library blank.zip $blank
}

# ::mkinstaller::Entries --
#
# Arguments:
#	library		the dict from Library.
# Results:
#	The library's entries, as entry name and file pairs, in the order
#	they are stored: the reverse of the order named (blank archive,
#	library), under the configuration's library folder.

proc ::mkinstaller::Entries {library} {
    variable carried
    set entries {}
    foreach name [concat $carried blank.zip] {
	lappend entries $::mkmain::rootdir/lib/$name [dict get $library $name]
    }
    return $entries
}

# ::mkinstaller::AddPayload --
#
#	Adds the payload to the archive a part at a time, so that what is
#	held per file (the entry names and paths, what the archive editor
#	prepares of each) is held for one part only.  The entries come in
#	the order they are stored, the reverse of the order named: the
#	groups, and the entries of each, last first; each under its stored
#	name (read from where a followed link leads, for those that stand
#	for one; a directory's entry, named with a trailing "/", from the
#	directory).  The bytes written do not depend on where a part ends.
#
# Arguments:
#	zip		the archive handle.
#	varName		the caller's array of the scanned tree
#			(Config::ScanTree's); it is unset, a group at a
#			time, as its entries are added.
#	addOptions	zip::addfiles's options for every part.
#	progress	the progress command (Progress), or empty; it is told
#			the files and bytes of the whole payload.
#	then		entry name and file pairs added after the payload, as
#			plain files, with its last part (so that they are
#			compressed while its last entries are written).
# Results:
#	The dict of zip::addfiles -tally for the whole payload.

proc ::mkinstaller::AddPayload {zip varName addOptions progress then} {
    variable partSize
    upvar 1 $varName tree
    set filesTotal 0
    set bytesTotal 0
    foreach group $tree(groups) {
	incr filesTotal [llength $tree(files,$group)]
	incr bytesTotal $tree(size,$group)
    }
    set tally [dict create files 0 links 0 folders 0 bytes 0 packed 0]
    set done [dict create files 0 bytes 0]
    # The stored names are made inline, as Config::StoredName makes them,
    # from a copy of each path (string indexing leaves a character index
    # on the value it reads).
    set prefix $::Config::payloadPrefix/
    set cut [string length $tree(top)/]
    set pairs {}
    set status ""
    foreach group [lreverse $tree(groups)] {
	set found $tree(status,$group)
	set at [expr {[llength $tree(files,$group)] * 3}]
	foreach path [lreverse $tree(files,$group)] {
	    if {[info exists tree(source,$path)]} {
		set source $tree(source,$path)
		unset tree(source,$path)
	    } else {
		set source [string trimright $path /]
	    }
	    lappend pairs [string replace [string cat "" $path] 0 $cut-1 $prefix] $source
	    append status " [lindex $found [incr at -3]] [lindex $found $at+1]\
		    [lindex $found $at+2]"
	    if {[llength $pairs] >= 2 * $partSize} {
		AddPart $zip $pairs $status $addOptions $progress $filesTotal $bytesTotal \
		    done tally {}
		set pairs {}
		set status ""
	    }
	}
	unset tree(files,$group) tree(modes,$group) tree(status,$group)
    }
    if {[llength $pairs] || [llength $then]} {
	AddPart $zip $pairs $status $addOptions $progress $filesTotal $bytesTotal done tally \
	    $then
    }
    return $tally
}

# ::mkinstaller::AddPart --
#
#	Adds one part of the payload (AddPayload): every entry records its
#	Unix mode and time (links are stored as links, directories named
#	with a trailing "/" as directories), the paths are the scanned
#	tree's, absolute and on the native file system, and what the scan
#	found of each is not looked up again.  Adds the part's files and
#	bytes to the caller's doneVar, and what the directory records of it
#	to the caller's tallyVar.  The entries of then (name and file pairs)
#	follow the part's as plain files (zip::addfiles -then).

proc ::mkinstaller::AddPart {zip pairs status addOptions progress filesTotal bytesTotal
	doneVar tallyVar then} {
    upvar 1 $doneVar done $tallyVar tally
    if {[llength $progress]} {
	set progress [list ::mkinstaller::PartProgress $progress [dict get $done files] \
	    $filesTotal [dict get $done bytes] $bytesTotal]
    }
    if {[llength $then]} {
	lappend addOptions -then $then
    }
    zip::addfiles $zip $pairs {*}$addOptions -progress $progress -unix 1 -native 1 \
	-status $status -tally part
    dict for {key value} $part {
	dict incr tally $key $value
    }
    dict incr done files [expr {[llength $pairs] / 2}]
    dict incr done bytes [dict get $part bytes]
}

# ::mkinstaller::PartProgress --
#
#	zip::addfiles's progress command for a part of the payload: calls
#	the progress command with the files and bytes of the whole payload
#	(not for the entries added after it).

proc ::mkinstaller::PartProgress {progress filesBefore filesTotal bytesBefore bytesTotal
	files - bytes -} {
    if {$filesBefore + $files > $filesTotal || $bytesBefore + $bytes > $bytesTotal} {
	return
    }
    {*}$progress [expr {$filesBefore + $files}] $filesTotal \
	[expr {$bytesBefore + $bytes}] $bytesTotal
}

# ::mkinstaller::Extras --
#
# Results:
#	The entries stored after the payload, as entry name and file pairs:
#	the product's readme and license (named as the configuration
#	names them), then the main script.

proc ::mkinstaller::Extras {settings mainName mainScript} {
    set installs [Config::Installs $::mkmain::rootdir]
    set extras {}
    foreach {option name} {-readme readme.txt -license license.txt} {
	if {[dict get $settings $option] ne ""} {
	    lappend extras $installs/$name [file normalize [dict get $settings $option]]
	}
    }
    lappend extras $mainName $mainScript
}

# ::mkinstaller::Join --
#
#	Writes the builder's own stub followed by the blank archive into
#	target, with the archive's offsets made absolute, as the engine joins
#	its programs (::quarrion::reconnect) but unsealed: the installer is
#	sealed once, when it is complete, and the sum depends only on the stub
#	and the runtime entries, so the file is the same as when it was
#	sealed twice.
#
# Results:
#	None.  Raises when the target cannot be written; it is then deleted.

proc ::mkinstaller::Join {blank target} {
    set size [::quarrion::getStubSize]
    if {!($size > 0)} {
	return -code error "cannot write $target: the builder runs without its\
		runtime's stub"
    }
    set out ""
    set in ""
    try {
	set out [open $target w]
	fconfigure $out -translation binary -buffersize 500000
	foreach {source at length} [concat [list [::quarrion::getExec] 0 $size] \
		[StoredPlace $blank]] {
	    set in [open $source r]
	    fconfigure $in -translation binary -buffersize 500000
	    seek $in $at
	    fcopy $in $out -size $length
	    close $in
	    set in ""
	}
	close $out
	set out ""
	zip::zip -A $target
    } on error {message options} {
	foreach channel [list $in $out] {
	    if {$channel ne ""} {
		catch {close $channel}
	    }
	}
	catch {file delete -- $target}
	return -code error -errorcode [dict get $options -errorcode] \
	    "cannot write $target: $message"
    }
}

# ::mkinstaller::AddLibrary --
#
#	Adds the library's entries (Entries) in order.  Inside the builder
#	they are entries of its own archive, compressed when it was made: an
#	entry whose data is what adding the file would write is copied as it
#	is instead of inflated and deflated again (OwnData).  The rest, from
#	the first that is not, are added from their files.
#
# Arguments:
#	zip		the archive handle.
#	library		entry name and file pairs.
#	level		the deflate level of the build (0 stores).
#	addOptions	zip::addfiles's options.

proc ::mkinstaller::AddLibrary {zip library level addOptions} {
    set own ""
    try {
	while {[llength $library]} {
	    lassign $library name path
	    set data [OwnData $path $level own]
	    if {![llength $data] || ![zip::Copy $own [lindex $data 0] $zip -as $name \
		    -date [lindex $data 1] -offset [lindex $data 2] -level [lindex $data 3]]} {
		break
	    }
	    set library [lrange $library 2 end]
	}
    } finally {
	if {$own ne ""} {
	    zip::close $own
	}
    }
    if {[llength $library]} {
	zip::addfiles $zip $library {*}$addOptions
    }
}

# ::mkinstaller::OwnData --
#
#	Whether a file of the library can be copied from the archive that
#	holds it: it is an entry of a mounted archive (the builder's own)
#	without a Unix mode, and the bytes adding it would write are the
#	entry's.  That holds for a file stored either way (a .zip file, or
#	level 0), and for one deflated at level 9 in one piece (at most one
#	block of the compressor, 128 KiB) as the wrapping tool adds it, since
#	deflating is the same at the same level.  An archive with scrambled
#	scripts is not copied from (they read otherwise than they are
#	stored), and the entry copied is the one the file system reads (its
#	local header is where zvfs::info says).
#
# Arguments:
#	path	the file.
#	level	the build's deflate level.
#	ownVar	the caller's variable for the handle of the archive, opened
#		read-only the first time (empty until then).
# Results:
#	Empty when it cannot be copied, else a list: the entry's name in the
#	archive, its date, its local header's offset and the level it has
#	(0 or 9).

proc ::mkinstaller::OwnData {path level ownVar} {
    upvar 1 $ownVar own
    set info [zvfs::info $path]
    if {![llength $info]} {
	return {}
    }
    lassign $info archive size - offset mode
    set stored [expr {$level == 0 || [string tolower [file extension $path]] eq ".zip"}]
    if {$mode ne "" || (!$stored && ($level != 9 || $size > 131072))} {
	return {}
    }
    if {$own eq ""} {
	if {[catch {zip::open $archive r} own]} {
	    set own ""
	    return {}
	}
    }
    if {[zip::exists $own _quarrion_scrambled.txt]} {
	return {}
    }
    # The entry's name is the path below the archive's mount point, with
    # or without a leading "/".
    set parts [lrange [file split $path] 1 end]
    while {[llength $parts]} {
	set name [join $parts /]
	if {[zip::exists $own $name] || [zip::exists $own [set name /$name]]} {
	    break
	}
	set parts [lrange $parts 1 end]
    }
    if {![llength $parts]} {
	return {}
    }
    list $name [file mtime $path] $offset [expr {$stored ? 0 : 9}]
}

# ::mkinstaller::StoredPlace --
#
#	Where the bytes of a file lie.  A file stored (not compressed) in a
#	mounted archive, as blank.zip is inside the builder, is read from the
#	archive's own file, which is quicker than through the archive file
#	system (that reads such an entry whole when it is opened, to check
#	it).  Its local header must say it is stored, with the size the file
#	system gives; a scrambled script is never stored, so the bytes are
#	the file's.
#
# Results:
#	A list: the file to read, the offset and the length (-1: to its end).

proc ::mkinstaller::StoredPlace {path} {
    lassign [zvfs::info $path] archive size csize offset
    if {$archive ne "" && $size == $csize && ![catch {open $archive rb} in]} {
	try {
	    seek $in $offset
	    if {[binary scan [read $in 30] a4x4sx8iiss signature method packed unpacked \
		    name extra] == 6 && $signature eq "PK\x03\x04" && $method == 0 &&
		    ($packed & 0xffffffff) == $size && ($unpacked & 0xffffffff) == $size} {
		return [list $archive \
		    [expr {$offset + 30 + ($name & 0xffff) + ($extra & 0xffff)}] $size]
	    }
	} finally {
	    close $in
	}
    }
    list $path 0 -1
}

# ::mkinstaller::Write --
#
#	Writes the installer's file: the builder's own stub in front of the
#	blank archive (Join), then the library, the payload
#	(compressed as the options say; the progress report shows label)
#	and the extras, and last the init record naming the main script.
#
# Arguments:
#	partial		the file to write.
#	library		the library's entries (Entries).
#	varName		the caller's array of the scanned tree, from which
#			the payload is added (AddPayload, which unsets it as
#			it goes).
#	extras		the entries after the payload (Extras); the last is
#			the main script.
#	label		the progress report's name of the installer.
#	options		the dict from ParseArgs.
# Results:
#	A dict: files, links, folders, bytes and packed, the payload's
#	counts, size and compressed size, as the archive's directory records
#	them (zip::addfiles -tally).

proc ::mkinstaller::Write {partial library varName extras label options} {
    # (The options hold a key "tree", the tree's folder.)
    upvar 1 $varName scanned
    dict with options {}
    Join $blank $partial
    set zip [zip::open $partial]
    try {
	set addOptions [list -level $level -store .zip]
	if {$threads ne ""} {
	    lappend addOptions -threads $threads
	}
	AddLibrary $zip $library $level $addOptions
	set progress {}
	if {!$quiet} {
	    set progress [list ::mkinstaller::Progress $label [clock milliseconds]]
	}
	set packed [AddPayload $zip scanned $addOptions $progress $extras]
	zip::addentry $zip _quarrion_init.txt \
		"[lindex $extras end-1]\n$::quarrion::progname $::quarrion::patchLevel\n[::quarrion::getStubSize]\n" \
		-data 1 -c 9
    } finally {
	zip::close $zip
    }
    ::quarrion::seal $partial
    file attributes $partial -permissions 0755
    return $packed
}

# ::mkinstaller::Progress --
#
#	zip::addfiles's progress command for the payload: a line per tenth
#	of the bytes (on a terminal, one line rewritten in place).

proc ::mkinstaller::Progress {label started files filesTotal bytes bytesTotal} {
    variable shown
    variable terminal
    if {![info exists terminal]} {
	set terminal [expr {![catch {fconfigure stdout -mode}]}]
    }
    set tenth [expr {$bytesTotal ? $bytes * 10 / $bytesTotal : 10}]
    set last [expr {$files == $filesTotal && $bytes == $bytesTotal}]
    if {!$terminal && !$last && [info exists shown] && $tenth <= $shown} {
	return
    }
    set shown $tenth
    set line [format "%s: %d/%d entries, %.1f/%.1f MB (%d%%)" $label $files \
	    $filesTotal [expr {$bytes / 1e6}] [expr {$bytesTotal / 1e6}] \
	    [expr {$bytesTotal ? $bytes * 100 / $bytesTotal : 100}]]
    if {$terminal} {
	puts -nonewline "\r$line[expr {$last ? "\n" : ""}]"
    } else {
	puts $line
    }
    flush stdout
}

# ::mkinstaller::Megabytes --
#
# Results:
#	A byte count for people: "0.3 MB" (millions of bytes, one decimal).

proc ::mkinstaller::Megabytes {bytes} {
    format "%.1f MB" [expr {$bytes / 1e6}]
}

# ::mkinstaller::Summary --
#
# Results:
#	The lines that tell what was packed and written.

proc ::mkinstaller::Summary {built} {
    dict with built {}
    set ratio [expr {$bytes ? round($packed * 100.0 / $bytes) : 100}]
    set what [list "$files files"]
    foreach {count one many} [list $links link links $folders folder folders] {
	if {$count} {
	    lappend what "$count [expr {$count == 1 ? $one : $many}]"
	}
    }
    if {[llength $what] > 1} {
	set what [list [join [lrange $what 0 end-1] ", "] [lindex $what end]]
    }
    format "Packed %s, %d bytes (%s), into %d bytes (%s, %d%%)\
	    in %.1f s\nWrote %s (%d bytes)" [join $what " and "] $bytes \
	    [Megabytes $bytes] $packed [Megabytes $packed] $ratio $seconds \
	    $output [file size $output]
}

# ::mkinstaller::Main --
#
#	The command line: ends the process with 0 (written or help shown),
#	1 (failed) or 2 (bad usage); a failure is told in one line on
#	standard error.

proc ::mkinstaller::Main {arguments} {
    catch {wm withdraw .}
    if {[catch {ParseArgs $arguments} options]} {
	puts stderr "quarrion-mkinstaller: $options"
	exit 2
    }
    if {[dict get $options help]} {
	puts [Usage]
	exit 0
    }
    if {[catch {Build $options} result details]} {
	puts stderr "quarrion-mkinstaller: [lindex [split $result \n] 0]"
	exit [expr {[dict get $details -errorcode] eq {MKMAIN USAGE} ? 2 : 1}]
    }
    if {![dict get $options quiet]} {
	puts [Summary $result]
    }
    exit 0
}

::mkinstaller::Main $argv
