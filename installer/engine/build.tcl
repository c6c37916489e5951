# build.tcl --
#
#	How the engine builds executables: the running installer's stub
#	followed by a copy of the blank archive, to which a script and an init
#	record naming it are added.  Used for the unpacker, the uninstaller and
#	the tools an installation builds; the installer builder joins its
#	output the same way (JoinStub), and the main-script generator writes
#	its literals with AsciiLiteral.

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

# ::TARN::RequireBlank --
#
# Results:
#	ExtractBlank's copy of the blank archive (without clean).  Raises
#	when the installer carries none: no executable can be built then.

proc ::TARN::RequireBlank {} {
    global info
    set blank [ExtractBlank]
    if {$blank eq ""} {
	return -code error [Msg noBlank [StoredName $info(LibDir)/blank.zip]]
    }
    return $blank
}

# ::TARN::WriteCarriedScript --
#
#	Writes the script of a program the engine builds: an optional first
#	line, then the whole text of each named library file of info(LibDir)
#	in the archive, each followed by a newline.
#
# Arguments:
#	script	the file to write.
#	head	a first line, or empty for none.
#	args	file names in info(LibDir) ("common.tcl", "unpack.tcl"...).
# Results:
#	None.  Raises, saying that the installer is damaged, when a library
#	file cannot be read.

proc ::TARN::WriteCarriedScript {script head args} {
    global info
    set out [open $script w]
    try {
	if {$head ne ""} {
	    puts $out $head
	}
	foreach name $args {
	    set path [StoredName $info(LibDir)/$name]
	    if {[catch {open $path r} in]} {
		# Only a damaged installer lacks its own library.
		return -code error [Msg noBlank $path]
	    }
	    try {
		puts $out [read $in]
	    } finally {
		close $in
	    }
	}
    } finally {
	close $out
    }
}

# ::TARN::JoinStub --
#
#	Makes an executable of an archive: the running program's stub
#	followed by the archive, its offsets adjusted (::quarrion::reconnect).
#
# Results:
#	None.  Raises, leaving no target behind, when the target cannot be
#	written completely.

proc ::TARN::JoinStub {archive target} {
    if {[catch {::quarrion::reconnect $archive $target} code options]} {
	catch {file delete -- $target}
	return -code error -errorcode [dict get $options -errorcode] \
	    "cannot write $target: $code"
    }
    if {$code != 0} {
	catch {file delete -- $target}
	return -code error "cannot write $target (error $code joining the\
		runtime and $archive)"
    }
}

# ::TARN::JoinStubInPlace --
#
#	JoinStub for a program an installation installs: joined in the
#	private temporary directory, then copied to target with mode 00755
#	without writing through a link there (CopyFileSafely).
#
# Results:
#	None.  Raises when the target cannot be written.

proc ::TARN::JoinStubInPlace {archive target} {
    set built [TmpDir joined.built]
    try {
	file delete -force -- $built
	JoinStub $archive $built
	if {[catch {CopyFileSafely $built $target 00755} message options]} {
	    return -code error -errorcode [dict get $options -errorcode] \
		"cannot write $target: $message"
	}
    } finally {
	file delete -force -- $built
    }
}

# ::TARN::AsciiLiteral --
#
#	Also the main-script generator's (Config::Set), which loads this
#	file.
#
# Results:
#	A double-quoted Tcl literal for any string, in ASCII: the characters
#	special in such a literal and line ends with a backslash, other
#	characters outside printable ASCII as \u escapes, so that a script
#	read in any encoding yields the string exactly.

proc ::TARN::AsciiLiteral {value} {
    set value [string map {
	\\ \\\\ \" \\\" $ \\$ [ \\[ ] \\] \n \\n \t \\t \r \\r
    } $value]
    if {[regexp {[^\x20-\x7e]} $value]} {
	set escaped ""
	foreach char [split $value ""] {
	    scan $char %c code
	    if {$code < 0x20 || $code > 0x7e} {
		append escaped [format \\u%04x $code]
	    } else {
		append escaped $char
	    }
	}
	set value $escaped
    }
    return \"$value\"
}
