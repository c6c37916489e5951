# archive_support.tcl --
#
#	Helpers shared by the script tests of the zlib command, the archive
#	editor and zip::zip: a scratch directory, byte-exact file access, and
#	the checks of real ZIP clients (Info-ZIP unzip, Python's zipfile,
#	bsdtar) that every archive written must pass.

package require tcltest 2
namespace import ::tcltest::*

namespace eval ::archivetest {
    namespace export tpath write_file read_file test_bytes check_clients zip_names
    variable scratch [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] \
	    quarrion-archive-test-[pid]]
    file delete -force $scratch
    file mkdir $scratch
}

# archivetest::tpath --
#	A path in the scratch directory.
proc ::archivetest::tpath {args} {
    variable scratch
    return [file join $scratch {*}$args]
}

# archivetest::write_file --
#	Writes bytes to a file (binary), creating its directory.  Returns the path.
proc ::archivetest::write_file {file data} {
    file mkdir [file dirname $file]
    set f [open $file wb]
    puts -nonewline $f $data
    close $f
    return $file
}

# archivetest::read_file --
#	All bytes of a file.
proc ::archivetest::read_file {file} {
    set f [open $file rb]
    set data [::read $f]
    close $f
    return $data
}

# archivetest::test_bytes --
#	Deterministic test data: "text" compresses, "random" does not.
proc ::archivetest::test_bytes {size {kind text} {seed 1}} {
    set out {}
    if {$kind eq "text"} {
	set words {quarrion archive deflate entry block "\n"}
	while {[string length $out] < $size} {
	    set seed [expr {($seed * 1103515245 + 12345) % 2147483648}]
	    append out [lindex $words [expr {$seed % 6}]] " "
	}
	return [string range $out 0 [expr {$size - 1}]]
    }
    set chars {}
    for {set i 0} {$i < $size} {incr i} {
	set seed [expr {($seed * 1103515245 + 12345) % 2147483648}]
	lappend chars [expr {($seed >> 16) & 255}]
    }
    return [binary format c* $chars]
}

# archivetest::check_clients --
#	Runs unzip -t, Python's zipfile.testzip() and bsdtar -tf on an archive.
#	Returns "ok" or the first complaint.
proc ::archivetest::check_clients {archive} {
    if {[catch {exec unzip -tqq $archive} message]
	    && ![string match "*zipfile is empty*" $message]} {
	return "unzip: $message"
    }
    set script {import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
sys.exit("bad entry %s" % bad if bad else 0)}
    if {[catch {exec python3 -c $script $archive} message]} {
	return "python: $message"
    }
    if {[catch {exec bsdtar -tf $archive} message]} {
	return "bsdtar: $message"
    }
    return ok
}

# archivetest::zip_names --
#	The entry names as Python's zipfile reads them, in directory order.
proc ::archivetest::zip_names {archive} {
    set script {import sys, zipfile
print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))}
    return [split [exec python3 -c $script $archive] \n]
}

# archivetest::finish --
#	Reports, removes the scratch directory and exits non-zero when a case
#	failed.
proc ::archivetest::finish {} {
    variable scratch
    set failed $::tcltest::numTests(Failed)
    cleanupTests
    file delete -force $scratch
    exit [expr {$failed > 0}]
}

namespace import ::archivetest::*
