# wrapped_application.tcl --
#
#	The unpacker's half of a wrapped application: a full copy of the
#	installer's file under the application's name.  The installer later
#	writes the init record that names the application's script into the
#	copy (its own AddWrappedApplication).

# ::TARN::AddWrappedApplication --
#
#	Writes ":FILE" with the application's bare name and copies the
#	installer's file to binaryName, which it replaces, with progress
#	lines; missing directory levels are created.  The copy is logged.
#
#	The copy procedure names a copy after its source, so the copy is
#	made from a link to the installer that bears the application's name,
#	in the private temporary directory: written straight under its own
#	name, it never passes through the installer's name in the target
#	directory, where it would overwrite a payload file of that name, or
#	the installer itself when that is run from there.
#
# Arguments:
#	startupScript	not used here.
#	binaryName	the application's path, placeholders substituted.
# Results:
#	None.  Raises when binaryName names a directory or the installer
#	itself, or when the copy fails.

proc ::TARN::AddWrappedApplication {startupScript binaryName} {
    global info
    set file [SubstDir $binaryName]
    output ":FILE [list [file tail $file]]"
    if {[file isdirectory $file]} {
	return -code error "cannot install the application $file:\
		a directory of that name exists"
    }
    set installer [file normalize $info(installer)]
    if {[file normalize $file] eq $installer} {
	return -code error "cannot install the application $file:\
		it is the installer itself"
    }
    set dir [file dirname $file]
    CreateDirTree $dir
    set links [TmpDir wrapped]
    file delete -force -- $links
    file mkdir $links
    try {
	set link [file join $links [file tail $file]]
	file link -symbolic $link $installer
	unpack $link $dir overwrite
    } finally {
	file delete -force -- $links
    }
}
