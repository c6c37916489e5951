# uninstaller.tcl --
#
#	Writes the uninstaller into the install directory: the blank archive
#	with the script uninstall.tcl (the application's name, common.tcl and
#	the uninstaller's own script) and the install log, behind the
#	installer's stub.  The exit sequence stores the final log into it
#	again (StoreInstallLogInUninstall).

# ::TARN::BuildUninstall --
#
#	Builds the uninstaller from the install log as it stands; lists it in
#	the log and the install record.
#
# Results:
#	Its path.  Raises when it cannot be written (nothing is left then).

proc ::TARN::BuildUninstall {} {
    global conf info
    set info(fileBeingInstalled) "Building uninstall..."
    update idletasks
    set blank [RequireBlank]
    set script [TmpDir uninstall.tcl]
    set target [file join $info(InstallDir) uninstall[FileExtension]]
    WriteCarriedScript $script "set info(AppName) [AsciiLiteral $info(AppName)]" \
	    common.tcl uninstall.tcl
    AddToZip $blank $script $conf(installLog)
    SetQuarrionInfo $blank uninstall.tcl
    JoinStub $blank $target
    LogFile $target
    SetVersionInfo $target
    SetPermissions $target 00755
    return $target
}

# ::TARN::CreateUninstallRegistryKey --
#
#	Registers the uninstaller with Windows (DisplayName, DisplayVersion,
#	UninstallString under the application's uninstall key) and logs the
#	key; nothing elsewhere.

proc ::TARN::CreateUninstallRegistryKey {file} {
    global info tcl_platform
    if {$tcl_platform(platform) ne "windows" || [catch {package require registry}]} {
	return
    }
    set key "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$info(AppName)"
    registry set $key DisplayName $info(AppName)
    registry set $key DisplayVersion $info(Version)
    registry set $key UninstallString "\"[file nativename $file]\""
    LogRegistry $key
}
