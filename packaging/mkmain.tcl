# mkmain.tcl --
#
#	Writes the main script of an installer from a product tree and the
#	product's settings: the graphical-environment check, the configuration
#	(installer/config/model.tcl), the wizard's panes, the installer
#	library common.tcl, the engine, the start-up procedures and the calls
#	that start the wizard.  Which files these are, and in which order,
#	installer/manifest.txt says (the program main.tcl).
#
#	quarrionsh packaging/mkmain.tcl ?option value ...? output
#	  -tree DIR         the product tree (required)
#	  -common FILE      the assembled installer library (required)
#	  -settings FILE    more of the options below, read from a file (UTF-8):
#	                    option and value pairs as a Tcl list, "#" comment
#	                    lines; files named there are found from the file's
#	                    folder.  Options given here win.
#	  -name TEXT        product name   (default: the tree's folder name
#	                    without a "-VERSION" ending)
#	  -version TEXT     product version (default: that ending, else "1.0"):
#	                    MAJOR, MAJOR.MINOR or MAJOR.MINOR.PATCH, the last
#	                    two with a development suffix on the last field
#	                    (1.2b3, 2.0.1rc1; d, a, b or rc)
#	  -company TEXT     company name           (default none)
#	  -installdir PATH  default destination when root installs
#	                    (default "/usr/local/NAME VERSION")
#	  -user-installdir PATH  default destination when anyone else
#	                    installs (default "<Home>/.local/opt/PROGRAM");
#	                    empty: the same as -installdir
#	  -program NAME     the product's program in the top of the tree
#	                    (default: the first executable file there, by name;
#	                    without one the product has no program: no launch
#	                    box, no desktop links)
#	  -overwrite RULE   what an installation does with a file that is
#	                    already there: always, newer-date, newer-version
#	                    (default) or never
#	  -keep-special-modes 0|1  keep the setuid, setgid and sticky bits of
#	                    the tree's files (default 0: dropped)
#	  -license FILE     a license the user must accept before installing
#	  -readme FILE      a readme the completion page offers to show
#	  -banner GIF       the background window's picture (default none:
#	                    the product's name and company as text)
#	  -icon, -setupicon GIF  the pages' pictures (default the wizard's own,
#	                    which show no product)
#	  -menu-entry 0|1   a menu entry for the program (default 0)
#	  -desktop-launcher 0|1  a launcher on the user's desktop (default 0)
#	  -categories TEXT  the entries' menu categories, ";"-separated
#	                    (default "Utility;")
#	  -menu-icon ICON   the entries' icon: an installed file such as
#	                    "<InstallDir>/share/icon.png", or an icon theme
#	                    name (default none)
#	  -terminal 0|1     the program runs in a terminal (default 0)
#	  -install-components LIST  more install components, run after those
#	                    above: a Tcl list of records {type description
#	                    command {argument ...} condition}, such as
#	                    {Tools wish AddWishBinary {<InstallDir>/bin/wish} {}}
#	  -empty-dirs 0|1   1: every directory of the tree is installed with
#	                    its mode and time, empty ones too; 0: only those
#	                    that hold files, with the default mode (default 1)
#	  -follow-links 0|1 1: a symbolic link that leads outside the tree is
#	                    packed as what it points to; 0: it is refused
#	                    (default 0).  Links inside the tree stay links.
#	  -language CODE|auto  the installer's language: a catalog's of
#	                    installer/msgs/ (es, en, es_classic), or auto, the
#	                    user's at run time (default es)
#
#	The installer builder (mkinstaller.tcl) sources this file with
#	::mkmain::library set, and calls ::mkmain::Resolve and
#	::mkmain::Generate itself.

namespace eval ::mkmain {
    variable here [file dirname [file normalize [info script]]]
    # The builder's root as the configuration records it (info(RootDir);
    # the library is stored in its lib folder), and the platform's name.
    variable rootdir /usr/local/Baylock
    variable platform i686-Linux
    # The options that name files, found from a settings file's folder.
    variable files {-banner -icon -setupicon -license -readme}
    # How messages name options: "-name" here, "--name" in the builder.
    if {![info exists dash]} {
	variable dash -
    }
}
namespace eval ::programs {variable library 1}
source [file join $::mkmain::here programs.tcl]
namespace eval ::TARN {}
foreach path [::programs::Parts main.tcl generator] {
    source $path
}

