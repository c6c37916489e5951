
# Tcl modules carried in an archive.  Directory listing does not see archive
# directories, so the module search cannot find them by itself: each one is
# registered by name, as the module search would, from the list the build
# wrote here (name, version, path under the tcl8 tree of this library).
# (tm.tcl makes that tree a module path when it loads.)
if {[llength [info commands ::zvfs::list]]} {
    apply {{root} {
	foreach {name version file} {
@MODULES@	} {
	    set file [file join $root $file]
	    package ifneeded $name $version \
		"[list package provide $name $version];[list source -encoding utf-8 $file]"
	}
    }} [file join $::tcl_library tcl8]
}
