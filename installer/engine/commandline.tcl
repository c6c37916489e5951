# commandline.tcl --
#
#	The installer's command line.  Given an argument that begins with
#	"--", an installer runs without its wizard and without a display:
#
#	  --help	the usage, on standard output
#	  --list	the files it installs: mode, size and path as installed
#	  --check	its files checked for damage, nothing written
#	  --unattended [--target DIR] [--overwrite RULE] [--no-menu-entry]
#			[--accept-license]
#			the installation, through the same engine as the
#			wizard's copy page and the same exit sequence as its
#			Finish button (InstallFiles, ::TARN::exit): the
#			unpacker, the file methods, install.log, the install
#			record, the uninstaller and the install components.
#
#	Exit status: 0 done, 1 failed (the message on standard error), 2 a
#	command line that cannot be used (with the usage).  Every text, the
#	command line's own and what the engine reports, comes from the
#	catalogs in the installer's language, as the wizard shows it; option
#	names and paths stay as they are.

namespace eval ::TARN {
    # --overwrite's rules and the file methods they stand for.
    variable overwriteRules {
	always		"Always overwrite files"
	newer-date	"Update files with more recent dates"
	newer-version	"Update files with a newer version"
	never		"Never overwrite files"
    }
}

# ::TARN::CommandLine --
#
#	Runs the command line when it holds an option (an argument that
#	begins with "--"); otherwise returns at once and the wizard starts.
#
# Arguments:
#	argv	the installer's command line.
# Results:
#	None when there is no option.  Otherwise never returns.

proc ::TARN::CommandLine {argv} {
    variable overwriteRules
    if {![HasOptions $argv]} {
	return
    }
    if {[info exists ::tk_patchLevel]} {
	wm withdraw .
    }
    # The installer's language, as the wizard would speak it (startup.tcl).
    ::SetLanguage
    InstallSettings
    if {[catch {ParseOptions $argv {--help --list --check --unattended --no-menu-entry
		--accept-license} {--target --overwrite}} options]} {
	CommandLineExit 2 $options [Usage]
    }
    set actions [lsearch -all -inline -regexp [dict keys $options] \
	{^--(help|list|check|unattended)$}]
    if {"--help" in $actions} {
	puts [Usage]
	::exit 0
    }
    if {[llength $actions] != 1} {
	if {![llength $actions]} {
	    set message [Msg commandLine.giveAction]
	} else {
	    set message [Msg commandLine.together [join [lrange $actions 0 end-1] ", "] \
		[lindex $actions end]]
	}
	CommandLineExit 2 $message [Usage]
    }
    set action [lindex $actions 0]
    foreach {option allowed} {
	--target {--unattended --list} --overwrite --unattended
	--no-menu-entry --unattended --accept-license --unattended
    } {
	if {[dict exists $options $option] && $action ni $allowed} {
	    if {[llength $allowed] == 1} {
		set message [Msg commandLine.goesWith $option {*}$allowed]
	    } else {
		set message [Msg commandLine.goesWithEither $option {*}$allowed]
	    }
	    CommandLineExit 2 $message [Usage]
	}
    }
    if {[dict exists $options --target]} {
	if {[string trim [dict get $options --target]] eq ""} {
	    CommandLineExit 2 [Msg commandLine.targetEmpty] [Usage]
	}
	dict set options --target [TargetPath [dict get $options --target]]
    }
    if {[dict exists $options --overwrite] &&
	    ![dict exists $overwriteRules [dict get $options --overwrite]]} {
	CommandLineExit 2 [Msg commandLine.overwriteRule [dict get $options --overwrite]] \
		[Usage]
    }
    switch -exact -- $action {
	--list {
	    if {[dict exists $options --target]} {
		set ::info(InstallDir) [dict get $options --target]
	    }
	    if {[catch {ListPayload} message details]} {
		# A reader that stops early (a pipe into head) is no failure.
		if {[lrange [dict get $details -errorcode] 0 1] eq {POSIX EPIPE}} {
		    ::exit 0
		}
		CommandLineExit 1 $message
	    }
	    ::exit 0
	}
	--check {
	    ::exit [CheckInstaller]
	}
	--unattended {
	    InstallUnattended $options
	}
    }
}

# ::TARN::Usage --
#
# Results:
#	The usage text in the installer's language: the options, the default
#	destination, whether a license must be accepted, the exit statuses.

