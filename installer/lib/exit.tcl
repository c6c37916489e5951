# exit.tcl --
#
#	The exit sequence.  Inside namespace ::TARN the name `exit` means this
#	procedure, so the library ends a process through it; plain `exit`
#	outside the namespace ends the process at once.  The scripts built on
#	the library register with AtExit what must happen before it (the
#	engine stops a running unpacker and stores the final log in the
#	uninstaller, the unpacker discards a partly copied file).

namespace eval ::TARN {
    # The commands the exit sequence runs first, in the order registered.
    variable atExit {}
}

# ::TARN::AtExit --
#
#	Registers a command that the exit sequence runs at the global level
#	before anything else, after the commands registered earlier.  Its
#	errors are ignored: they must not keep the process from ending.
#
# Arguments:
#	command	the command, a list.
# Results:
#	None.

proc ::TARN::AtExit {command} {
    variable atExit
    lappend atExit $command
    return
}

# ::TARN::exit --
#
#	Runs the commands registered with AtExit, adds this process's log
#	lines to install.log, sweeps
#	finished temporary directories, hides the windows and, unless
#	debugging, deletes the private temporary directory (or marks it .done
#	when that fails).  In testing mode no log is written: nothing was
#	installed.  A failing step does not keep the process from ending.
#
# Arguments:
#	status	the process's exit status, default 0 (the wizard always
#		leaves with 0; an installation from the command line that
#		failed leaves with 1).
# Results:
#	Never returns; the process ends with the status.

proc ::TARN::exit {{status 0}} {
    global conf
    variable atExit
    foreach command $atExit {
	catch {uplevel #0 $command}
    }
    if {![IsTrue conf(testing)]} {
	catch {CreateInstallLog}
    }
    catch {CleanupTmpDirs}
    if {[llength [info commands ::wm]]} {
	catch {wm overrideredirect . 1}
	catch {
	    wm withdraw .main
	    wm overrideredirect .main 1
	}
	update idletasks
    }
    if {![IsTrue conf(debugging)] && [info exists conf(tmp)]} {
	if {[catch {file delete -force -- $conf(tmp)}]} {
	    catch {WriteDoneFile}
	}
    }
    ::exit $status
}