# ::mkmain::Defaults --
#
# Results:
#	The options and their defaults, as a dict.  An empty name, version
#	or program is found from the tree, and the destination of users
#	other than root is left out, to be found from the program (Resolve);
#	the pages' pictures are those the manifest names for the main
#	script, and there is no banner.

proc ::mkmain::Defaults {} {
    set defaults [dict create \
	-tree "" -common "" -settings "" -name "" -version "" -company "" \
	-installdir "" -program "" -overwrite newer-version \
	-keep-special-modes 0 -license "" -readme "" -banner "" \
	-menu-entry 0 -desktop-launcher 0 -categories Utility\; -menu-icon "" \
	-terminal 0 -install-components {} -empty-dirs 1 -follow-links 0 \
	-language es]
    foreach kind {icon setupicon} {
	dict set defaults -$kind [lindex [::programs::Parts main.tcl $kind] 0]
    }
    return $defaults
}

# ::mkmain::Options --
#
# Results:
#	The names of every option, -user-installdir among them.

proc ::mkmain::Options {} {
    concat [dict keys [Defaults]] -user-installdir
}

# ::mkmain::Usage --
#
#	Raises a usage error (errorCode MKMAIN USAGE) about an option: one
#	line that begins with the option's name as the command line writes
#	it (none for an empty option).

proc ::mkmain::Usage {option message} {
    variable dash
    if {$option ne ""} {
	set message "$dash[string trimleft $option -]: $message"
    }
    return -code error -errorcode {MKMAIN USAGE} $message
}

# ::mkmain::Resolve --
#
#	Completes and checks the options: the settings file's under those
#	given, the defaults under both, and the name, version, program and
#	destinations found from the tree where they are left empty.
#	Resolving the result again gives it back unchanged.
#
# Arguments:
#	options	dict of options (-tree required; missing ones take their
#		default).
# Results:
#	The complete options.  Raises a usage error (errorCode MKMAIN
#	USAGE, a message naming the option) for every bad option value: an
#	unknown option, a missing or unreadable tree or settings file, a
#	bad flag, version, destination, file method, picture, license,
#	readme, program or install component record.

