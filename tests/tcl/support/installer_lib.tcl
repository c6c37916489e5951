# installer_lib.tcl --
#
#	Set-up shared by the installer's script tests: testlib, the assembled
#	library common.tcl, and children that run a script against the library
#	in a fresh process, optionally with a directory made read-only.

source [file join $env(QUARRION_SOURCE_DIR) tests tcl support testlib.tcl]
set ::common [file join $::bin installer common.tcl]

# A directory that even root cannot write: a read-only tmpfs mounted in a
# private mount namespace (unshare -m) for root, plain permissions for
# anybody else.
testConstraint readOnlyDir [expr {[exec id -u] != 0 ||
    ![catch {exec unshare -m true 2>@1}]}]
if {![testConstraint readOnlyDir]} {
    puts "read-only directory cases skipped: running as root without unshare -m"
}

# child body ?-readonly dir? ?-env dict? ?-display 1? --
#	Runs body in a new runtime process after the library and returns
#	{status output}.  -readonly makes that directory read-only for the
#	child; -env sets environment variables; -display 1 keeps the display
#	(the child then has Tk).
proc child {body args} {
    array set option {-readonly "" -env {} -display 0}
    array set option $args
    set script [writeFile [file join $::work child-[incr ::childCount].tcl] \
	"fconfigure stdout -encoding utf-8\nsource [list $::common]\n$body\nexit 0\n" lf]
    set command [list $::shell $script]
    set readOnly $option(-readonly)
    if {$readOnly ne ""} {
	file mkdir $readOnly
	if {[exec id -u] == 0} {
	    set command [list unshare -m sh -c \
		{mount -t tmpfs -o ro,mode=0555 quarrion-ro "$1" && shift && exec "$@"} \
		sh $readOnly {*}$command]
	} else {
	    file attributes $readOnly -permissions 0555
	}
    }
    set saved [array get ::env]
    try {
	array set ::env $option(-env)
	if {!$option(-display)} {
	    unset -nocomplain ::env(DISPLAY)
	}
	set status 0
	set channel [open |[list {*}$command 2>@1] r]
	fconfigure $channel -encoding utf-8
	set output [read $channel]
	if {[catch {close $channel} message details]} {
	    set status [lindex [dict get $details -errorcode] 2]
	}
    } finally {
	array unset ::env *
	array set ::env $saved
    }
    list $status [string trimright $output \n]
}
