# The package directories of the library carried in this program's archive,
# for interpreters that take their auto_path from the environment.
if {![info exists env(TCLLIBPATH)]} {
    set env(TCLLIBPATH) {}
}
foreach tclDir {/zvfs/tcl/http1.0 /zvfs/tcl/opt0.4 /zvfs/tcl/tcl8/8.4 /zvfs/tcl/tcl8/8.5
        /zvfs/tcl/tcl8/8.6 /zvfs/tcl/encoding} {
    if {$tclDir ni $env(TCLLIBPATH)} {
        lappend env(TCLLIBPATH) $tclDir
    }
}
unset tclDir

