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
}
namespace eval ::mkmain {variable library 1}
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
for a destination, copies the product there with its permissions, writes
an uninstaller and install.log beside it, and adds desktop links.

Product settings:
  --settings FILE     more of these settings, read from a file: option and
		      value pairs as a Tcl list ("--name {My Tool}"), "#"
		      comment lines; pictures named there are found from
		      the file's folder.  Options given here win.
  --name TEXT         product name      (TREE's folder name, less a
					 "-VERSION" ending)
  --version TEXT      product version   (that ending, else 1.0)
  --company TEXT      company name                  (none)
  --installdir PATH   default destination           (/usr/local/NAME VERSION)
  --program NAME      the product's program, a file in the top of TREE
		      (the first executable file there, by name)
  --banner GIF, --icon GIF, --setupicon GIF
		      the wizard's pictures (plain ones of the wizard's own)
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
  --project NAME      name of the installer project; the main script is
		      stored as /usr/local/Baylock/Installs/NAME VERSION/
		      i686-Linux-main.tcl   (the last word of --name)

Output:
  --output FILE       the installer to write        (NAME-VERSION-setup in
				    the current directory, NAME without blanks)
  --main FILE         also keep a copy of the generated main script
  --level N           deflate level of the payload, 0 stores  (9)
  --threads N         compression threads           (one per core)
  --quiet             no progress report

Where the builder's own parts are (only needed when it is run as a script
outside the build): --libdir DIR (common.tcl, unpack.tcl, uninstall.tcl),
--blank FILE (blank.zip).

The payload is compressed on several threads; progress (files and bytes)
goes to standard output.  Exit status: 0 written, 1 failed, 2 bad usage.}]
}

# ::mkinstaller::ParseArgs --
#
#	Reads the command line into a dict: the builder's options (without
#	their dashes: output, main, level, threads, quiet, project, libdir,
#	blank, help, tree) and "mkmain", the options for the main-script
#	generator.  "--option" and "-option" are the same.
#
# Results:
#	The dict.  Raises "usage: ..." for a command line that does not parse.

proc ::mkinstaller::ParseArgs {arguments} {
    variable paths
    set result [dict create output "" main "" level 9 threads "" quiet 0 \
	    project "" tree "" help 0 mkmain {} \
	    libdir [expr {[dict exists $paths libdir] ? [dict get $paths libdir] : ""}] \
	    blank [expr {[dict exists $paths blank] ? [dict get $paths blank] : ""}]]
    set generator [::mkmain::Defaults]
    while {[llength $arguments]} {
	set arguments [lassign $arguments word]
	if {![string match -* $word] || $word eq "-"} {
	    if {[dict get $result tree] ne ""} {
		return -code error "usage: more than one product tree given"
	    }
	    dict set result tree $word
	    continue
	}
	set name [string trimleft $word -]
	if {$name in {help h quiet}} {
	    dict set result [expr {$name eq "h" ? "help" : $name}] 1
	    continue
	}
	if {![llength $arguments]} {
	    return -code error "usage: $word needs a value"
	}
	set arguments [lassign $arguments value]
	if {$name in {output main level threads project libdir blank tree}} {
	    dict set result $name $value
	} elseif {$name eq "common" || ![dict exists $generator -$name]} {
	    return -code error "usage: unknown option \"$word\""
	} else {
	    dict set result mkmain -$name $value
	}
    }
    if {[dict get $result help]} {
	return $result
    }
    if {[dict get $result tree] eq ""} {
	return -code error "usage: no product tree given"
    }
    foreach name {level threads} {
	set value [dict get $result $name]
	if {$value ne "" && ![string is integer -strict $value]} {
	    return -code error "usage: --$name wants a number, not \"$value\""
	}
    }
    return $result
}

# ::mkinstaller::Build --
#
#	Writes the installer.
#
# Arguments:
#	options	the dict from ParseArgs.
# Results:
#	The installer's path.  Raises with a message when anything fails;
#	the output is then left as it was (the work is done beside it).

