# The package directories of the library carried in this program's archive,
# for interpreters that take their auto_path from the environment.
apply {{} {
    set path [expr {[info exists ::env(TCLLIBPATH)] ? $::env(TCLLIBPATH) : ""}]
    set more {}
    foreach dir {/zvfs/tcl/http1.0 /zvfs/tcl/opt0.4 /zvfs/tcl/tcl8/8.4 /zvfs/tcl/tcl8/8.5
	    /zvfs/tcl/tcl8/8.6 /zvfs/tcl/encoding} {
	if {$dir ni $path} {
	    lappend more $dir
	}
    }
    if {[llength $more] || ![info exists ::env(TCLLIBPATH)]} {
	set ::env(TCLLIBPATH) [concat $path $more]
    }
}}