proc ::mkmain::Resolve {options} {
    foreach name [dict keys $options] {
	if {$name ni [Options]} {
	    return -code error -errorcode {MKMAIN USAGE} "unknown option \"$name\""
	}
    }
    if {[dict exists $options -settings] && [dict get $options -settings] ne ""} {
	set options [dict merge [ReadSettings [dict get $options -settings]] $options]
    }
    set options [dict merge [Defaults] $options]
    dict with options {}
    if {${-tree} eq ""} {
	Usage "" "no product tree given"
    }
    if {![file exists ${-tree}]} {
	Usage "" "the product tree \"[file normalize ${-tree}]\" does not exist"
    }
    if {![file isdirectory ${-tree}] || [catch {glob -nocomplain -directory ${-tree} *}]} {
	Usage "" "the product tree \"[file normalize ${-tree}]\" is not a\
		folder that can be read"
    }
    foreach name {-menu-entry -desktop-launcher -terminal -keep-special-modes
	    -empty-dirs -follow-links} {
	if {![string is boolean -strict [dict get $options $name]]} {
	    Usage $name "expected 0 or 1, not \"[dict get $options $name]\""
	}
    }
    if {${-overwrite} ni {always newer-date newer-version never}} {
	Usage -overwrite "expected always, newer-date, newer-version or never,\
		not \"${-overwrite}\""
    }
    CheckLanguage ${-language}
    dict set options -language [string tolower ${-language}]
    if {[catch {Config::CheckComponents ${-install-components}} message]} {
	Usage -install-components $message
    }
    foreach name {-banner -icon -setupicon} {
	CheckPicture $name [dict get $options $name]
    }
    foreach name {-license -readme} {
	if {[dict get $options $name] ne ""} {
	    CheckReadable $name [dict get $options $name]
	}
    }
    # "Product-1.2" names the product "Product", version 1.2.
    set folder [file tail [file normalize ${-tree}]]
    if {![regexp {^(.+)-([0-9][^-]*)$} $folder -> name version] ||
	    ![IsVersion $version]} {
	set name $folder
	set version 1.0
    }
    if {${-name} eq ""} {
	dict set options -name $name
    } elseif {[string trim ${-name}] eq "" || [regexp {[\x00-\x1f\x7f]} ${-name}]} {
	Usage -name "expected the product's name, not \"${-name}\""
    }
    if {${-version} eq ""} {
	dict set options -version $version
    } elseif {![IsVersion ${-version}]} {
	Usage -version "\"${-version}\" is not a version: expected MAJOR,\
		MAJOR.MINOR or MAJOR.MINOR.PATCH (MINOR and PATCH below 100),\
		the last field may end in d, a, b or rc and a number below 250"
    }
    if {${-installdir} eq ""} {
	dict set options -installdir \
	    "/usr/local/[dict get $options -name] [dict get $options -version]"
    }
    CheckDestination -installdir [dict get $options -installdir]
    if {${-program} eq ""} {
	dict set options -program [FirstProgram ${-tree}]
    } else {
	CheckProgram ${-tree} ${-program}
    }
    if {![dict exists $options -user-installdir]} {
	# Named by the program, or by the product when it has none.
	set folder [dict get $options -program]
	if {$folder eq ""} {
	    set folder [dict get $options -name]
	}
	dict set options -user-installdir "<Home>/.local/opt/$folder"
    } elseif {[dict get $options -user-installdir] ne ""} {
	CheckDestination -user-installdir [dict get $options -user-installdir]
    }
    if {[dict get $options -program] eq ""} {
	foreach name {-menu-entry -desktop-launcher} {
	    if {[dict get $options $name]} {
		Usage $name "needs a program: no file in the top of\
			[file normalize ${-tree}] is executable, and\
			${::mkmain::dash}program names none"
	    }
	}
    }
    return $options
}

# ::mkmain::Languages --
#
# Results:
#	The languages the message catalogs hold, sorted.

proc ::mkmain::Languages {} {
    lsort [lmap path [::programs::Parts main.tcl generator] {
	if {[file extension $path] ne ".msg"} {
	    continue
	}
	file rootname [file tail $path]
    }]
}

# ::mkmain::CheckLanguage --
#
#	Raises a usage error unless the language is "auto" or one of the
#	catalogs' (in any case).

proc ::mkmain::CheckLanguage {language} {
    if {$language ne "auto" && [string tolower $language] ni [Languages]} {
	Usage -language "expected auto or a language of the catalogs\
		([join [Languages] {, }]), not \"$language\""
    }
}

# ::mkmain::IsVersion --
#
# Results:
#	1 when a version string has one of the forms the installer's
#	VersionWeight reads and gives a weight that no other version of a
#	different form shares: MAJOR, MAJOR.MINOR or MAJOR.MINOR.PATCH in
#	decimal digits, MINOR and PATCH below 100, the last field of the
#	latter two optionally followed by a development cycle (d, a, b, rc)
#	and its number below 250; a weight above 0.  Else 0.

proc ::mkmain::IsVersion {version} {
    if {![regexp {^([0-9]+)(?:\.([0-9]{1,2})(?:\.([0-9]{1,2}))?(?:(?:d|a|b|rc)([0-9]+))?)?$} \
	    $version -> major minor patch serial]} {
	return 0
    }
    if {$serial ne "" && [scan $serial %d] >= 250} {
	return 0
    }
    # A lone major of 0 weighs nothing, as unreadable versions do.
    expr {$minor ne "" || [scan $major %d] > 0}
}

# ::mkmain::CheckDestination --
#
#	A default destination is an absolute folder, or begins with a
#	placeholder (<Home>) that makes it one when the installer runs.

proc ::mkmain::CheckDestination {option path} {
    if {[file pathtype $path] ne "absolute" && ![string match <?*>* $path]} {
	Usage $option "expected an absolute folder or one that begins with\
		a placeholder such as <Home>, not \"$path\""
    }
}

# ::mkmain::CheckReadable --
#
#	Raises a usage error unless path names a file that can be read.

