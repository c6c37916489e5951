# editor.tcl --
#
#	Fuzz target: the archive editor's reading side.  The input is written
#	to a file and opened with zip::open; each entry (the first 64) is
#	tested and read with and without verification.  By the input's last
#	byte (so the choice is the input's own), one input in four also
#	extracts the entries below a scratch directory, one copies them into a
#	new archive, and one runs zip::zip on the file: the prefix query and
#	the deletion of the first entry from a copy (the rebuild path).  Run by
#	tcl_fuzzer.

set ::archive [file join $::fuzz_work_dir input.zip]
set ::scratch [file join $::fuzz_work_dir scratch]

# fuzz data --
#	Reads the data as an archive; errors are expected for damaged input.
proc fuzz {data} {
    if {[file exists $::scratch]} {
	file delete -force $::scratch
    }
    set f [open $::archive w]
    fconfigure $f -translation binary
    puts -nonewline $f $data
    close $f
    binary scan [string index $data end] cu last
    set extra [expr {$last % 4}]
    if {[catch {zip::open $::archive r} h]} {
	return
    }
    set keys {}
    try {
	set keys [lrange [zip::list $h] 0 63]
	catch {zip::prefix $h}
	catch {zip::oldest_mtime $h}
	foreach key $keys {
	    zip::exists $h $key
	    catch {zip::Data $h $key}
	    catch {zip::Data $h $key 1}
	}
	if {$extra == 1 && [llength $keys]} {
	    file mkdir [file join $::scratch extract]
	    cd [file join $::scratch extract]
	    foreach key $keys {
		catch {zip::extract $h $key}
	    }
	}
	if {$extra == 2 && [llength $keys]} {
	    file mkdir $::scratch
	    set copy [zip::open [file join $::scratch copy.zip]]
	    try {
		foreach key $keys {
		    catch {zip::Copy $h $key $copy}
		}
	    } finally {
		catch {zip::close $copy}
	    }
	}
    } finally {
	zip::close $h
    }
    if {$extra == 3} {
	catch {zip::zip -p $::archive}
	if {[llength $keys]} {
	    set batch [file join $::scratch batch input.zip]
	    file mkdir [file dirname $batch]
	    file copy -force $::archive $batch
	    catch {zip::zip -d $batch [lindex $keys 0]}
	}
    }
}
