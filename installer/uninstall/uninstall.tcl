# uninstall.tcl --
#
#	The uninstaller: written by the installer into the install directory,
#	it carries its own copies of install.log and of the install record
#	and removes what the log lists (files, then directories, then
#	registry keys, each newest first) within the install directory, and
#	outside it only the desktop entries the record names, showing its
#	progress, and reports what could not be removed.  Its texts are the
#	catalogs' in the installer's language (info(Language); English for
#	an uninstaller whose head names none).  The script is common.tcl
#	followed by the files of installer/uninstall/, with info(AppName),
#	info(InstallDir) and info(Language) set ahead of them.

namespace eval ::uninstall {}

# ::uninstall::main --
#
#	The whole run: the question, the removal, the completion pane.
#	Answering "No" ends the process at once, with nothing touched.  A
#	command line with an option (an argument that begins with "--") runs
#	CommandLine instead, without windows.

proc ::uninstall::main {} {
    global conf info argv
    ::TARN::SafeSet info(Language) en
    ::TARN::SetLanguage $info(Language)
    if {[::TARN::HasOptions $argv]} {
	CommandLine $argv
    }
    if {![info exists ::tk_patchLevel]} {
	puts [::TARN::Msg uninstall.textOnly]
	::exit 1
    }
    wm withdraw .
    # The installer's font: the panes are laid out for text 11 pixels high.
    if {"InstallFont" ni [font names]} {
	font create InstallFont -family Arial \
		-size [expr {-[::TARN::Scaled 11]}]
    }
    option add *font InstallFont
    set conf(tmp) [file dirname [file normalize [::quarrion::getExec]]]
    cd $conf(tmp)
    # The head of the script names the install directory; an uninstaller
    # without it takes its own.
    ::TARN::SafeSet info(InstallDir) $conf(tmp)
    set answer [tk_messageBox -type yesno -icon question \
	    -title [::TARN::Msg uninstall.title] \
	    -message [::TARN::Msg uninstall.confirm $info(AppName)]]
    if {$answer ne "yes"} {
	::exit 0
    }
    ::TARN::Window show .uninstall
    UninstallFiles
    ::TARN::Window hide .uninstall
    ::TARN::Window show .uninstallComplete
    ::TARN::CleanupTmpDirs
}

# ::uninstall::CommandLine --
#
#	The uninstaller's command line: --help shows the usage; --unattended
#	removes the installation without asking and without a display (the
#	progress on standard error), then lists on standard output what it
#	removed and what it left, and why.  Its texts are the catalogs', in
#	the installer's language, like its windows'.  An unknown option is refused with
#	the usage and status 2.
#
# Results:
#	Never returns: status 0 when everything that was to go went (what
#	was left on purpose, a folder that holds files of the user's, counts
#	as done), 1 when something could not be removed.

proc ::uninstall::CommandLine {argv} {
    global conf info
    if {[info exists ::tk_patchLevel]} {
	wm withdraw .
    }
    set usage [::TARN::UsageText [list \
	    [::TARN::Msg uninstall.usage [::TARN::ProgramName]] \
	    [::TARN::Msg uninstall.removes $info(AppName)]] [list \
	--help [::TARN::Msg uninstall.optionHelp] \
	--unattended [::TARN::Msg uninstall.optionUnattended]] 16 \
	[::TARN::Msg uninstall.usageEnd]]
    if {[catch {::TARN::ParseOptions $argv {--help --unattended} {}} options]} {
	::TARN::CommandLineExit 2 $options $usage
    }
    if {[dict exists $options --help]} {
	puts $usage
	::exit 0
    }
    if {![dict exists $options --unattended]} {
	::TARN::CommandLineExit 2 [::TARN::Msg uninstall.giveAction] $usage
    }
    set conf(tmp) [file dirname [file normalize [::quarrion::getExec]]]
    cd $conf(tmp)
    ::TARN::SafeSet info(InstallDir) $conf(tmp)
    set conf(uninstallProgress) ::TARN::ConsoleProgress
    set conf(removed) {}
    set conf(failed) {}
    UninstallFiles
    ::TARN::EndProgress
    ::TARN::CleanupTmpDirs
    foreach path $conf(removed) {
	puts [::TARN::Msg uninstall.removedPath $path]
    }
    set left 0
    if {[info exists conf(errors)]} {
	foreach text $conf(errors) {
	    if {$text in $conf(failed)} {
		puts [::TARN::Msg uninstall.notRemovedPath $text]
	    } else {
		puts [::TARN::Msg uninstall.leftPath $text]
		incr left
	    }
	}
    }
    set summary [::TARN::Msg uninstall.summary $info(AppName) [llength $conf(removed)]]
    if {$left} {
	append summary [::TARN::Msg uninstall.summaryLeft $left]
    }
    if {[llength $conf(failed)]} {
	append summary [::TARN::Msg uninstall.summaryFailed [llength $conf(failed)]]
    }
    puts $summary.
    flush stdout
    ::exit [expr {[llength $conf(failed)] > 0}]
}

