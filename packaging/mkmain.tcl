# mkmain.tcl --
#
#	Writes the main script of an installer from a product tree and the
#	product's settings: the graphical-environment check, the configuration
#	(installer/config/model.tcl), the window procedures, the installer
#	library common.tcl, the engine, the start-up procedures and the calls
#	that start the wizard.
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
    variable source [file dirname $here]
    # The engine's files, inlined in this order after the library.
    variable engine {setup desktop freedesktop build copy unpacker uninstaller
	components windows}
    # The builder's root as the configuration records it (info(RootDir);
    # the library is stored in its lib folder), and the platform's name.
    variable rootdir /usr/local/Baylock
    variable platform i686-Linux
}
source [file join $::mkmain::source installer config model.tcl]

# ::mkmain::Defaults --
#
# Results:
#	The options and their defaults, as a dict.

proc ::mkmain::Defaults {} {
    variable here
    dict create \
	-tree "" -common "" -name "Norvale Skyvane" -version 0.6.1 \
	-company "Baylock Software" -installdir "" -program NorvaleSkyvane \
	-banner [file join $here demo-art banner.gif] \
	-icon [file join $here demo-art product-icon.gif] \
	-setupicon [file join $here demo-art setup-icon.gif] \
	-menu-entry 0 -desktop-launcher 0 -categories Utility\; -menu-icon "" \
	-terminal 0 -install-components {}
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
    variable source
    variable engine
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

    set temporary $output.new
    set out [open $temporary w]
    try {
	fconfigure $out -encoding ascii -translation lf
	puts $out "# Main script of the ${-name} ${-version} installer."
	puts $out "# Generated by packaging/mkmain.tcl; do not edit.\n"
	puts $out {if {![info exists tk_patchLevel] && ![info exists ::TARN]} {
    puts "This install must be run in a graphical environment."
    exit 1
}
}
	Config::Write $out $settings
	foreach name {frame background preparation destination copy completion
		exitconfirm readme} {
	    puts $out [ReadSource [file join $source installer wizard $name.tcl]]
	}
	puts $out [ReadSource ${-common}]
	# Preview mode (the builder showing panes) has no engine and no start.
	puts $out "if {!\[info exists ::TARN\]} {\n"
	foreach name $engine {
	    puts $out [ReadSource [file join $source installer engine $name.tcl]]
	}
	puts $out [ReadSource [file join $source installer wizard startup.tcl]]
	puts $out "::TARN::InitInstall\ninit \$argc \$argv\nmain \$argc \$argv\n}"
	close $out
    } on error {message details} {
	catch {close $out}
	catch {file delete $temporary}
	return -options $details $message
    }
    file rename -force $temporary $output
    return [array get tree]
}

# ::mkmain::ReadSource --
#
# Results:
#	The text of a script, with a line saying where it came from.

proc ::mkmain::ReadSource {path} {
    set fd [open $path r]
    fconfigure $fd -encoding ascii
    set data [read $fd]
    close $fd
    return "# ---- [file tail [file dirname $path]]/[file tail $path]\n$data"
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
