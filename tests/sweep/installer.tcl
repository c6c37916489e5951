# installer.tcl --
#
#	The damage sweep of an installer: a small product (a program, a data
#	file, a text file in a folder, an empty file) packed by
#	build/bin/quarrion-mkinstaller, then copies of the installer with one
#	byte changed in its runtime, its library (the integrity record and
#	the runtime entries), the installer's scripts, the blank archive it
#	builds the unpacker and the uninstaller from, the payload, the main
#	script with the init record, and the directory.  Each copy is run as
#	a script would run it, without a display: --check, then --unattended
#	into a fresh folder.  The installation is judged by what it left: the
#	payload with its bytes and modes, an install.log that lists every
#	file there, and an uninstaller that carries that log.  Prints the
#	table and how --check answered; fails unless no copy installed
#	wrongly, hung, died without a message or failed without one, and
#	unless --check called every copy that did not install identically
#	damaged.
#
#	QUARRION_SWEEP_FLIPS (default 400) and QUARRION_SWEEP_SEED (default
#	20251) choose the copies; QUARRION_SWEEP_JOBS (default: the number of
#	processors, at most 4) how many run at once.

source [file join [file dirname [info script]] support sweep.tcl]

set bin $env(QUARRION_BINARY_DIR)
set mkinstaller [file join $bin bin quarrion-mkinstaller]
set flips [expr {[info exists env(QUARRION_SWEEP_FLIPS)] ? $env(QUARRION_SWEEP_FLIPS) : 400}]
set seed [expr {[info exists env(QUARRION_SWEEP_SEED)] ? $env(QUARRION_SWEEP_SEED) : 20251}]
set jobs [expr {[info exists env(QUARRION_SWEEP_JOBS)] ? $env(QUARRION_SWEEP_JOBS) :
    min(4, [exec nproc])}]
set work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
    quarrion-sweep-installer-[pid]]
file delete -force $work
file mkdir $work/tree/sub $work/home $work/temp $work/dest

proc writeFile {path data} {
    set fd [open $path w]
    fconfigure $fd -translation binary
    puts -nonewline $fd $data
    close $fd
}

# The product.
writeFile $work/tree/tool "#!/bin/sh\necho tool\n"
file attributes $work/tree/tool -permissions 0755
set data {}
for {set i 0} {$i < 25000} {incr i} {
    append data [binary format I [expr {($i * 2654435761) & 0xffffffff}]]
}
writeFile $work/tree/data.bin $data
set text {}
for {set i 0} {$i < 2000} {incr i} {
    append text "line $i of the notes\n"
}
writeFile $work/tree/sub/notes.txt $text
writeFile $work/tree/empty ""
set program $work/setup
exec $mkinstaller --quiet --name Swept --version 1.0 --program tool --output $program $work/tree

# The payload as it must be installed: relative path -> mode and bytes.
proc payload {dir} {
    set files [dict create]
    foreach path [split [exec find $dir -type f -printf {%m %P\n}] \n] {
	regexp {^([0-7]+) (.*)$} $path - mode name
	set fd [open [file join $dir $name] r]
	fconfigure $fd -translation binary
	dict set files $name [list $mode [read $fd]]
	close $fd
    }
    return $files
}
set expected [payload $work/tree]

