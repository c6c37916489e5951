# exit.tcl --
#
#	The exit sequence.  Inside namespace ::TARN the name `exit` means this
#	procedure, so the library ends a process through it; plain `exit`
#	outside the namespace ends the process at once.

# ::TARN::exit --
#
#	Stops a running unpacker (in the installer, StopUnpacker waits until
#	it has ended; without the engine, the stop marker and one second for
#	the unpacker to see it), appends this process's log lines to
#	install.log and stores the log in the uninstaller, sweeps finished
#	temporary directories, hides the windows and, unless debugging,
#	deletes the private temporary directory (or marks it .done when that
#	fails).  In testing mode no log is written: nothing was installed.  A
#	failing step does not keep the process from ending.
#
# Results:
#	Never returns; the process ends with status 0.

proc ::TARN::exit {} {
    global conf
    if {[info exists conf(unpacking)]} {
	if {[llength [info commands StopUnpacker]]} {
	    catch {StopUnpacker}
	} else {
	    catch {CancelInstall}
	    after 1000
	}
    }
    if {![IsTrue conf(testing)]} {
	catch {CreateInstallLog}
	if {[catch {StoreInstallLogInUninstall} message]} {
	    puts stderr "could not store the install log in the uninstaller: $message"
	}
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
    ::exit 0
}
