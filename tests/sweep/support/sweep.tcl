# sweep.tcl --
#
#	The damage sweep's driver: copies of a program, each with one byte
#	changed at a seeded random place of one of its regions, are run, and
#	each run is classified by what the user would see.  What "running a
#	copy" means is the caller's: a runner command says how to start a copy
#	and whether what it did is what the undamaged program does, so the
#	same driver serves a wrapped program and an installer.
#
#	    source sweep.tcl
#	    set plan [sweep::plan $regions $count $seed]
#	    set results [sweep::run $program $plan $runner -jobs 2 -timeout 20]
#	    puts [sweep::table $results]
#	    exit [expr {![sweep::goalsMet $results]}]
#
#	A runner is a command prefix called as
#	    {*}$runner command COPY        -> the command line that runs the copy
#	    {*}$runner judge COPY STATUS OUTPUT
#	                                   -> 1 when the run did exactly what the
#	                                      undamaged program does, else 0
#	(STATUS is the exit status, OUTPUT standard output and error together).
#	`judge` is called only for runs that ended with an exit status, and may
#	look at what the run left behind; it cleans up after the copy.

namespace eval ::sweep {
    # The classes, in the order of the table, with their labels.
    variable classes {
	refused   "refused at start with a message"
	failed    "failed with a message"
	identical "ran identically"
	wrong     "ran wrongly"
	hung      "hung"
	died      "died by a signal, with a message"
	early     "died before it could catch faults"
	killed    "died by a signal, without a message"
	silent    "failed without a message"
    }
    # The goals: none of these.
    variable forbidden {wrong hung killed silent}
}

# sweep::plan --
#
#	The places to change: `count` bytes spread evenly over the regions (the
#	first regions take one more when the count does not divide), each at a
#	uniformly random offset of its region, changed by a random non-zero
#	mask.  The same seed gives the same plan.
#
# Arguments:
#	regions		a list of {name start end}, end excluded
#	count		how many copies
#	seed		the random seed (an integer)
#
# Results:
#	A list of {region offset mask}.

proc ::sweep::plan {regions count seed} {
    expr {srand($seed)}
    set n [llength $regions]
    set plan {}
    set i 0
    foreach region $regions {
	lassign $region name start end
	set share [expr {$count / $n + ($i < $count % $n ? 1 : 0)}]
	for {set k 0} {$k < $share} {incr k} {
	    set offset [expr {$start + entier(rand() * ($end - $start))}]
	    lappend plan [list $name $offset [expr {1 + entier(rand() * 255)}]]
	}
	incr i
    }
    return $plan
}

# sweep::copy --
#
#	Writes `program` to `copy` with the byte at `offset` xor-ed with `mask`.

proc ::sweep::copy {program copy offset mask} {
    file copy -force $program $copy
    set fd [open $copy r+]
    fconfigure $fd -translation binary
    seek $fd $offset
    binary scan [read $fd 1] cu byte
    seek $fd $offset
    puts -nonewline $fd [binary format c [expr {$byte ^ $mask}]]
    close $fd
    file attributes $copy -permissions 0755
}

# sweep::classify --
#
#	The class of one run.
#
# Arguments:
#	how	exited, signal or hung
#	status	the exit status (exited), the signal name (signal)
#	output	what the run wrote
#	same	for exited: the runner's judgement