# ::uninstall::UninstallFiles --
#
#	Removes what install.log (at the root of this program's archive)
#	lists, as Plan sorts it: files from the last to the first (a link is
#	removed itself, never what it points to), then directories likewise
#	(children were logged after their parents, so they go first; a
#	directory that still holds anything stays; one the product made
#	read-only is made writable for its owner first), then registry keys.
#	Before a file or directory inside the install directory goes, the
#	folders on its way are checked (PathIsSafe), so that a link put there
#	since the installation cannot turn the removal elsewhere; outside the
#	install directory only desktop entries go (IsDesktopEntry).  Each
#	entry counts one step; each failure, and each entry Plan leaves
#	alone, appends a text to conf(errors).  Without a log nothing is
#	removed.

proc ::uninstall::UninstallFiles {} {
    global conf info label
    if {[catch {ReadCarried /install.log} log]} {
	return
    }
    set record ""
    catch {set record [ReadCarried /.tarn]}
    set top ""
    if {[info exists info(InstallDir)]} {
	set top $info(InstallDir)
    }
    set plan [Plan $log $record $top]
    set top [dict get $plan top]
    set conf(num) 0
    set conf(total) [expr {[llength [dict get $plan files]] / 2 +
	[llength [dict get $plan dirs]] + [llength [dict get $plan registry]] +
	[llength [dict get $plan skipped]] / 2}]
    foreach dir [dict get $plan dirs] {
	if {[PathIsSafe $dir $top] eq ""} {
	    MakeRemovable $dir
	}
    }
    foreach {value reason} [dict get $plan skipped] {
	set label [::TARN::Msg uninstall.removing [Tail $value]]
	IncrProgress
	lappend conf(errors) [::TARN::Msg uninstall.notRemoved $value $reason]
    }
    foreach {file place} [lreverse [dict get $plan files]] {
	set label [::TARN::Msg uninstall.removing [Tail $file]]
	IncrProgress
	if {$place eq "inside"} {
	    set problem [PathIsSafe [string range $file 0 [string last / $file]-1] $top]
	} elseif {![IsDesktopEntry $file]} {
	    set problem [::TARN::Msg uninstall.noDesktopEntry]
	} else {
	    set problem ""
	}
	if {$problem ne ""} {
	    lappend conf(errors) [::TARN::Msg uninstall.notRemoved $file $problem]
	} elseif {[catch {RemoveFile $file} removed]} {
	    Failed $removed
	} elseif {$removed} {
	    lappend conf(removed) $file
	}
    }
    foreach dir [lreverse [dict get $plan dirs]] {
	set label [::TARN::Msg uninstall.removingDir [Tail $dir]]
	IncrProgress
	set problem [PathIsSafe $dir $top]
	if {$problem ne ""} {
	    lappend conf(errors) [::TARN::Msg uninstall.notRemoved $dir $problem]
	} elseif {![DirIsEmpty $dir]} {
	    lappend conf(errors) [::TARN::Msg uninstall.notEmpty $dir]
	} elseif {[file isdirectory $dir]} {
	    if {[catch {file delete -- $dir} message]} {
		Failed $message
	    } else {
		lappend conf(removed) $dir
	    }
	}
    }
    foreach key [lreverse [dict get $plan registry]] {
	set label [::TARN::Msg uninstall.removingRegistry]
	IncrProgress
	if {[catch {RemoveRegistryKey $key} message]} {
	    Failed $message
	} else {
	    lappend conf(removed) $key
	}
    }
}