proc ::mkmain::CheckReadable {option path} {
    if {![file isfile $path]} {
	Usage $option "there is no file \"$path\""
    }
    if {[catch {close [open $path rb]} message]} {
	Usage $option "cannot read \"$path\": $message"
    }
}

# ::mkmain::CheckPicture --
#
#	An empty value names no picture; otherwise a readable GIF file.

proc ::mkmain::CheckPicture {option path} {
    if {$path eq ""} {
	return
    }
    CheckReadable $option $path
    set fd [open $path rb]
    set head [read $fd 6]
    close $fd
    if {$head ni {GIF87a GIF89a}} {
	Usage $option "\"$path\" is not a GIF picture"
    }
}

# ::mkmain::CheckProgram --
#
#	The program is a file inside the tree, named relative to its top,
#	that has an execute permission bit.

proc ::mkmain::CheckProgram {tree program} {
    set path [file join $tree $program]
    if {[file pathtype $program] ne "relative" || ".." in [file split $program]} {
	Usage -program "expected a file of the tree named from its top, not\
		\"$program\""
    }
    if {![file isfile $path]} {
	Usage -program "\"$program\" is not a file in the product tree\
		[file normalize $tree]"
    }
    if {!([file attributes $path -permissions] & 0111)} {
	Usage -program "\"$program\" in the product tree is not executable"
    }
}

# ::mkmain::ReadSettings --
#
# Results:
#	The options of a settings file (see -settings), read as UTF-8, as a
#	dict; the files it names joined to the file's folder.  Raises a
#	usage error for a file that cannot be read, that is not option and
#	value pairs, or that names options that have no place there (-tree,
#	-common, -settings) or do not exist.

