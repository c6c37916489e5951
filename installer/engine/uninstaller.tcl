# uninstaller.tcl --
#
#	Writes the uninstaller into the install directory: the blank archive
#	with the script uninstall.tcl (the application's name, install
#	directory and language, common.tcl and the uninstaller's own
#	script), the install log and the install record, behind the
#	installer's stub.  The exit
#	sequence writes it again with the final log and record
#	(StoreInstallLogInUninstall).

# ::TARN::BuildUninstall --
#
#	Builds the uninstaller: its archive in the private temporary
#	directory (uninstall.zip: the blank archive with the script, whose
#	head names the application and the install directory; made while
#	the unpacker ran when PrepareUninstall was called, see
#	UninstallArchive), then WriteUninstaller.  It is listed in the log
#	and the install record first, so that the log it carries lists it
#	too.
#
# Results:
#	Its path.  Raises, with a text for the user, when it cannot be
#	written (nothing is left then).

proc ::TARN::BuildUninstall {} {
    global conf info
    set info(fileBeingInstalled) [Msg buildingUninstall]
    update idletasks
    set target [file join $info(InstallDir) uninstall[FileExtension]]
    set archive [TmpDir uninstall.zip]
    lassign [UninstallArchive] stage message options
    if {$stage eq "blank"} {
	return -options $options $message
    }
    LogFile $target
    SetVersionInfo $target
    if {$stage eq "archive"} {
	return -code error [Msg cannotWrite $target \
	    [Reason $message [dict get $options -errorcode]]]
    }
    WriteUninstaller $archive $target
    return $target
}

namespace eval ::TARN {
    # The making of the uninstaller's archive (UninstallSteps) while the
    # unpacker runs: the steps not taken yet, and how the first that
    # failed ended ({stage message options}, empty while none has).
    variable uninstallSteps {}
    variable uninstallFailure {}
    # The step waiting for its turn in the event loop, if any.
    variable uninstallTimer ""
    # 1 from PrepareUninstall until UninstallArchive takes the archive,
    # and all the steps it began with.
    variable uninstallPrepared 0
    variable uninstallPlan {}
    # The blank archive it is made from (RequireBlank).
    variable uninstallBlank ""
}

# ::TARN::UninstallSteps --
#
# Results:
#	The steps that make the uninstaller's archive, uninstall.zip in the
#	private temporary directory, in order: the blank archive (stage
#	"blank": an installer without one builds no program), then the
#	archive with the script and the init record (stage "archive").
#	Nothing in them depends on the copy's outcome.

proc ::TARN::UninstallSteps {} {
    global info
    set archive [TmpDir uninstall.zip]
    set script [TmpDir uninstall.tcl]
    set head [join [list \
	"set info(AppName) [AsciiLiteral $info(AppName)]" \
	"set info(InstallDir) [AsciiLiteral $info(InstallDir)]" \
	"set info(Language) [AsciiLiteral [::msgcat::mclocale]]"] \n]
    list \
	[list blank {set ::TARN::uninstallBlank [::TARN::RequireBlank]}] \
	[list archive [list file delete -force -- $archive]] \
	[list archive "file copy -- \$::TARN::uninstallBlank [list $archive]"] \
	[list archive [list ::TARN::WriteCarriedScript $script $head common.tcl uninstall.tcl]] \
	[list archive [list ::TARN::AddToZip $archive $script]] \
	[list archive [list ::TARN::SetQuarrionInfo $archive uninstall.tcl]]
}

# ::TARN::PrepareUninstall --
#
#	Begins making the uninstaller's archive in the event loop while the
#	unpacker runs: one step at a time (UninstallStep), each after the
#	events waiting, so that the unpacker's lines are read between them
#	and its pipe never fills; none after a failure.  UninstallArchive
#	takes what is made and makes the rest.

proc ::TARN::PrepareUninstall {} {
    variable uninstallSteps
    variable uninstallFailure
    variable uninstallPrepared
    variable uninstallTimer
    variable uninstallPlan
    after cancel $uninstallTimer
    set uninstallPlan [UninstallSteps]
    set uninstallSteps $uninstallPlan
    set uninstallFailure {}
    set uninstallPrepared 1
    set uninstallTimer [after 1 ::TARN::UninstallStep]
}

# ::TARN::UninstallStep --
#
#	Takes the next step of the uninstaller's archive (UninstallSteps),
#	keeping the first failure, after which no step is taken.
#
# Arguments:
#	next	1: the step after it waits for its turn in the event loop.
# Results:
#	1 when more steps follow, else 0.

