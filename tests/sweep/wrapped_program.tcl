# wrapped_program.tcl --
#
#	The damage sweep of a wrapped program: a small application (two
#	scripts, a package, a data file) wrapped by build/bin/quarrion, then
#	copies of it with one byte changed in its runtime, its library (the
#	integrity record and the runtime entries), its application entries and
#	its directory (the central directory and the end record), run without
#	a display.  Prints the table; fails unless no copy ran wrongly, hung,
#	died without a message or failed without one (a death before the
#	runtime could set its fault handlers is counted apart: see
#	sweep::DiedBeforeHandlers).
#
#	QUARRION_SWEEP_FLIPS (default 400) and QUARRION_SWEEP_SEED (default
#	20251) choose the copies; QUARRION_SWEEP_JOBS (default: the number of
#	processors, at most 4) how many run at once.

source [file join [file dirname [info script]] support sweep.tcl]

set bin $env(QUARRION_BINARY_DIR)
set tool [file join $bin bin quarrion]
set flips [expr {[info exists env(QUARRION_SWEEP_FLIPS)] ? $env(QUARRION_SWEEP_FLIPS) : 400}]
set seed [expr {[info exists env(QUARRION_SWEEP_SEED)] ? $env(QUARRION_SWEEP_SEED) : 20251}]
set jobs [expr {[info exists env(QUARRION_SWEEP_JOBS)] ? $env(QUARRION_SWEEP_JOBS) :
    min(4, [exec nproc])}]
set work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
    quarrion-sweep-[pid]]
file delete -force $work
file mkdir $work/app

proc writeText {path text} {
    set fd [open $path w]
    fconfigure $fd -translation lf -encoding utf-8
    puts -nonewline $fd $text
    close $fd
}

# The application: it sources a library script, loads a package, reads a
# data file from its archive and prints what it found.
writeText $work/app/main.tcl {
    set here [file dirname [info script]]
    source [file join $here lib.tcl]
    package require msgcat
    set fd [open [file join $here data.txt]]
    set data [read $fd]
    close $fd
    puts [list [greet $argv] [string length $data] [zlib crc32 $data] \
	[clock format 86400 -gmt 1 -format %Y-%m-%d] [msgcat::mc hello] [info script]]
}
writeText $work/app/lib.tcl {
    proc greet {names} {
	set out {}
	foreach name $names {
	    lappend out "hello $name"
	}
	return $out
    }
}
set data {}
for {set i 0} {$i < 800} {incr i} {
    append data "line $i of the data file: [string repeat abcdefghij [expr {$i % 7 + 1}]]\n"
}
writeText $work/app/data.txt $data

set program $work/program
set wrapped [exec $tool -x $program $work/app/main.tcl $work/app/lib.tcl $work/app/data.txt]
# The sources go, so that nothing is read from them instead of the archive.
file delete -force $work/app

# The regions: the runtime, the library (from the integrity record to the
# end of the runtime entries), the application's entries, the directory.
proc regions {program} {
    set size [file size $program]
    set fd [open $program r]
    fconfigure $fd -translation binary
    seek $fd -22 end
    binary scan [read $fd 22] issssiis - - - - - directorySize directory -
    close $fd
    set stub [zip::zip -p $program]
    set record [exec unzip -p $program _quarrion_integrity.txt]
    regexp {\nbytes ([0-9]+)\n} $record - bytes
    set library [expr {$stub + 30 + 23 + 192 + $bytes}]
    list [list runtime 0 $stub] [list library $stub $library] \
	[list application $library $directory] [list directory $directory $size]
}

proc runner {action copy args} {
    global reference
    switch -- $action {
	command {
	    return [list env -u DISPLAY $copy one "two \u00e9"]
	}
	judge {
	    lassign $args status output
	    return [expr {$status == 0 && [string trimright $output \n] eq $reference}]
	}
    }
}

set reference [exec env -u DISPLAY $program one "two \u00e9"]
set regions [regions $program]
puts "wrapped program: [file size $program] bytes; regions: $regions"
puts "reference run: $reference"
set started [clock milliseconds]
set results [sweep::run $program [sweep::plan $regions $flips $seed] runner -jobs $jobs \
    -timeout 20 -dir $work/copies]
puts [format "%d copies in %.1f s (seed %d, %d at a time)" [llength $results] \
    [expr {([clock milliseconds] - $started) / 1000.0}] $seed $jobs]
puts [sweep::table $results]
set failures [sweep::failures $results]
if {$failures ne ""} {
    puts $failures
}
file delete -force $work
exit [expr {![sweep::goalsMet $results]}]
