# quarrion.tcl --
#
#	The wrapping tool: turns scripts and other files into one executable,
#	a copy of a runtime (the stub) with the files appended in its archive
#	and an init record that names the main script.
#
#	    quarrion ?-e? ?-u? ?-v? ?-x output? ?-w stub? ?-f listfile? main.tcl ?file ...?
#
#	-e  store scripts as written (scripts are scrambled by default)
#	-u  do not unplug files wrapped by this runtime revision
#	-v  report each file as it is added
#	-f  read more file names from a list file (one a line; "#" comments)
#	-x  the output executable (default: the main script without extension)
#	-w  the runtime to copy (default: the running program): a program of
#	    this toolkit, or the bare runtime, which then gets the runtime
#	    entries of the running program
#
#	The work file is a fresh file beside the output, renamed to it when it
#	is complete; the output is sealed (its integrity record filled in).
#
#	Exit codes: 0 success; 1 bad main script, a path too long to wrap or
#	an error while wrapping; 2 -f, -x or -w without a value; 3 no
#	arguments; 4 a file to wrap is missing; 5 the runtime to copy cannot
#	be read; 6 the main script is missing; 10 the list file cannot be
#	read; 11 the output cannot be replaced or written (a directory stands
#	there, or its folder is missing).

# _quarrion_report --
#	Shows a message: a warning box when Tk is loaded, else one line on
#	standard output.

proc _quarrion_report {message} {
    if {[info exists ::tk_patchLevel]} {
	tk_messageBox -icon warning -type ok -title "quarrion error!" -message $message
    } else {
	puts "quarrion error!: $message"
    }
}

# _quarrion_fail --
#	Reports a message and ends the wrapping with an exit code.

proc _quarrion_fail {code message} {
    _quarrion_report $message
    return -code error -errorcode [list QUARRION EXIT $code] $message
}

# _quarrion_is_script --
#	Scripts are recognised by their extension in any letter case.

proc _quarrion_is_script {path} {
    expr {[string tolower [file extension $path]] in {.tcl .tk .tsh}}
}

# _quarrion_normalize --
#	An absolute path: joined to the current directory, "." dropped, each
#	".." removing the component before it (never above the root).

proc _quarrion_normalize {path} {
    set path [file join [pwd] [::quarrion::normalizePath $path]]
    set parts {}
    foreach part [lrange [file split $path] 1 end] {
	switch -- $part {
	    . {}
	    .. {
		set parts [lrange $parts 0 end-1]
	    }
	    default {
		lappend parts $part
	    }
	}
    }
    return /[join $parts /]
}

# _quarrion_add_file --
#	Puts a file on the list to wrap; the first one is the main script.
#	Its path is its entry's name, which a program reads back only up to
#	1023 bytes in UTF-8.

proc _quarrion_add_file {path} {
    global info
    set path [_quarrion_normalize $path]
    if {[string length [encoding convertto utf-8 $path]] > 1023} {
	_quarrion_fail 1 "Could not wrap $path: a wrapped file's path can be\
		at most 1023 bytes long."
    }
    if {![info exists info(mainScript)]} {
	if {![_quarrion_is_script $path]} {
	    _quarrion_fail 1 "Bad main application script specified."
	}
	set info(mainScript) $path
    }
    lappend info(wrapFiles) $path
}

# _quarrion_read_list --
#	Adds the files named in a list file.

proc _quarrion_read_list {listFile} {
    if {[catch {open $listFile r} f]} {
	catch {wm withdraw .}
	_quarrion_fail 10 "Could not find list file: $listFile.\n\nWrapping aborted."
    }
    set lines [split [read $f] \n]
    close $f
    foreach line $lines {
	set line [string trim $line]
	if {$line eq "" || [string index $line 0] eq "#"} {
	    continue
	}
	_quarrion_add_file $line
    }
}

# _quarrion_parse --
#	Reads the command-line words into the global array info: the options
#	and the files to wrap, the first of them the main script.

proc _quarrion_parse {words} {
    global info
    array unset info
    array set info {encrypt 1 unplug 1 stubfile "" verbose 0 wrapFiles {}}

    if {[llength $words] == 0} {
	_quarrion_fail 3 "No main application script specified."
    }
    for {set i 0} {$i < [llength $words]} {incr i} {
	set word [lindex $words $i]
	if {$word in {-f -x -w} && $i == [llength $words] - 1} {
	    _quarrion_fail 2 "Missing value after $word."
	}
	switch -- $word {
	    -e {set info(encrypt) 0}
	    -u {set info(unplug) 0}
	    -v {set info(verbose) 1}
	    -f {_quarrion_read_list [lindex $words [incr i]]}
	    -x {set info(executable) [string map {\\ /} [lindex $words [incr i]]]}
	    -w {set info(stubfile) [string map {\\ /} [lindex $words [incr i]]]}
	    default {_quarrion_add_file $word}
	}
    }
    if {![info exists info(mainScript)]} {
	_quarrion_fail 1 "No main application script specified."
    }
}