# The regions: runs of entries of one kind, from their local headers on,
# then the directory.
proc regions {program} {
    set size [file size $program]
    set fd [open $program r]
    fconfigure $fd -translation binary
    seek $fd -22 end
    binary scan [read $fd 22] issssiis - - - - - - directory -
    close $fd
    zvfs::mount $program /swept
    set entries {}
    foreach path [zvfs::list /swept/*] {
	lappend entries [list [lindex [zvfs::info $path] 3] [string range $path 6 end]]
    }
    zvfs::unmount $program
    set regions [list [list runtime 0 [zip::zip -p $program]]]
    set kind ""
    foreach entry [lsort -integer -index 0 $entries] {
	lassign $entry offset name
	switch -glob -- $name {
	    /_quarrion_integrity.txt - /tcl/* - /tk/* - /quarrion*.tcl {set this library}
	    */lib/blank.zip {set this blank}
	    */lib/*.tcl {set this scripts}
	    */Installs/* - /_quarrion_init.txt {set this main}
	    default {set this payload}
	}
	if {$this ne $kind} {
	    lset regions end 2 $offset
	    lappend regions [list $this $offset 0]
	    set kind $this
	}
    }
    lset regions end 2 $directory
    lappend regions [list directory $directory $size]
}

# The runner: --check, then --unattended into a fresh folder, as a shell
# runs them.  A --check that dies by a signal makes the run die by it; one
# that fails without a word makes it fail without one (status 3).
proc runner {action copy args} {
    global work
    set dir [file join $work dest [file tail $copy]]
    switch -- $action {
	command {
	    return [list env -u DISPLAY HOME=$work/home TEMP=$work/temp sh -c {
		"$1" --check > "$2.check" 2>&1
		status=$?
		echo "$status" > "$2.status"
		cat "$2.check"
		if [ "$status" -gt 128 ]; then kill -$((status - 128)) $$; fi
		if [ "$status" -ne 0 ] && [ ! -s "$2.check" ]; then exit 3; fi
		exec "$1" --unattended --target "$2"
	    } sh $copy $dir]
	}
	judge {
	    lassign $args status output
	    try {
		set same [expr {$status == 0 && [installed $dir]}]
		set check [string trim [readText $dir.status]]
		dict incr ::checks [list [expr {$check == 0 ? "intact" : "damaged"}] $same]
		if {$check == 0 && !$same} {
		    set said [lsearch -all -inline -not -regexp [split $output \n] {^[0-9]+%$}]
		    lappend ::missedRuns "[file tail $copy], status $status: [join $said \n]"
		}
		return $same
	    } finally {
		file delete -force $dir $dir.check $dir.status
	    }
	}
    }
}

proc readText {path} {
    if {[catch {open $path r} fd]} {
	return ""
    }
    set text [read $fd]
    close $fd
    return $text
}

# installed dir --
#	1 when dir holds the payload exactly (and besides only install.log,
#	.tarn and uninstall), install.log lists every file there, and the
#	uninstaller carries that log.
proc installed {dir} {
    if {![file isdirectory $dir]} {
	return 0
    }
    set have [payload $dir]
    foreach name {install.log .tarn uninstall} {
	if {![dict exists $have $name]} {
	    return 0
	}
	dict unset have $name
    }
    if {$have ne $::expected} {
	return 0
    }
    set log [readText [file join $dir install.log]]
    set listed {}
    foreach line [split $log \n] {
	if {[lindex $line 0] eq ":FILE"} {
	    lappend listed [lindex $line 1]
	}
    }
    foreach path [split [exec find $dir -type f] \n] {
	if {$path ni $listed} {
	    return 0
	}
    }
    expr {![catch {exec unzip -p [file join $dir uninstall] install.log} carried] &&
	[string trimright $carried \n] eq [string trimright $log \n]}
}

set reference [runner command $program]
if {[catch {exec {*}$reference 2>@1} out]} {
    puts "the undamaged installer fails: $out"
    exit 1
}
if {![installed [file join $work dest setup]]} {
    puts "the undamaged installer does not install its payload exactly"
    exit 1
}
file delete -force [file join $work dest setup] [file join $work dest setup.check] \
    [file join $work dest setup.status]

set regions [regions $program]
puts "installer: [file size $program] bytes; regions: $regions"
set checks [dict create]
set missedRuns {}
set started [clock milliseconds]
set results [sweep::run $program [sweep::plan $regions $flips $seed] runner -jobs $jobs \
    -timeout 30 -dir $work/copies]
puts [format "%d copies in %.1f s (seed %d, %d at a time)" [llength $results] \
    [expr {([clock milliseconds] - $started) / 1000.0}] $seed $jobs]
puts [sweep::table $results]
set missed 0
foreach key [lsort [dict keys $checks]] {
    lassign $key said same
    puts [format "--check said %-8s %4d copies that %s" $said [dict get $checks $key] \
	[expr {$same ? "installed identically" : "did not install identically"}]]
    if {$said eq "intact" && !$same} {
	incr missed [dict get $checks $key]
    }
}
puts "--check missed damage in $missed copies"
foreach run $missedRuns {
    puts "missed: $run"
}
set failures [sweep::failures $results]
if {$failures ne ""} {
    puts $failures
}
file delete -force $work
exit [expr {![sweep::goalsMet $results] || $missed}]