# ::uninstall::Failed --
#
#	Records a removal that failed: its message goes to the details
#	(conf(errors)) and to conf(failed), apart from what was left on
#	purpose.

proc ::uninstall::Failed {message} {
    global conf
    lappend conf(errors) $message
    lappend conf(failed) $message
}

# ::uninstall::ReadCarried --
#
# Results:
#	The text (UTF-8) of a file carried in this program's own archive,
#	mounted at "/".  Raises when the archive has no such entry: nothing
#	on the disk is read in its place.

proc ::uninstall::ReadCarried {name} {
    if {![::zvfs::exists $name]} {
	return -code error [::TARN::Msg uninstall.carriesNo $name]
    }
    set fd [open $name r]
    try {
	fconfigure $fd -encoding utf-8
	read $fd
    } finally {
	close $fd
    }
}

# ::uninstall::Plan --
#
#	Sorts what an install log lists into what may be removed, taking
#	nothing on trust: a line counts only when it is a list of a tag and
#	one value; every path is brought to its lexical normal form (".."
#	resolved without looking at the disk, "~" an ordinary character;
#	::TARN::NormalPath), and a value that is not an absolute path is left
#	alone.  A ":FILE" below the install directory may be removed; one
#	outside it only when the install record lists it (the installer
#	records there the desktop entries it writes outside the install
#	directory: desktop links, menu entries, launchers).  A ":DIR" may be
#	removed when it is the install directory, lies below it, or is one of
#	its ancestors (levels created for it).  Everything else is left
#	alone, with the reason.  The reading never fails on what the texts
#	hold.
#
# Arguments:
#	log		the text of install.log.
#	record		the text of the install record (.tarn), may be empty.
#	installDir	the install directory; "" or "/" for none, when
#			nothing counts as inside.
# Results:
#	A dictionary: top (the install directory in normal form, or ""),
#	files (a flat list of place, "inside" or "outside", and path, in the
#	order of the log), dirs (paths, in the order of the log), registry
#	(keys) and skipped (a flat list of value and reason).

