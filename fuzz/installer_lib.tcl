# installer_lib.tcl --
#
#	Loads the parts of the installer library that the installer's fuzz
#	targets drive, from the source tree, into the fuzzing interpreter;
#	presets what would otherwise ask the system (the user id, that of the
#	run's own directory); and gives the targets a way to build structured
#	text from the input's bytes.  Tcl's own code carries no coverage
#	feedback for libFuzzer, so random bytes alone would rarely form a
#	well-made log line: a target reads its input, after a first byte that
#	chooses the mode, either as the text itself or as choices among the
#	pieces of such text (Take, Pick).

foreach part {tarn text messages files log} {
    source [file join $::fuzz_source_dir installer lib $part.tcl]
}
file stat $::fuzz_work_dir ::fuzzStat
set ::conf(uid) $::fuzzStat(uid)

namespace eval ::fuzzinput {
    variable bytes {}
    variable at 0
}

# Take data --
#	Starts reading choices from the bytes of data.
proc Take {data} {
    binary scan $data cu* ::fuzzinput::bytes
    set ::fuzzinput::at 0
}

# Pick list --
#	One element of the list, chosen by the next byte (the first element
#	once the bytes are used up).
proc Pick {list} {
    variable ::fuzzinput::bytes
    variable ::fuzzinput::at
    if {$at >= [llength $bytes]} {
	return [lindex $list 0]
    }
    set byte [lindex $bytes $at]
    incr at
    lindex $list [expr {$byte % [llength $list]}]
}

# More --
#	1 while bytes are left.
proc More {} {
    expr {$::fuzzinput::at < [llength $::fuzzinput::bytes]}
}
