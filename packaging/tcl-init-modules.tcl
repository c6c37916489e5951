
# Tcl modules carried in an archive.  Directory listing does not see archive
# directories, so the module search cannot find them by itself: register
# each one by name, as the module search would.  (tm.tcl makes the tcl8
# tree inside this library a module path when it loads.)
if {[llength [info commands ::zvfs::list]]} {
    apply {{root} {
	foreach file [::zvfs::list -glob $root/*.tm] {
	    set rel [string range $file [string length $root/] end]
	    set parts [file split $rel]
	    # name-version.tm, the version beginning with a digit
	    set tail [file rootname [lindex $parts end]]
	    set dash [string first - $tail]
	    set name [string range $tail 0 [expr {$dash - 1}]]
	    set version [string range $tail [expr {$dash + 1}] end]
	    if {$dash < 1 || ![string is digit [string index $version 0]]
		    || $version eq ""} {
		continue
	    }
	    if {[llength $parts] > 2} {
		set name [join [concat [lrange $parts 1 end-1] [list $name]] ::]
	    }
	    package ifneeded $name $version \
		"[list package provide $name $version];[list source -encoding utf-8 $file]"
	}
    }} [file join $::tcl_library tcl8]
}
