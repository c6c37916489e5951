# zvfs.tcl --
#
#	Fuzz target: the archive file system as scripts use it.  The input is
#	written to a file and mounted; every visible entry (the first 64) is
#	looked at with the file commands and opened three times: read the way
#	`source` reads (up to the ^Z character), read a line or two and closed
#	early, and sought about.  Reads stop after 1 MiB.  Run by tcl_fuzzer.

set ::archive [file join $::fuzz_work_dir input.zip]
set ::mount /fuzz-zvfs

# fuzz data --
#	Mounts the data as an archive and reads its entries; errors are
#	expected for damaged input.
proc fuzz {data} {
    set f [open $::archive w]
    fconfigure $f -translation binary
    puts -nonewline $f $data
    close $f
    try {
	if {[catch {zvfs::mount $::archive $::mount}]} {
	    # A bad directory record leaves the records before it mounted.
	    if {![llength [zvfs::list $::mount/*]]} {
		return
	    }
	}
	foreach path [lrange [zvfs::list $::mount/*] 0 63] {
	    readEntry $path
	}
    } finally {
	zvfs::unmount $::archive
    }
}

# readEntry path --
#	The file commands and three ways of reading one entry.
proc readEntry {path} {
    catch {file size $path}
    catch {file stat $path stat}
    catch {file isdirectory [file dirname $path]}
    zvfs::info $path
    zvfs::exists $path
    # As `source` reads: to the first ^Z, then close.
    if {![catch {open $path} f]} {
	fconfigure $f -translation binary -eofchar "\x1a {}"
	catch {read $f 1048576}
	catch {close $f}
    }
    # A line or two, then close before the end.
    if {![catch {open $path} f]} {
	fconfigure $f -translation binary
	catch {gets $f}
	catch {gets $f}
	catch {close $f}
    }
    # Seeks: the middle, back to the start, from the end, past the end.
    if {![catch {open $path} f]} {
	fconfigure $f -translation binary
	set size [expr {[catch {file size $path} size] ? 0 : min($size, 1048576)}]
	foreach {offset whence} [list [expr {$size / 2}] start 0 start -10 end 0 current \
		[expr {$size + 1}] start -1 start] {
	    if {![catch {seek $f $offset $whence}]} {
		catch {read $f 100}
	    }
	}
	catch {close $f}
    }
}
