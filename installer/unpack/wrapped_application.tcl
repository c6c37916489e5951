# wrapped_application.tcl --
#
#	The unpacker's half of a wrapped application: a full copy of the
#	installer's file under the application's name.  The installer later
#	writes the init record that names the application's script into the
#	copy (its own AddWrappedApplication).

# ::TARN::AddWrappedApplication --
#
#	Writes ":FILE" with the application's bare name, copies the
#	installer's file (with progress lines) and renames the copy to
#	binaryName, which it replaces; missing directory levels are created.
#	The copy is made in a private directory beside the target and moved
#	from there, so it never overwrites a file that bears the installer's
#	own name (a payload file, or the installer itself when it is run
#	from the install directory).  The application is logged.
#
# Arguments:
#	startupScript	not used here.
#	binaryName	the application's path, placeholders substituted.
# Results:
#	None.  Raises when binaryName names a directory or the copy fails.

proc ::TARN::AddWrappedApplication {startupScript binaryName} {
    global info conf
    set file [SubstDir $binaryName]
    output ":FILE [list [file tail $file]]"
    if {[file isdirectory $file]} {
	return -code error "cannot install the application $file:\
		a directory of that name exists"
    }
    set dir [file dirname $file]
    CreateDirTree $dir
    set staging [file join $dir .[file tail $file].part[pid]]
    file mkdir $staging
    try {
	set copy [unpack $info(installer) $staging overwrite]
	file rename -force -- $copy $file
    } finally {
	file delete -force -- $staging
    }
    # The copy's own line would name a file that no longer exists.
    if {[lindex $conf(LOG) end] eq ":FILE [list $copy]"} {
	set conf(LOG) [lrange $conf(LOG) 0 end-1]
    }
    LogFile $file
}