# _quarrion_open_work --
#	Makes the work file beside the output, a copy of the stub without its
#	own init record, and opens it as info(zipfp); the output defaults to
#	the main script's name without its extension.  Returns the stub's
#	size.

proc _quarrion_open_work {} {
    global info
    set stub $info(stubfile)
    if {$stub eq ""} {
	set stub [::quarrion::getExec]
    } elseif {![file isfile $stub] || ![file readable $stub]} {
	_quarrion_fail 5 "Could not read the runtime $stub to copy."
    } elseif {[catch {::quarrion::verify $stub} message]} {
	_quarrion_fail 5 "Could not use the runtime $stub: $message."
    }
    if {![file exists $info(mainScript)]} {
	_quarrion_fail 6 "Could not find $info(mainScript) to wrap."
    }
    if {![info exists info(executable)]} {
	set info(executable) [file rootname $info(mainScript)][string tolower [file extension $stub]]
    }
    _quarrion_check_output

    set info(zipname) [_quarrion_work_file $info(executable)]
    if {[catch {zip::zip -p $stub}]} {
	# The bare runtime: it gets the runtime entries of the running
	# program.
	_quarrion_bare_stub $stub $info(zipname)
    } else {
	_quarrion_copy_file $stub $info(zipname)
    }
    set stubSize [::quarrion::getStubSize $info(zipname)]
    if {$::tcl_platform(platform) eq "windows"} {
	file attributes $info(zipname) -readonly 0
    } else {
	file attributes $info(zipname) -permissions 0700
    }
    zip::zip -d $info(zipname) _quarrion_init.txt
    set info(zipfp) [zip::open $info(zipname)]
    return $stubSize
}

# _quarrion_check_output --
#	Refuses, before anything is written, an output that cannot be
#	replaced: a directory, or a path whose folder does not exist.

proc _quarrion_check_output {} {
    global info
    set output $info(executable)
    if {[file isdirectory $output]} {
	_quarrion_fail 11 "Unable to overwrite existing copy of $output.\n\n$output is a directory."
    }
    set folder [file dirname $output]
    if {![file isdirectory $folder]} {
	_quarrion_fail 11 "Unable to write $output.\n\nThe folder $folder does not exist."
    }
}

# _quarrion_work_file --
#	Creates a work file of a fresh name in the folder of `output` (so
#	that the finished file is renamed to the output in one step) and
#	returns its path; it never takes the place of an existing file.

proc _quarrion_work_file {output} {
    set folder [file dirname $output]
    set base .[file tail $output]
    for {set n 0} {$n < 100} {incr n} {
	set path [file join $folder $base.[pid]-[expr {int(rand() * 1e9)}].wrap]
	if {![catch {open $path {WRONLY CREAT EXCL}} fd]} {
	    close $fd
	    return $path
	}
	if {[lindex $::errorCode 1] ne "EEXIST"} {
	    _quarrion_fail 11 "Unable to write $output.\n\nNo file can be created in\
		$folder: [lindex $::errorCode end]."
	}
    }
    _quarrion_fail 11 "Unable to write $output.\n\nNo fresh work file name in $folder."
}

# _quarrion_copy_file --
#	Copies the bytes of `from` into the existing file `to`, appending
#	when `mode` is "a".

proc _quarrion_copy_file {from to {mode w}} {
    set in [open $from r]
    try {
	set out [open $to $mode]
	try {
	    fconfigure $in -translation binary
	    fconfigure $out -translation binary
	    fcopy $in $out
	} finally {
	    close $out
	}
    } finally {
	close $in
    }
}

# _quarrion_bare_stub --
#	Writes to `work` the bare runtime `stub` followed by the runtime
#	entries of the running program (its archive without its init record),
#	every offset made absolute.

proc _quarrion_bare_stub {stub work} {
    set entries [_quarrion_work_file $work]
    try {
	_quarrion_copy_file [::quarrion::getExec] $entries
	zip::zip -J $entries
	zip::zip -d $entries _quarrion_init.txt
	_quarrion_copy_file $stub $work
	_quarrion_copy_file $entries $work a
    } finally {
	file delete -force $entries
    }
    zip::zip -A $work
}

# _quarrion_store_files --
#	Adds the files to the work file, last named first.  Returns the
#	scripts stored scrambled.