proc ::TARN::UninstallStep {{next 1}} {
    variable uninstallSteps
    variable uninstallFailure
    variable uninstallTimer
    set uninstallTimer ""
    if {![llength $uninstallSteps]} {
	return 0
    }
    set uninstallSteps [lassign $uninstallSteps step]
    lassign $step stage command
    if {[catch {uplevel #0 $command} message options]} {
	set uninstallFailure [list $stage $message $options]
	set uninstallSteps {}
	return 0
    }
    if {![llength $uninstallSteps]} {
	return 0
    }
    if {$next} {
	set uninstallTimer [after 1 ::TARN::UninstallStep]
    }
    return 1
}

# ::TARN::UninstallArchive --
#
#	Makes the uninstaller's archive: the steps PrepareUninstall left,
#	or all of them when it was not called since the last archive was
#	taken or what the archive holds has changed since (the install
#	directory, the language).
#
# Results:
#	Empty when it is made, else {stage message options} of the step
#	that failed.

proc ::TARN::UninstallArchive {} {
    variable uninstallSteps
    variable uninstallFailure
    variable uninstallTimer
    variable uninstallPrepared
    variable uninstallPlan
    after cancel $uninstallTimer
    set uninstallTimer ""
    set plan [UninstallSteps]
    if {!$uninstallPrepared || $plan ne $uninstallPlan} {
	set uninstallSteps $plan
	set uninstallFailure {}
    }
    set uninstallPrepared 0
    while {[UninstallStep 0]} {}
    set failure $uninstallFailure
    set uninstallFailure {}
    return $failure
}

# ::TARN::WriteCarriedLog --
#
#	Writes the install log as the uninstaller carries it, from what this
#	process knows, never read back from the disk: the log this
#	installation continues, or a new log's header (PrepareInstallLog),
#	the unpacker's lines, then this process's own.  Each piece is
#	written as it is kept, without joining them into one text.
#
# Arguments:
#	fd	the channel to write to.

proc ::TARN::WriteCarriedLog {fd} {
    global conf
    if {[info exists conf(logBase)]} {
	puts -nonewline $fd $conf(logBase)
    } else {
	puts -nonewline $fd [LogHeader [file join $::info(InstallDir) install.log]]
    }
    if {[info exists conf(unpackLog)]} {
	puts -nonewline $fd $conf(unpackLog)
    }
    if {[info exists conf(LOG)]} {
	foreach line $conf(LOG) {
	    puts $fd $line
	}
    }
}

# ::TARN::WriteUninstaller --
#
#	Adds the carried log (WriteCarriedLog) and install record (WriteRecord) to
#	the uninstaller's archive as install.log and .tarn, joins it to the
#	stub in the private temporary directory and copies the result to
#	target, mode 00755, without writing through a link there
#	(CopyFileSafely).
#
# Results:
#	None.  Raises, with a text for the user, when it cannot be written.

proc ::TARN::WriteUninstaller {archive target} {
    set log [TmpDir install.log]
    set record [TmpDir .tarn]
    set built [TmpDir uninstall.built]
    try {
	WriteFileWith $log ::TARN::WriteCarriedLog
	WriteFileWith $record ::TARN::WriteRecord
	AddToZip $archive $log $record
	file delete -force -- $built
	JoinStub $archive $built
	CopyFileSafely $built $target 00755
    } on error {message options} {
	return -code error [Msg cannotWrite $target \
	    [Reason $message [dict get $options -errorcode]]]
    } finally {
	file delete -force -- $built
    }
}

# ::TARN::StoreInstallLogInUninstall --
#
#	A step of the exit sequence (registered below): writes the uninstaller
#	built by this run (conf(uninstall)) again with the final log and
#	record.  The desktop entries this process wrote outside the install
#	directory are recorded first (RecordDesktopFiles), and after a
#	complete installation the install record on the disk is written again
#	with them.  Nothing when no uninstaller was built or
#	info(IncludeUninstall) is false.

proc ::TARN::StoreInstallLogInUninstall {} {
    global conf info
    if {![info exists conf(uninstall)] || ![IsTrue info(IncludeUninstall)]} {
	return
    }
    if {[RecordDesktopFiles] && [IsTrue conf(installed)]} {
	catch {StoreInfo}
    }
    if {[catch {WriteUninstaller [TmpDir uninstall.zip] $conf(uninstall)} message]} {
	catch {puts stderr $message}
    }
}

::TARN::AtExit ::TARN::StoreInstallLogInUninstall

# ::TARN::RecordDesktopFiles --
#
#	Records in the install record (the versions array) each file this
#	process logged outside the install directory that is a desktop entry
#	(a desktop link, menu entry or launcher): the uninstaller removes
#	files outside the install directory only when the record names them.
#
# Results:
#	The number of entries recorded that were not recorded before.

proc ::TARN::RecordDesktopFiles {} {
    global conf info versions
    set added 0
    if {![info exists conf(LOG)]} {
	return 0
    }
    set top [NormalPath $info(InstallDir)]
    foreach line $conf(LOG) {
	if {[catch {llength $line} length] || $length != 2 ||
		[lindex $line 0] ne ":FILE"} {
	    continue
	}
	set path [lindex $line 1]
	if {[string match /* $path] && ![llength [IsBelow [NormalPath $path] $top]] &&
		![info exists versions($path)] && [IsDesktopEntry $path]} {
	    SetVersionInfo $path
	    incr added
	}
    }
    return $added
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
