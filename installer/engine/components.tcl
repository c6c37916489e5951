# components.tcl --
#
#	The install components that build executables (a windowing shell,
#	the wrapping tool, wrapped applications and wrapped scripts), create
#	folders and list extra items for the uninstaller.  The installer runs
#	them after the copy (InstallComponents); each logs what it creates,
#	so the uninstaller removes it.  The executables are made like the
#	unpacker: the running installer's stub followed by a copy of the
#	blank archive (build.tcl), and put in place without writing through
#	a link that stands there (JoinStubInPlace).

# ::TARN::AddUninstallComponent --
#
#	Install component: lists an item for the uninstaller.
#
# Arguments:
#	desc	the path or registry key, placeholders substituted.
#	type	"File", "Directory" or "Windows Registry Key".
# Results:
#	None.  Raises for any other type.

proc ::TARN::AddUninstallComponent {desc type} {
    switch -exact -- $type {
	File			{set tag :FILE}
	Directory		{set tag :DIR}
	{Windows Registry Key}	{set tag :REGISTRY}
	default {
	    return -code error "unknown uninstall component type \"$type\":\
		    must be File, Directory or Windows Registry Key"
	}
    }
    InstallLog "$tag [list [SubstDir $desc]]"
}

# ::TARN::AddFolder --
#
#	Install component: creates a folder; each level created is logged.

proc ::TARN::AddFolder {folder} {
    CreateDirTree [SubstDir $folder]
}

# ::TARN::Building --
#
#	Shows what is being built on the copy page.

proc ::TARN::Building {what} {
    global info
    set info(fileBeingInstalled) [Msg building $what]
    update idletasks
}

# ::TARN::FreshBlank --
#
# Results:
#	A fresh copy of the blank archive in the private temporary
#	directory, without what the unpacker's and the uninstaller's builds
#	added to the shared copy.  Raises when the installer carries none.

proc ::TARN::FreshBlank {} {
    ExtractBlank 1
    RequireBlank
}

# ::TARN::Built --
#
#	Logs an executable the installer built, records its version and
#	makes it executable.

proc ::TARN::Built {target} {
    LogFile $target
    SetVersionInfo $target
    SetPermissions $target 00755
}

# ::TARN::AddWishBinary --
#
#	Install component: a windowing shell, the runtime with the bare
#	blank archive (no init record).  Missing directory levels are created
#	and logged.
#
# Arguments:
#	binaryName	the executable's path, placeholders substituted.
# Results:
#	The executable's path.

proc ::TARN::AddWishBinary {binaryName} {
    Building wish
    set blank [FreshBlank]
    set target [SubstDir $binaryName]
    CreateDirTree [file dirname $target]
    JoinStubInPlace $blank $target
    Built $target
    return $target
}

# ::TARN::AddQuarrionBinary --
#
#	Install component: the wrapping tool, "quarrion" in a directory (the
#	blank archive carries its script; the init record names it).
#
# Arguments:
#	directory	placeholders substituted; created when missing.
# Results:
#	The executable's path.

proc ::TARN::AddQuarrionBinary {directory} {
    Building quarrion
    set blank [FreshBlank]
    set target [file join [SubstDir $directory] quarrion[FileExtension]]
    CreateDirTree [file dirname $target]
    SetQuarrionInfo $blank quarrion.tcl
    JoinStubInPlace $blank $target
    Built $target
    return $target
}

# ::TARN::AddWrappedApplication --
#
#	Install component, the installer's half: the unpacker has copied the
#	installer's file to binaryName; its init record now names the
#	application's script, a payload entry, so the copy runs that script.
#
# Arguments:
#	startupScript	the script's source path (its stored name is the
#			payload entry), placeholders substituted.
#	binaryName	the copy, placeholders substituted.

proc ::TARN::AddWrappedApplication {startupScript binaryName} {
    set target [SubstDir $binaryName]
    if {![file isfile $target]} {
	return -code error "the wrapped application $target was not installed"
    }
    SetQuarrionInfo $target [StoredName [SubstDir $startupScript]]
    SetPermissions $target 00755
}

# ::TARN::AddWrappedScript --
#
#	Install component: an executable that runs an installed script.  The
#	script is carried under its bare name, and the init record names its
#	installed path.  Nothing happens when the script does not exist.
#
# Arguments:
#	startupScript	the installed script, placeholders substituted.
#	binaryName	the executable, placeholders substituted.
# Results:
#	The executable's path, or empty.

proc ::TARN::AddWrappedScript {startupScript binaryName} {
    set script [SubstDir $startupScript]
    set target [SubstDir $binaryName]
    if {![file isfile $script]} {
	return ""
    }
    Building [file tail $target]
    set blank [FreshBlank]
    set tmp [TmpDir tmpblank.zip]
    CreateDirTree [file dirname $target]
    file delete -force -- $tmp
    file copy -- $blank $tmp
    AddToZip $tmp $script
    SetQuarrionInfo $tmp $script
    JoinStubInPlace $tmp $target
    Built $target
    return $target
}