proc ::TARN::Usage {} {
    global info
    set product [ProgramName]
    if {[info exists info(AppName)]} {
	set product $info(AppName)
    }
    if {[info exists info(InstallDir)]} {
	set target [Msg commandLine.optionTarget $info(InstallDir)]
    } else {
	set target [Msg commandLine.optionTargetOnly]
    }
    if {[HasLicense]} {
	set license [Msg commandLine.optionLicenseRequired]
    } else {
	set license [Msg commandLine.optionLicenseNone]
    }
    UsageText [list [Msg commandLine.usage [ProgramName]] \
	    [Msg commandLine.installs $product]] [list \
	--help [Msg commandLine.optionHelp] \
	--list [Msg commandLine.optionList] \
	--check [Msg commandLine.optionCheck] \
	--unattended [Msg commandLine.optionUnattended] \
	"  --target DIR" $target \
	"  --overwrite RULE" [Msg commandLine.optionOverwrite] \
	"  --no-menu-entry" [Msg commandLine.optionNoMenuEntry] \
	"  --accept-license" $license] 22 [Msg commandLine.usageEnd]
}

# ::TARN::TargetPath --
#
# Results:
#	A destination given on the command line as an absolute path in its
#	lexical normal form (relative to the working directory; "~" is an
#	ordinary character, the shell expands it).

proc ::TARN::TargetPath {dir} {
    NormalPath [file join [pwd] $dir]
}

# ::TARN::HasLicense --
#
# Results:
#	1 when the wizard would show a license page (.license in PaneList,
#	its condition holding or failing to evaluate), else 0.

proc ::TARN::HasLicense {} {
    global PaneList PaneProperties
    if {![info exists PaneList] || [lsearch -exact $PaneList .license] < 0} {
	return 0
    }
    set condition ""
    if {[info exists PaneProperties(.license,Condition)]} {
	set condition $PaneProperties(.license,Condition)
    }
    expr {[catch {EvalCondition $condition} holds] || $holds}
}

# ::TARN::LicenseText --
#
# Results:
#	The text of the license the license page shows (UTF-8), or empty
#	when it cannot be read.

proc ::TARN::LicenseText {} {
    global PaneProperties
    if {![info exists PaneProperties(.license,LicenseFile)] ||
	    [catch {open [SubstDir $PaneProperties(.license,LicenseFile)] r} fd]} {
	return ""
    }
    try {
	fconfigure $fd -encoding utf-8
	read $fd
    } on error {} {
	return ""
    } finally {
	close $fd
    }
}

# ::TARN::PayloadMode --
#
# Results:
#	The permissions the installer gives a payload file of a group, as
#	four octal digits (FilePermissions, else 0644, the mode it is created
#	with).

proc ::TARN::PayloadMode {group file} {
    set mode [FilePermissions $group $file]
    if {[scan $mode %o value] == 1} {
	return [format %04o $value]
    }
    return 0644
}

# ::TARN::ListPayload --
#
#	Writes on standard output, one line per entry, what the installation
#	copies: the file's mode, its size in bytes and its path as
#	installed (into info(InstallDir)), in the order the copy takes; a
#	folder the installation makes ends in "/", a symbolic link is
#	followed by " -> " and its target.
#
# Results:
#	None.  Raises when the installer has no setup type to select from.

proc ::TARN::ListPayload {} {
    global info SetupTypes FileGroupInfo
    if {![info exists info(InstallType)] || ![info exists SetupTypes($info(InstallType))]} {
	return -code error [Msg commandLine.noSetupType]
    }
    fconfigure stdout -buffering full
    foreach group [SelectFiles files] {
	if {![info exists files($group)]} {
	    continue
	}
	set dir [SubstDir $FileGroupInfo($group,destdir)]
	foreach file $files($group) {
	    set name [EntryName $file]
	    lassign [EntryKind $name] kind mode
	    switch -exact -- $kind {
		directory {
		    # The group's own folder, made with its entry's mode.
		    if {$mode eq ""} {
			set mode 0755
		    } else {
			set mode [format %04o [expr {$mode & 07777}]]
		    }
		    puts [format "%s %11s %s/" $mode 0 $dir]
		}
		link {
		    puts [format "%s %11s %s -> %s" 0777 [EntrySize $name] \
			[file join $dir [file tail $name]] [LinkTarget $name]]
		}
		default {
		    puts [format "%s %11s %s" [PayloadMode $group $file] [EntrySize $name] \
			[file join $dir [file tail $name]]]
		}
	    }
	}
    }
    flush stdout
}

# ::TARN::LinkTarget --
#
# Results:
#	The target a link entry of the payload stores (its data: the bytes
#	of the build machine's system, read in the system's encoding as the
#	unpacker reads them), or "?" when it cannot be read.

proc ::TARN::LinkTarget {name} {
    if {[catch {open $name r} fd]} {
	return ?
    }
    try {
	fconfigure $fd -translation binary
	encoding convertfrom [encoding system] [read $fd]
    } on error {} {
	return ?
    } finally {
	close $fd
    }
}

# ::TARN::OwnEntries --
#
# Results:
#	The paths of the entries of the installer's own archive (mounted at
#	"/"), in the archive's order of paths, with their stored sizes, as a
#	flat list.