proc ::sweep::classify {how status output same} {
    switch -- $how {
	hung {
	    return hung
	}
	signal {
	    return [expr {[string trim $output] eq "" ? "killed" : "died"}]
	}
    }
    if {$status == 65 && [regexp {: this program's file is damaged \(.*\)\. Get a new copy of it\.} $output]} {
	return refused
    }
    # The system would not start it (timeout reports that with 126 or 127).
    if {$status in {126 127} && [string match "timeout: failed to run command*" $output]} {
	return refused
    }
    if {$same} {
	return identical
    }
    if {$status == 0} {
	return wrong
    }
    return [expr {[string trim $output] eq "" ? "silent" : "failed"}]
}

# sweep::run --
#
#	Runs a damaged copy of `program` for each place of the plan, `jobs` at
#	a time, each stopped after `timeout` seconds (then it hung).  Copies are
#	made in `dir` (a fresh folder by default) and removed after their run.
#
# Results:
#	A list of {region offset mask class status output}, in plan order.

proc ::sweep::run {program plan runner args} {
    variable state
    array set opt [list -jobs 2 -timeout 20 -dir ""]
    array set opt $args
    set dir $opt(-dir)
    if {$dir eq ""} {
	set dir [file join [file dirname $program] sweep-copies-[pid]]
    }
    file mkdir $dir
    array unset state
    set state(runner) $runner
    set state(queue) {}
    set state(running) 0
    set state(results) {}
    set i 0
    foreach place $plan {
	lappend state(queue) [list $i $place [file join $dir copy-$i]]
	incr i
    }
    while {[llength $state(queue)] || $state(running)} {
	while {$state(running) < $opt(-jobs) && [llength $state(queue)]} {
	    set job [lindex $state(queue) 0]
	    set state(queue) [lrange $state(queue) 1 end]
	    Start $program $job $opt(-timeout)
	}
	vwait ::sweep::state(running)
    }
    file delete -force $dir
    set results {}
    foreach entry [lsort -integer -index 0 $state(results)] {
	lappend results [lrange $entry 1 end]
    }
    return $results
}

proc ::sweep::Start {program job timeout} {
    variable state
    lassign $job i place copy
    lassign $place region offset mask
    copy $program $copy $offset $mask
    set command [list timeout -k 2 $timeout {*}[{*}$state(runner) command $copy]]
    set chan [open |[list {*}$command < /dev/null 2>@1] r]
    fconfigure $chan -blocking 0
    set state(output,$chan) ""
    incr state(running)
    fileevent $chan readable [list ::sweep::Read $chan $i $place $copy]
}

proc ::sweep::Read {chan i place copy} {
    variable state
    append state(output,$chan) [read $chan]
    if {![eof $chan]} {
	return
    }
    set output $state(output,$chan)
    unset state(output,$chan)
    fconfigure $chan -blocking 1
    set how exited
    set status 0
    if {[catch {close $chan} message options]} {
	set code [dict get $options -errorcode]
	switch -- [lindex $code 0] {
	    CHILDSTATUS {
		set status [lindex $code 2]
		# timeout's own status when the time ran out
		if {$status == 124 || $status == 137} {
		    set how hung
		}
	    }
	    CHILDKILLED {
		set how signal
		set status [lindex $code 2]
	    }
	    default {
		set status 1
	    }
	}
    }
    set same 0
    if {$how eq "exited" && [catch {{*}$state(runner) judge $copy $status $output} same]} {
	append output "\n(the runner could not judge the run: $same)"
	set same 0
    }
    set class [classify $how $status $output $same]
    if {$class eq "killed" && [DiedBeforeHandlers $copy [{*}$state(runner) command $copy]]} {
	set class early
    }
    file delete -force $copy
    lappend state(results) [list $i {*}$place $class $status [string trimright $output]]
    incr state(running) -1
}

# sweep::DiedBeforeHandlers --
#
#	Whether a run that died by a signal without a word died before the
#	runtime set its fault handlers: the damage then hit the few hundred
#	bytes of code that run first (the start-up code, the handlers'
#	own setting), which no check inside the program can cover.  Known
#	by running the command again under strace and looking for the
#	handler of SIGSEGV being set; without strace every such death counts
#	against the goals.

proc ::sweep::DiedBeforeHandlers {copy command} {
    if {[auto_execok strace] eq ""} {
	return 0
    }
    set log $copy.strace
    catch {exec strace -f -qq -e trace=rt_sigaction -o $log {*}$command \
	< /dev/null > /dev/null 2> /dev/null}
    set text ""
    catch {
	set fd [open $log r]
	set text [read $fd]
	close $fd
    }
    file delete -force $log
    expr {$text ne "" && ![regexp {rt_sigaction\(SIGSEGV, \{sa_handler=0x} $text]}
}

# sweep::table --
#
#	The counts of each class, overall and by region, as text: one row per
#	class, one column per region and a total.

proc ::sweep::table {results} {
    variable classes
    set regions {}
    foreach r $results {
	set region [lindex $r 0]
	if {$region ni $regions} {
	    lappend regions $region
	}
	dict incr count([lindex $r 3]) $region
    }
    set width 36
    set line [format "%-${width}s" class]
    foreach region $regions {
	append line [format " %10s" $region]
    }
    append line [format " %7s" total]
    set rows [list $line]
    foreach {class label} $classes {
	set line [format "%-${width}s" $label]
	set total 0
	foreach region $regions {
	    set n 0
	    if {[info exists count($class)] && [dict exists $count($class) $region]} {
		set n [dict get $count($class) $region]
	    }
	    incr total $n
	    append line [format " %10d" $n]
	}
	append line [format " %7d" $total]
	lappend rows $line
    }
    return [join $rows \n]
}

# sweep::goalsMet --
#
#	1 when no run ran wrongly, hung, died without a message or failed
#	without one.

proc ::sweep::goalsMet {results} {
    variable forbidden
    foreach r $results {
	if {[lindex $r 3] in $forbidden} {
	    return 0
	}
    }
    return 1
}

# sweep::failures --
#
#	The runs of a forbidden class, one line each, for the log.

proc ::sweep::failures {results} {
    variable forbidden
    set lines {}
    foreach r $results {
	lassign $r region offset mask class status output
	if {$class in $forbidden} {
	    lappend lines [format "%s: %s at offset %d (mask 0x%02x), status %s: %s" $class \
		$region $offset $mask $status [string range $output 0 200]]
	}
    }
    return [join $lines \n]
}
