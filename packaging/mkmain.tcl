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
#	  -name TEXT        product name           (default "Norvale Skyvane")
#	  -version TEXT     product version        (default "0.6.1")
#	  -company TEXT     company name           (default "Baylock Software")
#	  -installdir PATH  default destination    (default "/usr/local/NAME VERSION")
#	  -program NAME     the product's program in the top of the tree
#	                    (default "NorvaleSkyvane")
#	  -banner, -icon, -setupicon GIF   the pictures (default the demo's)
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
#	::mkmain::library set, and calls ::mkmain::Generate itself.

namespace eval ::mkmain {
    variable here [file dirname [file normalize [info script]]]
    # The builder's root as the configuration records it (info(RootDir);
    # the library is stored in its lib folder), and the platform's name.
    variable rootdir /usr/local/Baylock
    variable platform i686-Linux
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
#	The options and their defaults, as a dict.  The pictures are those
#	the manifest names for the main script.

proc ::mkmain::Defaults {} {
    set defaults [dict create \
	-tree "" -common "" -name "Norvale Skyvane" -version 0.6.1 \
	-company "Baylock Software" -installdir "" -program NorvaleSkyvane \
	-menu-entry 0 -desktop-launcher 0 -categories Utility\; -menu-icon "" \
	-terminal 0 -install-components {}]
    foreach kind {banner icon setupicon} {
	dict set defaults -$kind [lindex [::programs::Parts main.tcl $kind] 0]
    }
    return $defaults
}

# ::mkmain::Generate --
#
#	Writes the main script.
#
# Arguments:
#	options	dict of the options above (missing ones take their default).
#	output	the main script to write (replaced whole, or left alone when
#		writing fails).
# Results:
#	The scanned tree (Config::ScanTree's array, as a list).  Raises with
#	a message for bad options (errorCode MKMAIN USAGE for a bad flag
#	value or install component record) or when writing fails.

proc ::mkmain::Generate {options output} {
    variable rootdir
    variable platform
    set options [dict merge [Defaults] $options]
    foreach name [dict keys $options] {
	if {![dict exists [Defaults] $name]} {
	    return -code error "unknown option \"$name\""
	}
    }
    dict with options {}
    foreach name {-tree -common} {
	if {[dict get $options $name] eq ""} {
	    return -code error "$name is required"
	}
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
    if {${-installdir} eq ""} {
	set -installdir "/usr/local/${-name} ${-version}"
    }
    if {![file isfile [file join ${-tree} ${-program}]]} {
	return -code error "the program \"${-program}\" is not in ${-tree}"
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
    puts $out {if {![info exists tk_patchLevel] && ![info exists ::TARN]} {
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
    puts $out "::TARN::InitInstall\ninit \$argc \$argv\nmain \$argc \$argv\n}"
}

if {[info exists ::mkmain::library]} {
    return
}

proc usage {message} {
    puts stderr "mkmain: $message"
    puts stderr "usage: mkmain.tcl ?-tree DIR? ?-common FILE? ?-name TEXT?\
	    ?-version TEXT? ?-company TEXT? ?-installdir PATH? ?-program NAME?\
	    ?-banner GIF? ?-icon GIF? ?-setupicon GIF? ?-menu-entry 0|1?\
	    ?-desktop-launcher 0|1? ?-categories TEXT? ?-menu-icon ICON?\
	    ?-terminal 0|1? ?-install-components LIST? output"
    exit 2
}

if {[llength $argv] % 2 != 1} {
    usage "expected option-value pairs and an output file"
}
set options [lrange $argv 0 end-1]
foreach name [dict keys $options] {
    if {![dict exists [::mkmain::Defaults] $name]} {
	usage "unknown option \"$name\""
    }
}
foreach name {-tree -common} {
    if {![dict exists $options $name] || [dict get $options $name] eq ""} {
	usage "$name is required"
    }
}
if {[catch {::mkmain::Generate $options [lindex $argv end]} message details]} {
    if {[string match {the program *} $message] ||
	    [dict get $details -errorcode] eq {MKMAIN USAGE}} {
	usage $message
    }
    puts stderr "mkmain: $message"
    exit 1
}
exit 0