proc ::TARN::OwnEntries {} {
    set self [file normalize [info nameofexecutable]]
    set entries {}
    foreach path [lsort [::zvfs::list]] {
	set entry [::zvfs::info $path]
	if {[llength $entry] && [file normalize [lindex $entry 0]] eq $self} {
	    lappend entries $path [lindex $entry 1]
	}
    }
    return $entries
}

# ::TARN::CheckInstaller --
#
#	--check: reads every entry of the installer's own archive through
#	the archive file system, which checks each one's CRC-32 (as the
#	unpacker reads the payload), checks that the library the engine
#	builds its programs from and every payload file the configuration
#	names are there, and asks the integrity record about
#	the runtime and its library.  Writes nothing but its report: a line
#	for each damaged or missing entry, and a summary; the progress goes
#	to standard error.  (A program whose runtime, library or directory is
#	damaged does not get this far: its start refuses it, with one line
#	and status 65.)
#
# Results:
#	The exit status: 0 when everything is intact, else 1.

proc ::TARN::CheckInstaller {} {
    global FileGroups
    set self [info nameofexecutable]
    set problems {}
    if {[catch {::quarrion::verify $self} sealed]} {
	lappend problems [Msg commandLine.damagedRuntime $sealed]
	set sealed 1
    }
    set entries [OwnEntries]
    set total 0
    foreach {path size} $entries {
	incr total $size
    }
    set done 0
    set count 0
    foreach {path size} $entries {
	if {[file isdirectory $path]} {
	    continue
	}
	incr count
	set ::info(fileBeingInstalled) $path
	if {[catch {ReadEntry $path}]} {
	    lappend problems [Msg commandLine.damagedEntry $path]
	}
	incr done $size
	ShowProgress [expr {$total ? $done * 100.0 / $total : 100}]
    }
    EndProgress
    # What the engine builds the unpacker and the uninstaller from, and
    # every payload file.
    set names [lmap name {common.tcl unpack.tcl uninstall.tcl blank.zip} {
	StoredName $::info(LibDir)/$name
    }]
    foreach group [lsort [array names FileGroups]] {
	foreach file $FileGroups($group) {
	    lappend names [EntryName $file]
	}
    }
    foreach name $names {
	if {![IsOwnEntry $name]} {
	    lappend problems [Msg commandLine.missingEntry $name]
	}
    }
    foreach line $problems {
	puts $line
    }
    set bytes [format %.1f [expr {$total / 1048576.0}]]
    if {![llength $problems]} {
	if {$sealed} {
	    puts [Msg commandLine.intactSealed $count $bytes]
	} else {
	    puts [Msg commandLine.intactUnsealed $count $bytes]
	}
	return 0
    }
    puts [Msg commandLine.damaged [llength $problems] $count $bytes]
    return 1
}

# ::TARN::ReadEntry --
#
#	Reads an archive entry to its end, in pieces, keeping nothing; the
#	archive file system compares its CRC-32 at the end.
#
# Results:
#	None.  Raises with the reason when the entry cannot be read whole.

proc ::TARN::ReadEntry {path} {
    set fd [open $path r]
    try {
	fconfigure $fd -translation binary -buffersize 1048576
	while {![eof $fd]} {
	    read $fd 1048576
	}
    } finally {
	close $fd
    }
}

# ::TARN::IsOwnEntry --
#
# Results:
#	1 when the installer's own archive holds an entry of that name.

proc ::TARN::IsOwnEntry {name} {
    set entry [::zvfs::info $name]
    expr {[llength $entry] &&
	[file normalize [lindex $entry 0]] eq [file normalize [info nameofexecutable]]}
}

# ::TARN::InstallUnattended --
#
#	--unattended: the installation without the wizard.  What the wizard's
#	destination page checks is checked first (the folder can be made or
#	written), and a license must be accepted with --accept-license;
#	a refusal writes nothing.  Then, as the wizard does: InitInstall,
#	the copy page's InstallFiles with the progress on standard error
#	instead of the bar, and the exit sequence of the completion page's
#	Finish.  A failure is reported on standard error and still ends
#	through the exit sequence, so install.log lists what was installed
#	and the uninstaller removes it, as after the wizard's error message.
#
# Arguments:
#	options	the command line's options (ParseOptions).
# Results:
#	Never returns: exit status 0 when installed, 1 when not.