proc ::mkmain::ReadSettings {path} {
    variable files
    if {[catch {open $path r} fd]} {
	Usage -settings "cannot read \"$path\": [SystemMessage $fd]"
    }
    fconfigure $fd -encoding utf-8
    set lines [split [read $fd] \n]
    close $fd
    set text [join [lsearch -all -inline -not -regexp $lines {^\s*#}] \n]
    if {[catch {llength $text} length] || $length % 2} {
	Usage -settings "the settings in $path are not option and value pairs"
    }
    set settings [dict create]
    foreach {name value} $text {
	set name -[string trimleft $name -]
	if {$name in {-tree -common -settings} || $name ni [Options]} {
	    Usage -settings "the settings in $path name \"$name\", which is\
		    not a product setting"
	}
	if {$value eq "" && $name in {-name -version -program -installdir
		-overwrite -icon -setupicon}} {
	    Usage -settings "the settings in $path give \"$name\" an empty value"
	}
	if {$name in $files && $value ne ""} {
	    set value [file join [file dirname [file normalize $path]] $value]
	}
	dict set settings $name $value
    }
    return $settings
}

# ::mkmain::SystemMessage --
#
# Results:
#	The reason of a failed open, without the file name Tcl puts before
#	it.

proc ::mkmain::SystemMessage {message} {
    regsub {^couldn't open "[^\n]*": } $message "" message
    return $message
}

# ::mkmain::FirstProgram --
#
# Results:
#	The name of the first file in the top of a tree, by name, that has
#	an execute permission bit; empty when there is none (a product
#	without a program, such as a library or documents).

proc ::mkmain::FirstProgram {tree} {
    foreach path [lsort [glob -nocomplain -types f -directory $tree *]] {
	if {[file attributes $path -permissions] & 0111} {
	    return [file tail $path]
	}
    }
    return ""
}

# ::mkmain::Generate --
#
#	Writes the main script.
#
# Arguments:
#	options	dict of the options above (completed by Resolve).
#	output	the main script to write (replaced whole, or left alone when
#		writing fails).
# Results:
#	The name of the array that holds the scanned tree, ::mkmain::tree
#	(Config::ScanTree's array: the caller unsets it when done).  Raises as
#	Resolve does, when -common is missing, when writing fails, and with
#	errorCode MKMAIN USAGE for symbolic links that cannot be packed (one
#	that leads outside the tree without -follow-links, one that leads
#	nowhere or into a loop with it).

proc ::mkmain::Generate {options output} {
    variable rootdir
    variable platform
    set options [Resolve $options]
    dict with options {}
    if {${-common} eq ""} {
	Usage -common "the installer library is required"
    }

    # The scanned tree is left in one array that the configuration reads
    # where it lies and the caller takes over.
    variable tree
    unset -nocomplain tree
    if {[catch {Config::ScanTree ${-tree} ::mkmain::tree -directories ${-empty-dirs} \
	    -followlinks ${-follow-links} -special ${-keep-special-modes}} \
	    message details]} {
	if {[dict get $details -errorcode] eq {CONFIG TREE}} {
	    return -code error -errorcode {MKMAIN USAGE} $message
	}
	return -options $details $message
    }
    set settings [dict create \
	name ${-name} version ${-version} \
	company ${-company} installdir ${-installdir} \
	userinstalldir ${-user-installdir} \
	program ${-program} rootdir $rootdir \
	platform $platform tree ::mkmain::tree \
	images [dict create banner ${-banner} product ${-icon} \
		setup ${-setupicon}] \
	overwrite ${-overwrite} \
	license [expr {${-license} ne ""}] readme [expr {${-readme} ne ""}] \
	menuentry ${-menu-entry} launcher ${-desktop-launcher} \
	categories ${-categories} menuicon ${-menu-icon} \
	terminal ${-terminal} components ${-install-components} \
	language ${-language}]

    ::programs::WriteFile $output [list ::mkmain::Write $settings ${-common}]
    return ::mkmain::tree
}

# ::mkmain::Write --
#
#	Writes the main script to a channel: the graphical-environment check,
#	the configuration, the wizard's parts, the library, and, unless the
#	scripts are only loaded to preview panes, the engine's and the
#	start-up's parts and the calls that start the wizard.
#
# Arguments:
#	settings	the configuration (Config::Write).
#	common		the assembled installer library.
#	out		the channel.

proc ::mkmain::Write {settings common out} {
    puts $out "# Main script of the [dict get $settings name]\
	    [dict get $settings version] installer."
    puts $out "# Generated by packaging/mkmain.tcl; do not edit.\n"
    puts $out {if {![info exists tk_patchLevel] && ![info exists ::TARN] &&
	[lsearch -glob $argv --*] < 0} {
    puts "This install must be run in a graphical environment."
    exit 1
}
}
    Config::Write $out $settings
    foreach path [::programs::Parts main.tcl wizard] {
	puts $out [::programs::Source $path]
    }
    puts $out [::programs::Source $common]
    # Preview mode (the builder showing panes) has no engine and no start.
    puts $out "if {!\[info exists ::TARN\]} {\n"
    foreach path [concat [::programs::Parts main.tcl engine] \
	    [::programs::Parts main.tcl start]] {
	puts $out [::programs::Source $path]
    }
    puts $out "::TARN::CommandLine \$argv\n::TARN::InitInstall\ninit \$argc \$argv\nmain \$argc \$argv\n}"
}

if {[info exists ::mkmain::library]} {
    return
}

proc usage {message} {
    puts stderr "mkmain: $message"
    puts stderr "usage: mkmain.tcl ?-tree DIR? ?-common FILE? ?-settings FILE?\
	    ?-name TEXT? ?-version TEXT? ?-company TEXT? ?-installdir PATH?\
	    ?-user-installdir PATH? ?-program NAME? ?-overwrite RULE?\
	    ?-keep-special-modes 0|1? ?-license FILE? ?-readme FILE?\
	    ?-banner GIF? ?-icon GIF? ?-setupicon GIF?\
	    ?-menu-entry 0|1? ?-desktop-launcher 0|1? ?-categories TEXT?\
	    ?-menu-icon ICON? ?-terminal 0|1? ?-install-components LIST?\
	    ?-empty-dirs 0|1? ?-follow-links 0|1? ?-language CODE|auto? output"
    exit 2
}

if {[llength $argv] % 2 != 1} {
    usage "expected option-value pairs and an output file"
}
if {[catch {::mkmain::Generate [lrange $argv 0 end-1] [lindex $argv end]} message details]} {
    if {[dict get $details -errorcode] eq {MKMAIN USAGE}} {
	usage $message
    }
    puts stderr "mkmain: $message"
    exit 1
}
exit 0
