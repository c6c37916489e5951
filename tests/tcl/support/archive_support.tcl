# archive_support.tcl --
#
#	Helpers of the script tests of the zlib command, the archive editor and
#	zip::zip, on top of testlib.tcl: paths in the test's directory, test
#	data, and the checks of real ZIP clients (Info-ZIP unzip, Python's
#	zipfile, bsdtar) that every archive written must pass.

source [file join [file dirname [info script]] testlib.tcl]

# Debian's Python (the one packaging/install-deps.sh installs), not a
# version manager's slower shim earlier in PATH.
set ::python [expr {[file executable /usr/bin/python3] ? "/usr/bin/python3" : "python3"}]

# tpath ?name ...? --
#	A path in the test file's working directory.
proc tpath {args} {
    return [file join $::work {*}$args]
}

# test_bytes size ?kind? ?seed? --
#	Deterministic test data: "text" (words in a 16 KiB pattern, repeated)
#	compresses, "random" does not.
proc test_bytes {size {kind text} {seed 1}} {
    if {$kind eq "text"} {
	set words {quarrion archive deflate entry block "\n"}
	set pattern {}
	for {set i 0} {$i < 2500} {incr i} {
	    set seed [expr {($seed * 1103515245 + 12345) % 2147483648}]
	    append pattern [lindex $words [expr {($seed >> 16) % 6}]] " "
	}
	set out [string repeat $pattern [expr {$size / [string length $pattern] + 1}]]
	return [string range $out 0 [expr {$size - 1}]]
    }
    set values {}
    for {set i 0} {$i < $size} {incr i} {
	set seed [expr {($seed * 1103515245 + 12345) % 2147483648}]
	lappend values [expr {($seed >> 16) & 255}]
    }
    return [binary format c* $values]
}

# check_clients archive --
#	Runs unzip -t, Python's zipfile.testzip() and bsdtar -tf on an archive.
#	Returns "ok" or the first complaint.
proc check_clients {archive} {
    if {[catch {exec unzip -tqq $archive} message]
	    && ![string match "*zipfile is empty*" $message]} {
	return "unzip: $message"
    }
    set script {import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
sys.exit("bad entry %s" % bad if bad else 0)}
    if {[catch {exec $::python -c $script $archive} message]} {
	return "python: $message"
    }
    if {[catch {exec bsdtar -tf $archive} message]} {
	return "bsdtar: $message"
    }
    return ok
}

# python_text script ?arg ...? --
#	Runs a Python script that prints text with esc(); returns the output
#	as Tcl text.  esc() writes every character beyond ASCII (and "\") as a
#	Tcl escape, so the text arrives unchanged whatever the encodings of the
#	pipe and of the system.
proc python_text {script args} {
    set prelude {def esc(s):
  return "".join(c if 32 <= ord(c) < 127 and c != "\\" else
    ("\\u%04x" % ord(c) if ord(c) < 0x10000 else "\\U%08x" % ord(c)) for c in s)
}
    set out [exec $::python -c "$prelude$script" {*}$args]
    return [subst -nocommands -novariables $out]
}

# zip_names archive --
#	The entry names as Python's zipfile reads them, in directory order.
proc zip_names {archive} {
    set script {import sys, zipfile
for name in zipfile.ZipFile(sys.argv[1]).namelist():
    print(esc(name))}
    return [split [python_text $script $archive] \n]
}
