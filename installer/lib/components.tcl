# components.tcl --
#
#	Install components: the steps an installation takes after copying its
#	files (desktop links, built tools, wrapped applications...).  Each is a
#	record of info(InstallComponents): type, description, command, argument
#	list and condition.  The installer runs them all after the install
#	record is written; the unpacker runs those of type "Wrapped
#	Application" after copying.

# ::TARN::InstallComponents --
#
#	Runs the install components, in order, each only when its condition
#	holds.  A component that fails is shown (ComponentFailed) and the
#	others still run.
#
# Arguments:
#	thisType	when not empty, only records of exactly this type run.

proc ::TARN::InstallComponents {{thisType ""}} {
    global info
    if {![info exists info(InstallComponents)]} {
	return
    }
    set info(groupBeingInstalled) [Msg components]
    update
    foreach record $info(InstallComponents) {
	PauseCheck
	lassign $record type description command arguments condition
	if {$thisType ne "" && $type ne $thisType} {
	    continue
	}
	if {[catch {
	    if {$condition eq "" || [EvalCondition $condition]} {
		$command {*}$arguments
	    }
	} message]} {
	    ComponentFailed $description $message $::errorInfo
	}
    }
}

# ::TARN::ComponentFailed --
#
#	Tells the user that a component failed, in the wizard's language:
#	its description and the error's message, in a message box with one
#	OK button when Tk is loaded and the wizard runs, else on standard
#	error (an installation from the command line shows no window).  The
#	error trace goes to standard error, for whoever looks into it.

proc ::TARN::ComponentFailed {description message trace} {
    global conf
    set text [Msg componentFailed $description $message]
    catch {puts stderr $trace}
    if {[info exists ::tk_patchLevel] && ![IsTrue conf(unattended)]} {
	tk_messageBox -icon error -type ok -title [Msg error.title] -message $text
    } else {
	catch {puts stderr $text}
    }
}
