# wizard_lib.tcl --
#
#	Set-up shared by the wizard's tests under Xvfb: the generated demo
#	main script loaded without its start-up calls, so a test can drive
#	InitInstall, init and the panes itself, in this process or in a
#	child.

source [file join $env(QUARRION_SOURCE_DIR) tests tcl support installer_lib.tcl]
set ::mainScript [file join $::bin installer NorvaleSkyvane-main.tcl]
set env(TEMP) [file join $::work temp]
file mkdir $env(TEMP)

# The main script less its last three lines (InitInstall, init, main).
set ::installerScript [apply {{} {
    set text [readFile $::mainScript lf]
    set calls "::TARN::InitInstall\ninit \$argc \$argv\nmain \$argc \$argv\n"
    set at [string last $calls $text]
    if {$at < 0} {
	error "no start-up calls in $::mainScript"
    }
    writeFile [file join $::work installer.tcl] \
	[string replace $text $at [expr {$at + [string length $calls] - 1}] ""] lf
}}]

# loadInstaller args --
#	Defines what the main script defines, then runs InitInstall and init
#	with args as the command line.
proc loadInstaller {args} {
    set ::argv $args
    set ::argc [llength $args]
    uplevel #0 [list source $::installerScript]
    ::TARN::InitInstall
    init $::argc $::argv
}

# installerChild body ?child options? --
#	Runs body in a new process with the display, after loading the
#	installer in testing mode.  Returns {status output}.
proc installerChild {body args} {
    child "set argv -T\nset argc 1\nsource [list $::installerScript]
	::TARN::InitInstall\ninit \$argc \$argv\n$body" -display 1 {*}$args
}

# placed window --
#	Where and how big the placer put a widget: x y width height, an empty
#	width or height standing for the widget's natural size.
proc placed {w} {
    set info [place info $w]
    lmap option {-x -y -width -height} {dict get $info $option}
}
