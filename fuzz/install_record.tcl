# install_record.tcl --
#
#	Fuzz target: the install record reader.  An input whose first byte
#	is 0 is the record's text; any other input chooses its lines: "Ver"
#	lines with names and versions holding blanks, braces, backslashes,
#	quotes and characters beyond ASCII, written as list elements or not,
#	and other lines, ended by LF or CR LF (Pick).  The text is written as
#	the record .tarn of an install directory of this run and loaded with
#	::TARN::ReadInfo (the trust check, the reading, ::TARN::ParseRecord),
#	which must never fail and must load what ParseRecord reads from the
#	text.  What was loaded, written back with ::TARN::RecordText and read
#	again, must come back the same for every version that is one plain
#	word.  Run by tcl_fuzzer.

source [file join $::fuzz_source_dir fuzz installer_lib.tcl]
set ::info(InstallDir) [file join $::fuzz_work_dir record]
set ::info(UseVersions) 1
file mkdir $::info(InstallDir)

set ::words [list Ver Ver Ver ver VER {} prog {a b} /opt/app/uninstall \{ \} \\ \" \
    {$x} {[x]} \u00e9 \u4e2d 1.0 0.6.1 {2.0 beta} 1.2rc3 x\ty]

# generated --
#	The text of a record chosen from the input.
proc generated {} {
    set lines {}
    while {[More]} {
	set words {}
	set n [Pick {3 3 3 1 2 4}]
	for {set i 0} {$i < $n} {incr i} {
	    set word [Pick $::words]
	    lappend words [expr {[Pick {1 1 0}] ? [list $word] : $word}]
	}
	lappend lines [join $words]
    }
    join $lines [Pick [list \n \n \r\n]]
}

# fuzz data --
#	Every finding is a broken rule, reported with fuzz_fail.
proc fuzz {data} {
    global conf versions info
    if {[string index $data 0] eq "\0"} {
	set bytes [string range $data 1 end]
    } else {
	Take $data
	set bytes [encoding convertto utf-8 [generated]]
    }
    set fd [open [file join $info(InstallDir) .tarn] wb]
    puts -nonewline $fd $bytes
    close $fd
    unset -nocomplain versions conf(LOG)
    if {[catch {::TARN::ReadInfo} message]} {
	fuzz_fail "ReadInfo failed: $message"
    }
    # What a channel reads: UTF-8, with the line ends of any system.
    set text [string map {\r\n \n \r \n} [encoding convertfrom utf-8 $bytes]]
    array set expected [::TARN::ParseRecord $text]
    if {[lsort -stride 2 [array get versions]] ne [lsort -stride 2 [array get expected]]} {
	fuzz_fail "ReadInfo loaded other versions than the text holds"
    }
    foreach name [array names versions] {
	if {![regexp {^[A-Za-z0-9._+~-]+$} $versions($name)]} {
	    unset versions($name)
	}
    }
    set loaded [lsort -stride 2 [array get versions]]
    if {[lsort -stride 2 [::TARN::ParseRecord [::TARN::RecordText]]] ne $loaded} {
	fuzz_fail "a record written and read again changed"
    }
}