proc ::TARN::InstallUnattended {options} {
    global conf info FileGroupInfo
    variable overwriteRules
    set conf(unattended) 1
    if {[HasLicense] && ![dict exists $options --accept-license]} {
	set text [LicenseText]
	if {$text ne ""} {
	    puts [string trimright $text]
	    puts ""
	}
	if {$text ne ""} {
	    CommandLineExit 2 [Msg commandLine.licenseAbove]
	}
	CommandLineExit 2 [Msg commandLine.licenseInWizard]
    }
    set target $info(InstallDir)
    if {[dict exists $options --target]} {
	set target [dict get $options --target]
    }
    set problem [TargetProblem $target]
    if {$problem ne ""} {
	CommandLineExit 1 $problem
    }
    if {[dict exists $options --overwrite]} {
	set method [dict get $overwriteRules [dict get $options --overwrite]]
	foreach key [array names FileGroupInfo *,filemethod] {
	    set FileGroupInfo($key) $method
	}
    }
    set skipped {}
    if {[dict exists $options --no-menu-entry]} {
	lappend skipped [Msg commandLine.noMenuEntry]
	DropComponents AddMenuEntry
    }
    if {[catch {InitInstall} message]} {
	if {[info exists conf(tmp)]} {
	    catch {file delete -force -- $conf(tmp)}
	}
	CommandLineExit 1 [Msg commandLine.cannotStart $message]
    }
    set info(InstallDir) $target
    puts [Msg commandLine.installing $info(AppName) $target]
    flush stdout
    if {[catch {InstallFiles "" ::TARN::ConsoleProgress} message]} {
	EndProgress
	catch {
	    puts stderr "[ProgramName]: [Msg commandLine.notCompleted $info(AppName) $message]"
	}
	::TARN::exit 1
    }
    EndProgress
    if {[IsTrue conf(testing)]} {
	puts [Msg commandLine.testing]
    } elseif {![IsTrue conf(installed)]} {
	puts [Msg commandLine.nothingSelected]
    } else {
	lassign [CopyCounts] copied kept
	if {$kept} {
	    puts [Msg commandLine.installedKept $info(AppName) $target $copied $kept]
	} else {
	    puts [Msg commandLine.installed $info(AppName) $target $copied]
	}
	foreach text [concat $skipped [DisplayOnly]] {
	    puts [Msg commandLine.notDone $text]
	}
	if {[info exists conf(uninstall)]} {
	    puts [Msg commandLine.toRemove [ShellWord $conf(uninstall)]]
	}
    }
    flush stdout
    ::TARN::exit 0
}

# ::TARN::ShellWord --
#
#	The text as one word of a POSIX shell's command line, to be copied
#	and pasted: as it stands when it holds only characters no shell
#	treats specially, else between single quotes (a quote inside written
#	'\'').
#
# Arguments:
#	text	a path or other word.
# Results:
#	The quoted word.

proc ::TARN::ShellWord {text} {
    if {[regexp {^[-A-Za-z0-9_./,:+@%=]+$} $text]} {
	return $text
    }
    return '[string map [list ' '\\''] $text]'
}

# ::TARN::TargetProblem --
#
#	What the wizard's destination page checks (CheckInstallDir): the
#	folder, or its nearest existing ancestor, must be a folder that can
#	be written.
#
# Results:
#	Empty when the folder can be used, else what is wrong, in the
#	installer's language (a folder that cannot be written told as the
#	wizard tells it).

proc ::TARN::TargetProblem {dir} {
    set existing [NearestExisting $dir]
    if {![file isdirectory $existing]} {
	if {$existing eq $dir} {
	    return [Msg commandLine.notAFolder $dir]
	}
	return [Msg commandLine.aboveNotAFolder $dir $existing]
    }
    if {![DirIsWritable $existing]} {
	return [Msg writeDenied $existing]
    }
    return ""
}

# ::TARN::DropComponents --
#
#	Takes out of info(InstallComponents) the records that run a command.

proc ::TARN::DropComponents {command} {
    global info
    if {![info exists info(InstallComponents)]} {
	return
    }
    set kept {}
    foreach record $info(InstallComponents) {
	if {[catch {lindex $record 2} name] || $name ne $command} {
	    lappend kept $record
	}
    }
    set info(InstallComponents) $kept
}

# ::TARN::DisplayOnly --
#
# Results:
#	What the wizard would offer after the copy that needs a display,
#	and so is not done from the command line: the completion page's
#	options (show the readme, start the program, a desktop link to it),
#	those that are enabled and whose condition holds.

proc ::TARN::DisplayOnly {} {
    global PaneProperties
    set texts {}
    foreach {option text} [list \
	Readme [Msg commandLine.noReadme] \
	Launch [Msg commandLine.noLaunch] \
	Desktop [Msg commandLine.noDesktop]] {
	set property .setupComplete,Include$option
	if {![info exists PaneProperties($property)] || $PaneProperties($property) ne "1"} {
	    continue
	}
	set condition ""
	if {[info exists PaneProperties($property,Condition)]} {
	    set condition $PaneProperties($property,Condition)
	}
	if {![catch {EvalCondition $condition} holds] && $holds} {
	    lappend texts $text
	}
    }
    return $texts
}
