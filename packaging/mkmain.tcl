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
#	  -settings FILE    more of the options below, read from a file: option
#	                    and value pairs as a Tcl list, "#" comment lines;
#	                    pictures named there are found from the file's
#	                    folder.  Options given here win.
#	  -name TEXT        product name   (default: the tree's folder name
#	                    without a "-VERSION" ending)
#	  -version TEXT     product version (default: that ending, else "1.0")
#	  -company TEXT     company name           (default none)
#	  -installdir PATH  default destination    (default "/usr/local/NAME VERSION")
#	  -program NAME     the product's program in the top of the tree
#	                    (default: the first executable file there, by name)
#	  -banner, -icon, -setupicon GIF   the pictures (default the wizard's
#	                    own, which show no product)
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
    # The options that name pictures, found from a settings file's folder.
    variable pictures {-banner -icon -setupicon}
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
#	or program is found from the tree (Resolve); the pictures are those
#	the manifest names for the main script.

proc ::mkmain::Defaults {} {
    set defaults [dict create \
	-tree "" -common "" -settings "" -name "" -version "" -company "" \
	-installdir "" -program "" \
	-menu-entry 0 -desktop-launcher 0 -categories Utility\; -menu-icon "" \
	-terminal 0 -install-components {}]
    foreach kind {banner icon setupicon} {
	dict set defaults -$kind [lindex [::programs::Parts main.tcl $kind] 0]
    }
    return $defaults
}

# ::mkmain::Resolve --
#
#	Completes the options: the settings file's under those given, the
#	defaults under both, and the name, version, program and destination
#	found from the tree where they are left empty.  Resolving the result
#	again gives it back unchanged.
#
# Arguments:
#	options	dict of options (-tree required; missing ones take their
#		default).
# Results:
#	The complete options.  Raises with a message for bad options
#	(errorCode MKMAIN USAGE for an unknown option, a missing tree, a bad
#	flag value, install component record or settings file), for a
#	settings file that cannot be read, and when the tree or the program
#	in it is missing.

proc ::mkmain::Resolve {options} {
    foreach name [dict keys $options] {
	if {![dict exists [Defaults] $name]} {
	    return -code error -errorcode {MKMAIN USAGE} "unknown option \"$name\""
	}
    }
    if {[dict exists $options -settings] && [dict get $options -settings] ne ""} {
	set options [dict merge [ReadSettings [dict get $options -settings]] $options]
    }
    set options [dict merge [Defaults] $options]
    dict with options {}
    if {${-tree} eq ""} {
	return -code error -errorcode {MKMAIN USAGE} "-tree is required"
    }
    if {![file isdirectory ${-tree}]} {
	return -code error "no product tree at \"[file normalize ${-tree}]\""
    }
    foreach name {-menu-entry -desktop-launcher -terminal} {
	if {![string is boolean -strict [dict get $options $name]]} {
	    return -code error -errorcode {MKMAIN USAGE} "$name expects 0 or 1,\
		    not \"[dict get $options $name]\""
	}
    }
    if {[catch {Config::CheckComponents ${-install-components}} message]} {
	return -code error -errorcode {MKMAIN USAGE} $message
    }
    # "Product-1.2" names the product "Product", version 1.2.
    set folder [file tail [file normalize ${-tree}]]
    if {![regexp {^(.+)-([0-9][^-]*)$} $folder -> name version]} {
	set name $folder
	set version 1.0
    }
    if {${-name} eq ""} {
	dict set options -name $name
    }
    if {${-version} eq ""} {
	dict set options -version $version
    }
    if {${-installdir} eq ""} {
	dict set options -installdir \
	    "/usr/local/[dict get $options -name] [dict get $options -version]"
    }
    if {${-program} eq ""} {
	dict set options -program [FirstProgram ${-tree}]
    } elseif {![file isfile [file join ${-tree} ${-program}]]} {
	return -code error "the program \"${-program}\" is not in ${-tree}"
    }
    return $options
}

# ::mkmain::ReadSettings --
#
# Results:
#	The options of a settings file (see -settings), as a dict; the
#	pictures' paths joined to the file's folder.  Raises for a file
#	that cannot be read, and with errorCode MKMAIN USAGE for one that
#	is not option and value pairs or names options that have no place
#	there (-tree, -common, -settings) or do not exist.

proc ::mkmain::ReadSettings {path} {
    variable pictures
    set fd [open $path r]
    set lines [split [read $fd] \n]
    close $fd
    set text [join [lsearch -all -inline -not -regexp $lines {^\s*#}] \n]
    if {[catch {llength $text} length] || $length % 2} {
	return -code error -errorcode {MKMAIN USAGE} \
	    "the settings in $path are not option and value pairs"
    }
    set settings [dict create]
    foreach {name value} $text {
	set name -[string trimleft $name -]
	if {$name in {-tree -common -settings} || ![dict exists [Defaults] $name]} {
	    return -code error -errorcode {MKMAIN USAGE} \
		"the settings in $path name \"$name\", which is not a product setting"
	}
	if {$name in $pictures} {
	    set value [file join [file dirname [file normalize $path]] $value]
	}
	dict set settings $name $value
    }
    return $settings
}

# ::mkmain::FirstProgram --
#
# Results:
#	The name of the first file in the top of a tree, by name, that has
#	an execute permission bit.  Raises when there is none.

proc ::mkmain::FirstProgram {tree} {
    foreach path [lsort [glob -nocomplain -types f -directory $tree *]] {
	if {[file attributes $path -permissions] & 0111} {
	    return [file tail $path]
	}
    }
    return -code error "the program is not given, and no file in the top of\
	    $tree is executable"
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
#	The scanned tree (Config::ScanTree's array, as a list).  Raises as
#	Resolve does, when -common is missing, or when writing fails.

proc ::mkmain::Generate {options output} {
    variable rootdir
    variable platform
    set options [Resolve $options]
    dict with options {}
    if {${-common} eq ""} {
	return -code error -errorcode {MKMAIN USAGE} "-common is required"
    }

    Config::ScanTree ${-tree} tree
    set settings [dict create \
	name ${-name} version ${-version} \
	company ${-company} installdir ${-installdir} \
	program ${-program} rootdir $rootdir \
	platform $platform tree [array get tree] \
	images [dict create banner ${-banner} product ${-icon} \
		setup ${-setupicon}] \
	menuentry ${-menu-entry} launcher ${-desktop-launcher} \
	categories ${-categories} menuicon ${-menu-icon} \
	terminal ${-terminal} components ${-install-components}]

    ::programs::WriteFile $output [list ::mkmain::Write $settings ${-common}]
    return [array get tree]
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
	    ?-program NAME? ?-banner GIF? ?-icon GIF? ?-setupicon GIF?\
	    ?-menu-entry 0|1? ?-desktop-launcher 0|1? ?-categories TEXT?\
	    ?-menu-icon ICON? ?-terminal 0|1? ?-install-components LIST? output"
    exit 2
}

if {[llength $argv] % 2 != 1} {
    usage "expected option-value pairs and an output file"
}
if {[catch {::mkmain::Generate [lrange $argv 0 end-1] [lindex $argv end]} message details]} {
    if {[string match {the program *} $message] ||
	    [dict get $details -errorcode] eq {MKMAIN USAGE}} {
	usage $message
    }
    puts stderr "mkmain: $message"
    exit 1
}
exit 0
