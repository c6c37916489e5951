# languages_lib.tcl --
#
#	Set-up shared by the tests of the wizard's languages and resolutions
#	under Xvfb: a small product with a license and a readme, and the main
#	scripts of its installers built with --language es, en and auto, less
#	their start-up calls; children that run one of them, and pictures of
#	its pages.

source [file join $env(QUARRION_SOURCE_DIR) tests tcl support installer_lib.tcl]
set mkmain [file join $::src packaging mkmain.tcl]
testConstraint import [expr {[auto_execok import] ne ""}]

# A small product and its installers' main scripts, less their start-up
# calls, one per language the builder was given.
set tree [file join $::work product]
writeFile [file join $tree run] "#!/bin/sh\n"
file attributes [file join $tree run] -permissions 0755
foreach language {es en auto} {
    set main [file join $::work main-$language.tcl]
    lassign [run $::shell $mkmain -tree $tree -common $::common -name Probe \
	-version 1.0 -readme [writeFile [file join $::work readme.txt] r] \
	-license [writeFile [file join $::work license.txt] \
	    "Probe license: use it as you like.\n"] \
	-language $language $main] status message
    if {$status} {
	error "mkmain: $message"
    }
    set text [readFile $main lf]
    set calls "::TARN::InitInstall\ninit \$argc \$argv\nmain \$argc \$argv\n"
    set at [string last $calls $text]
    set scripts($language) [writeFile [file join $::work installer-$language.tcl] \
	[string replace $text $at [expr {$at + [string length $calls] - 1}] ""] lf]
}

# languageChild language body ?name value ...? --
#	Runs body in a child with the display after the installer built for
#	the language, started in testing mode; the pairs set environment
#	variables.  Returns {status output}.
proc languageChild {language body args} {
    # The installer's private temporary folder goes to the test's own
    # directory: the child ends without the installer's clean-up.
    set temp [file join $::work temp]
    file mkdir $temp
    child "set argv -T\nset argc 1\nsource [list $::scripts($language)]
	::TARN::InitInstall\ninit \$argc \$argv\n$body" -display 1 \
	-env [list TEMP $temp {*}$args]
}

# pageShots language prefix ?name value ...? --
#	Shows each page of the installer built for the language in turn and
#	saves its picture as build/screenshots/<prefix>-<page>.png.  Returns
#	the pages' names; raises with the child's output when it fails.
proc pageShots {language prefix args} {
    set shots [file join $::bin screenshots]
    file mkdir $shots
    lassign [languageChild $language [string map [list @SHOTS@ [list $shots] \
	    @PREFIX@ $prefix @LICENSE@ [list [file join $::work license.txt]]] {
	proc shot {name w} {
	    wm deiconify $w
	    raise $w
	    update
	    after 300
	    update
	    exec import -window [wm frame $w] [file join @SHOTS@ @PREFIX@-$name.png]
	    wm withdraw $w
	    update
	    lappend ::shots $name
	}
	# Testing mode reads nothing from the installer's archive.
	set PaneProperties(.license,LicenseFile) @LICENSE@
	::TARN::Window create .main
	foreach pane [concat $PaneList .exitSetup .setup] {
	    ::TARN::Window create $pane
	}
	.setup.progress configure -percent 60
	shot preparation .setup
	shot license .license
	shot destination .destLoc
	set info(groupBeingInstalled) {Program Files}
	set info(fileBeingInstalled) run
	.copyFiles.progress configure -percent 40
	shot copy .copyFiles
	shot completion .setupComplete
	shot exit-confirmation .exitSetup
	puts $::shots
    }] {*}$args] status output
    if {$status} {
	error $output
    }
    return $output
}