proc ::uninstall::Plan {log record installDir} {
    set top ""
    if {[string match /* $installDir]} {
	set top [::TARN::NormalPath $installDir]
	if {$top eq "/"} {
	    set top ""
	}
    }
    set made [dict create]
    foreach {name version} [::TARN::ParseRecord $record] {
	if {[string match /* $name]} {
	    dict set made [::TARN::NormalPath $name] 1
	}
    }
    set files {}
    set dirs {}
    set registry {}
    set skipped {}
    foreach line [split $log \n] {
	if {[catch {llength $line} length] || $length != 2} {
	    continue
	}
	lassign $line tag value
	if {$tag eq ":REGISTRY"} {
	    lappend registry $value
	    continue
	}
	if {$tag ni {:FILE :DIR}} {
	    continue
	}
	if {![string match /* $value]} {
	    lappend skipped $value [::TARN::Msg uninstall.notAbsolute]
	    continue
	}
	set path [::TARN::NormalPath $value]
	set inside [expr {$top ne "" && [llength [::TARN::IsBelow $path $top]]}]
	if {$tag eq ":FILE"} {
	    if {$inside} {
		lappend files inside $path
	    } elseif {[dict exists $made $path]} {
		lappend files outside $path
	    } else {
		lappend skipped $value [::TARN::Msg uninstall.outside]
	    }
	} elseif {$top ne "" && ($inside || $path eq $top ||
		($path ne "/" && [llength [::TARN::IsBelow $top $path]]))} {
	    lappend dirs $path
	} else {
	    lappend skipped $value [::TARN::Msg uninstall.notInstallDir]
	}
    }
    dict create top $top files $files dirs $dirs registry $registry skipped $skipped
}

# ::uninstall::Tail --
#
# Results:
#	The last component of a path, as it is written ("~" included).

proc ::uninstall::Tail {path} {
    lindex [split [string trimright $path /] /] end
}

# ::uninstall::PathIsSafe --
#
#	Checks the folders from below the install directory top down to path
#	(path included), when path lies below top: each must be a directory,
#	or a symbolic link owned by root or by this user (such links the
#	installer followed too).  Ancestors of top and top itself are not
#	checked.
#
# Results:
#	Empty when the removal may go on, else the reason it may not.

proc ::uninstall::PathIsSafe {path top} {
    if {$top eq ""} {
	return ""
    }
    set here $top
    foreach part [::TARN::IsBelow $path $top] {
	set here $here/$part
	if {[catch {file lstat $here stat}]} {
	    return ""
	}
	if {$stat(type) eq "link"} {
	    if {![::TARN::OwnedByUs $stat(uid)]} {
		return [::TARN::Msg uninstall.foreignLink $here]
	    }
	} elseif {$stat(type) ne "directory"} {
	    return [::TARN::Msg uninstall.notADirectory $here]
	}
    }
    return ""
}

# ::uninstall::IsDesktopEntry --
#
# Results:
#	1 when path may be removed as a desktop entry (::TARN::IsDesktopEntry)
#	or no longer exists (nothing to remove, no error); else 0.

proc ::uninstall::IsDesktopEntry {path} {
    expr {[catch {file lstat $path stat}] || [::TARN::IsDesktopEntry $path]}
}

# ::uninstall::RemoveFile --
#
#	Deletes a file or a symbolic link (never what it points to); a
#	missing path is no error, a directory is.
#
# Results:
#	1 when it deleted something, 0 when nothing was there.  Raises with
#	a message for the details list.

proc ::uninstall::RemoveFile {path} {
    if {[catch {file lstat $path stat}]} {
	return 0
    }
    if {$stat(type) eq "directory"} {
	return -code error [::TARN::Msg uninstall.isDirectory $path]
    }
    file delete -- $path
    return 1
}

# ::uninstall::MakeRemovable --
#
#	A directory the installation made may carry a mode without write
#	permission (the product's own): its owner gets read, write and search
#	permission back, or nothing in it could be removed.  A link, or a
#	directory of somebody else's, is left alone.

proc ::uninstall::MakeRemovable {dir} {
    if {![catch {file lstat $dir stat}] && $stat(type) eq "directory" &&
	    [file owned $dir] && !([file writable $dir] && [file executable $dir])} {
	catch {file attributes $dir -permissions u+rwx}
    }
}

# ::uninstall::RemoveRegistryKey --
#
#	Deletes a Windows registry key; elsewhere there is none to delete.

proc ::uninstall::RemoveRegistryKey {key} {
    if {$::tcl_platform(platform) ne "windows"} {
	return -code error [::TARN::Msg uninstall.noRegistry $key]
    }
    package require registry
    registry delete $key
}

# ::uninstall::DirIsEmpty --
#
# Results:
#	1 when dir holds no entry (hidden ones count) or no longer exists;
#	0 otherwise, also when something other than a directory is there.

proc ::uninstall::DirIsEmpty {dir} {
    if {![file exists $dir]} {
	return 1
    }
    if {![file isdirectory $dir]} {
	return 0
    }
    foreach entry [glob -nocomplain -directory $dir * .*] {
	if {[file tail $entry] ni {. ..}} {
	    return 0
	}
    }
    return 1
}

# ::uninstall::IncrProgress --
#
#	Counts one entry and moves the bar to conf(num) * 100 / conf(total).

proc ::uninstall::IncrProgress {} {
    global conf
    incr conf(num)
    set percent [expr {$conf(num) * 100 / $conf(total)}]
    $conf(uninstallProgress) configure -percent $percent -text $percent%
    update idletasks
}

# ::uninstall::Pane --
#
#	A fixed-size top-level window of the uninstaller (its size in the
#	layouts' pixels: ::TARN::ScaleFactor), withdrawn and centred, with
#	the panes' keys (Escape presses "Finish", Alt the underlined
#	letters); closing it ends the process at once.  Without a title of
#	its own it bears the program's name, "uninstall".

proc ::uninstall::Pane {w width height {title ""}} {
    toplevel $w
    wm withdraw $w
    if {$title eq ""} {
	set title [file rootname [file tail [::quarrion::getExec]]]
    }
    wm title $w $title
    wm protocol $w WM_DELETE_WINDOW ::exit
    ::TARN::KeyboardBindings $w
    wm resizable $w 0 0
    lassign [::TARN::Scaled [list $width $height]] width height
    wm geometry $w ${width}x$height
    ::TARN::CenterWindow $w $width $height
}

# The progress pane: the icon, the step being done, the bar.

proc CreateWindow.uninstall {} {
    global conf
    set w .uninstall
    ::uninstall::Pane $w 347 110
    label $w.icon -image icon
    ::TARN::Place $w.icon -x 20 -y 20 -width 32 -height 32
    label $w.label -textvariable label -anchor sw -justify left
    ::TARN::Place $w.label -x 70 -y 15 -width 261 -height 48
    ::Progressbar::New $w.progress
    ::TARN::Place $w.progress -x 70 -y 70 -width 251
    set conf(uninstallProgress) $w.progress
}

proc ShowWindow.uninstall {} {
    wm deiconify .uninstall
    update
    return 1
}

# The completion pane: the result, "Details" when something could not be
# removed, "Finish".

proc CreateWindow.uninstallComplete {} {
    global conf
    set w .uninstallComplete
    ::uninstall::Pane $w 347 110 [::TARN::Msg uninstall.completeTitle]
    set text [::TARN::Msg uninstall.complete]
    set errors [info exists conf(errors)]
    if {$errors} {
	append text "\n\n[::TARN::Msg uninstall.someLeft]"
    }
    ::TARN::NavButtons $w.buttons $w -back 0 -next $errors \
	    -nexttext [::TARN::Msg button.details] \
	    -nextcmd {::TARN::Window show .uninstallDetails} \
	    -canceltext [::TARN::Msg button.finish] -cancelcmd ::exit
    label $w.icon -image icon
    pack $w.icon -side left -padx [::TARN::Scaled 20]
    label $w.text -text $text -justify left -anchor w \
	    -wraplength [::TARN::Scaled 250]
    pack $w.text -side left -fill x
}

proc ShowWindow.uninstallComplete {} {
    wm deiconify .uninstallComplete
    focus .uninstallComplete.buttons.cancel
    return 1
}

# The details: every error, one per line.

proc CreateWindow.uninstallDetails {} {
    global conf
    set w .uninstallDetails
    ::uninstall::Pane $w 500 400 [::TARN::Msg uninstall.detailsTitle]
    bind $w <Escape> [list ::TARN::EscapeKey $w $w.finish]
    wm transient $w .uninstallComplete
    frame $w.top
    label $w.top.icon -image icon
    label $w.top.text -text [::TARN::Msg uninstall.errorsBelow]
    pack $w.top.icon -side left -padx [::TARN::Scaled 10] \
	    -pady [::TARN::Scaled 10]
    pack $w.top.text -side left
    pack $w.top -side top -fill x
    ::TARN::LabelButton $w.finish [::TARN::Msg button.finish] -command ::exit \
	    -pady 0
    pack $w.finish -side bottom -anchor e -padx [::TARN::Scaled 10] \
	    -pady [::TARN::Scaled 10] -ipadx [::TARN::Scaled 20]
    scrollbar $w.scroll -command [list $w.errors yview]
    text $w.errors -wrap word -yscrollcommand [list $w.scroll set]
    pack $w.scroll -side right -fill y -padx [::TARN::Scaled {0 10}]
    pack $w.errors -side left -fill both -expand 1 \
	    -padx [::TARN::Scaled {10 0}]
    if {[info exists conf(errors)]} {
	$w.errors insert end [join $conf(errors) \n]
    }
    $w.errors configure -state disabled
}

proc ShowWindow.uninstallDetails {} {
    wm deiconify .uninstallDetails
    focus .uninstallDetails.finish
    return 1
}