proc _quarrion_store_files {} {
    global info
    set scrambled {}
    foreach path [lreverse $info(wrapFiles)] {
	if {![file exists $path]} {
	    _quarrion_fail 4 "Could not find $path to wrap."
	}
	if {$info(verbose)} {
	    puts "Adding $path"
	}
	if {[_quarrion_is_script $path]} {
	    if {$info(encrypt)} {
		_quarrion_store_scrambled $path
		lappend scrambled $path
		continue
	    }
	} elseif {$info(unplug) && [::quarrion::isSameRev $path]} {
	    _quarrion_unplug $path
	    continue
	}
	set level [expr {[string tolower [file extension $path]] eq ".zip" ? 0 : 9}]
	zip::addfile $info(zipfp) $path -c $level
    }
    return $scrambled
}

# _quarrion_store_scrambled --
#	Stores a script scrambled: its text with the line ends made native,
#	its bytes kept as they are, so that it reads back in its own
#	encoding.

proc _quarrion_store_scrambled {path} {
    global info
    set f [open $path r]
    fconfigure $f -translation auto -encoding iso8859-1
    set text [read $f]
    close $f
    zip::addentry $info(zipfp) $path [::quarrion::encrypt $text] -data 1 -c 9
}

# _quarrion_unplug --
#	A program of this runtime revision is wrapped as its archive only,
#	under the name "qrpkg_<name>.zip" in its folder; the copy without the
#	runtime is made in a work file beside the output.

proc _quarrion_unplug {path} {
    global info
    set name [file join [file dirname $path] qrpkg_[file rootname [file tail $path]].zip]
    set copy [_quarrion_work_file $info(executable)]
    try {
	_quarrion_copy_file $path $copy
	zip::zip -J $copy
	set in [open $copy r]
	try {
	    fconfigure $in -translation binary
	    zip::addentry $info(zipfp) $name $in -c 0 -date [file mtime $path]
	} finally {
	    close $in
	}
    } finally {
	file delete -force $copy
    }
}

# _quarrion_close_work --
#	Ends the work file: which entries are scrambled, so that every
#	runtime reads exactly those unscrambled, then the init record, last
#	(both in UTF-8); then seals it.

proc _quarrion_close_work {scrambled stubSize} {
    global info
    if {[llength $scrambled]} {
	zip::addentry $info(zipfp) _quarrion_scrambled.txt \
	    [encoding convertto utf-8 [join $scrambled \n]\n] -data 1 -c 9
    }
    set record [expr {$info(encrypt) ? " " : ""}]
    append record [::quarrion::normalizePath $info(mainScript)] \n
    append record $::quarrion::progname " " $::quarrion::patchLevel \n
    append record $stubSize \n
    zip::addentry $info(zipfp) _quarrion_init.txt [encoding convertto utf-8 $record] -data 1 -c 9
    zip::close $info(zipfp)
    unset info(zipfp)
    ::quarrion::seal $info(zipname)
}

# _quarrion_install --
#	The output appears at once, by renaming the finished work file.

proc _quarrion_install {} {
    global info
    _quarrion_check_output
    if {[file exists $info(executable)] && [catch {file delete -- $info(executable)}]} {
	_quarrion_fail 11 "Unable to overwrite existing copy of $info(executable).\n\n$info(executable) may be currently running."
    }
    file rename -force $info(zipname) $info(executable)
    if {$::tcl_platform(platform) ne "windows"} {
	file attributes $info(executable) -permissions 00755
    }
}

# _quarrion_wrapit --
#	The whole wrapping, from the command-line words to the executable.

proc _quarrion_wrapit {words} {
    _quarrion_parse $words
    set stubSize [_quarrion_open_work]
    _quarrion_close_work [_quarrion_store_files] $stubSize
    _quarrion_install
    return 0
}

# _quarrion_main --
#	Runs the wrapping and ends the process with its exit code; on any
#	failure the work file is removed.

proc _quarrion_main {} {
    global info argv
    catch {console hide}
    if {[info exists ::tk_patchLevel]} {
	wm protocol . WM_DELETE_WINDOW {exit 0}
	wm withdraw .
    }
    set code 0
    if {[catch {_quarrion_wrapit $argv} message options]} {
	set errorCode [dict get $options -errorcode]
	if {[lrange $errorCode 0 1] eq {QUARRION EXIT}} {
	    set code [lindex $errorCode 2]
	} else {
	    _quarrion_report "Error wrapping: $message"
	    _quarrion_report [dict get $options -errorinfo]
	    set code 1
	}
    }
    if {$code != 0} {
	if {[info exists info(zipfp)]} {
	    catch {zip::close $info(zipfp)}
	}
	if {[info exists info(zipname)]} {
	    file delete -force $info(zipname)
	}
    }
    exit $code
}

_quarrion_main