proc ::mkinstaller::Build {options} {
    dict with options {}
    set settings [::mkmain::Resolve \
	[dict merge $mkmain [list -tree [file normalize $tree]]]]
    set name [dict get $settings -name]
    set version [dict get $settings -version]
    if {$project eq ""} {
	set project [lindex $name end]
    }
    if {$output eq ""} {
	set output [string map {" " ""} $name]-$version-setup
    }
    set output [file normalize $output]
    set library [Library $libdir $blank]

    set work $output.work
    file delete -force -- $work
    file mkdir $work
    try {
	# The main script names the library by the configuration's paths.
	set mainScript [file join $work main.tcl]
	dict set settings -common [dict get $library common.tcl]
	set scanned [::mkmain::Generate $settings $mainScript]
	if {$main ne ""} {
	    file copy -force -- $mainScript $main
	}
	set mainName "$::mkmain::rootdir/Installs/$project $version/$::mkmain::platform-main.tcl"
	set partial [file join $work installer]
	Write $partial [Entries $mainName $mainScript $scanned $library] \
	    $mainName [file tail $output] $options
	file rename -force -- $partial $output
    } finally {
	file delete -force -- $work
    }
    return $output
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
	    return -code error "where the installer's parts are is not known:\
		    give $what"
	}
    }
    set library {}
    foreach script $carried {
	set path [file join $libdir $script]
	if {![file isfile $path]} {
	    return -code error "no $script in $libdir"
	}
	lappend library $script $path
    }
    if {![file isfile $blank]} {
	return -code error "no blank archive at $blank"
    }
    lappend library blank.zip $blank
}

# ::mkinstaller::Entries --
#
# Arguments:
#	mainName, mainScript	the main script's entry name and file.
#	scanned		the scanned tree (Config::ScanTree's array, as a
#			list).
#	library		the dict from Library.
# Results:
#	The entries to add, as entry name and file pairs, in the order they
#	are stored: the reverse of the order named (main script, payload,
#	blank archive, library), the library and the blank archive under
#	the configuration's library folder, the payload under its paths.

proc ::mkinstaller::Entries {mainName mainScript scanned library} {
    variable carried
    array set tree $scanned
    set named [list $mainName $mainScript]
    foreach group $tree(groups) {
	foreach path $tree(files,$group) {
	    lappend named $path $path
	}
    }
    foreach name [concat blank.zip [lreverse $carried]] {
	lappend named $::mkmain::rootdir/lib/$name [dict get $library $name]
    }
    set entries {}
    foreach {path entry} [lreverse $named] {
	lappend entries $entry $path
    }
    return $entries
}

# ::mkinstaller::Write --
#
#	Writes the installer's file: the builder's own stub in front of the
#	blank archive, joined as the engine builds its programs (JoinStub of
#	build.tcl, loaded by the generator), then the entries, compressed as
#	the options say (the progress report shows label), and the init
#	record naming the main script.

proc ::mkinstaller::Write {partial entries mainName label options} {
    dict with options {}
    ::TARN::JoinStub $blank $partial
    set zip [zip::open $partial]
    try {
	set progress {}
	if {!$quiet} {
	    set progress [list ::mkinstaller::Progress $label [clock milliseconds]]
	}
	set addOptions [list -level $level -store .zip -progress $progress]
	if {$threads ne ""} {
	    lappend addOptions -threads $threads
	}
	zip::addfiles $zip $entries {*}$addOptions
	zip::addentry $zip _quarrion_init.txt \
		"$mainName\n$::quarrion::progname $::quarrion::patchLevel\n[::quarrion::getStubSize]\n" \
		-data 1 -c 9
    } finally {
	zip::close $zip
    }
    ::quarrion::seal $partial
    file attributes $partial -permissions 0755
}

# ::mkinstaller::Progress --
#
#	zip::addfiles's progress command: a line per tenth of the bytes (on a
#	terminal, one line rewritten in place).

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
    set line [format "%s: %d/%d files, %.1f/%.1f MB (%d%%)" $label $files \
	    $filesTotal [expr {$bytes / 1e6}] [expr {$bytesTotal / 1e6}] \
	    [expr {$bytesTotal ? $bytes * 100 / $bytesTotal : 100}]]
    if {$last} {
	append line [format ", %.1f s" \
		[expr {([clock milliseconds] - $started) / 1000.0}]]
    }
    if {$terminal} {
	puts -nonewline "\r$line[expr {$last ? "\n" : ""}]"
    } else {
	puts $line
    }
    flush stdout
}

# ::mkinstaller::Main --
#
#	The command line: ends the process with 0 (written or help shown),
#	1 (failed) or 2 (bad usage).

proc ::mkinstaller::Main {arguments} {
    catch {wm withdraw .}
    if {[catch {ParseArgs $arguments} options]} {
	puts stderr "quarrion-mkinstaller: $options"
	puts stderr "Try \"quarrion-mkinstaller --help\"."
	exit 2
    }
    if {[dict get $options help]} {
	puts [Usage]
	exit 0
    }
    if {[catch {Build $options} result details]} {
	puts stderr "quarrion-mkinstaller: $result"
	exit [expr {[string match usage:* $result] ||
		[dict get $details -errorcode] eq {MKMAIN USAGE} ? 2 : 1}]
    }
    if {![dict get $options quiet]} {
	puts "Wrote $result ([file size $result] bytes)"
    }
    exit 0
}

::mkinstaller::Main $argv
