# windows.tcl --
#
#	The install components and condition functions of Windows: shell
#	shortcuts, registry values, file types and extensions (the uninstall
#	entry is the uninstaller's, uninstaller.tcl).  Configurations may name them on every platform; elsewhere
#	they return at once (AddWindowsShortcut still creates its link
#	directory).  This runtime is built for Linux only, so on Windows they
#	report that they are missing rather than pretend to succeed.

# ::TARN::WindowsOnly --
#
#	Makes the calling operation return at once outside Windows, with
#	result; on Windows raises, naming it.

proc ::TARN::WindowsOnly {{result ""}} {
    if {$::tcl_platform(platform) ne "windows"} {
	return -level 2 $result
    }
    set caller [lindex [info level -1] 0]
    return -code error "$caller is not available in this build"
}

# ::TARN::AddWindowsShortcut --
#
#	Creates the link directory when it is missing (logged level by
#	level), on every platform; the shortcut itself exists on Windows only.
#
# Arguments:
#	linkDir		placeholders substituted.
#	linkName, objPath, workDir, iconPath, iconIndex, cmdArgs: the
#	shortcut's name, target, working directory, icon and arguments.

proc ::TARN::AddWindowsShortcut {linkDir linkName objPath workDir iconPath iconIndex cmdArgs} {
    set dir [SubstDir $linkDir]
    if {$dir ne "" && ![file isdirectory $dir]} {
	CreateDirTree $dir
    }
    WindowsOnly
}

# ::TARN::AddWindowsRegistryKey, ::TARN::AddWindowsFileType,
# ::TARN::AddWindowsFileExt, ::TARN::AddWindowsFileCommand --
#
#	Registry writes of Windows: nothing elsewhere.

proc ::TARN::AddWindowsRegistryKey {rootKey key name value type} {
    WindowsOnly
}

proc ::TARN::AddWindowsFileType {fileType title iconPath iconIndex showFileExt} {
    WindowsOnly
}

proc ::TARN::AddWindowsFileExt {fileType fileExt} {
    WindowsOnly
}

proc ::TARN::AddWindowsFileCommand {fileType cmdName menuName command} {
    WindowsOnly
}

# ::TARN::WindowsFileTypeExists, ::TARN::WindowsFileExtensionExists --
#
#	Condition functions.
#
# Results:
#	0 outside Windows: no file type or extension is registered there.

proc ::TARN::WindowsFileTypeExists {type} {
    WindowsOnly 0
}

proc ::TARN::WindowsFileExtensionExists {ext} {
    WindowsOnly 0
}
