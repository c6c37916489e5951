
# Tcl modules carried in an archive.  Directory listing does not see archive
# directories, so the module search cannot find them by itself: register
# each one by name, as the module search would, and make its directory a
# module path.
if {[llength [info commands ::zvfs::list]]} {
    apply {{root} {
        set dirs {}
        foreach file [::zvfs::list -glob $root/*.tm] {
            set rel [string range $file [string length $root/] end]
            set parts [file split $rel]
            set dir [lindex $parts 0]
            if {![regexp {^([_[:alpha:]][:_[:alnum:]]*)-([[:digit:]].*)[.]tm$} \
                    [lindex $parts end] -> name version]} {
                continue
            }
            if {[llength $parts] > 2} {
                set name [join [concat [lrange $parts 1 end-1] [list $name]] ::]
            }
            if {$dir ni $dirs} {
                lappend dirs $dir
            }
            package ifneeded $name $version \
                "[list package provide $name $version];[list source -encoding utf-8 $file]"
        }
        foreach dir [lsort -decreasing $dirs] {
            ::tcl::tm::path add [file join $root $dir]
        }
    }} [file join $::tcl_library tcl8]
}
