# build.tcl --
#
#	How the engine builds executables: the running installer's stub
#	followed by a copy of the blank archive, to which a script and an init
#	record naming it are added.  Used for the unpacker, the uninstaller and
#	the tools an installation builds.

# ::TARN::FileExtension --
#
# Results:
#	The suffix of executables: ".exe" on Windows, empty elsewhere.

proc ::TARN::FileExtension {} {
    if {$::tcl_platform(platform) eq "windows"} {
	return .exe
    }
    return ""
}

# ::TARN::AddToZip --
#
#	Adds files to an archive under their bare names at level 9,
#	replacing entries of the same name in their place.
#
# Arguments:
#	zipFile		the archive.
#	args		the files.

proc ::TARN::AddToZip {zipFile args} {
    zip::zip -j -9 $zipFile {*}$args
}

# ::TARN::ExtractBlank --
#
#	The copy of the blank archive in the private temporary directory.
#	Without clean, an existing copy (extended by earlier builds) is
#	returned as it is.
#
# Arguments:
#	clean		true: start from a fresh copy.
# Results:
#	Its path; empty when the installer carries no blank archive.

proc ::TARN::ExtractBlank {{clean 0}} {
    global info
    if {$clean} {
	file delete -force [TmpDir blank.zip]
    }
    return [::quarrion::unpack [StoredName $info(LibDir)/blank.zip] [TmpDir]]
}

# ::TARN::SetQuarrionInfo --
#
#	Writes an init record naming cmdfile into file (an archive or an
#	executable), replacing any earlier one: the script's stored name, the
#	runtime's name and revision, and the running program's stub size.
#
# Arguments:
#	file		the archive or executable.
#	cmdfile		the main script.

proc ::TARN::SetQuarrionInfo {file cmdfile} {
    set record [TmpDir _quarrion_init.txt]
    if {[catch {open $record w} fp]} {
	return
    }
    puts $fp [StoredName $cmdfile]
    puts $fp "$::quarrion::progname $::quarrion::patchLevel"
    puts $fp [::quarrion::getStubSize]
    close $fp
    AddToZip $file $record
}
