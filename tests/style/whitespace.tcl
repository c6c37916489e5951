# whitespace.tcl --
#
#	The whitespace rules .editorconfig states, for the files clang-format
#	does not lay out.  Every text file: LF line ends, a final newline, no
#	blank at the end of a line.  Tcl (*.tcl, *.test, *.msg): indents made of tabs
#	of eight columns and then fewer than eight blanks, ASCII only.  Shell
#	scripts, CMake and Python: no tabs.  ::style::Files lists the tree's
#	files, ::style::CheckFile checks one.

namespace eval ::style {
    # File name patterns of each kind; the first that matches counts.
    variable kinds {
	binary {*.gif *.png *.zip}
	cpp    {*.cpp *.h *.h.in}
	tcl    {*.tcl *.test *.msg}
	shell  {*.sh}
	cmake  {CMakeLists.txt *.cmake}
	python {*.py}
    }
}

# ::style::KindOf --
#
#	Tells which rules apply to a file.
#
# Arguments:
#	path	the file's path from the top of the source tree
#	head	the file's first bytes (a "#!" line names a shell script)
#
# Results:
#	binary, cpp, tcl, shell, cmake, python, or text for any other file.

proc ::style::KindOf {path head} {
    variable kinds
    set tail [file tail $path]
    foreach {kind patterns} $kinds {
	foreach pattern $patterns {
	    if {[string match $pattern $tail]} {
		return $kind
	    }
	}
    }
    if {[regexp {^#![^\n]*\m(ba)?sh\M} $head]} {
	return shell
    }
    return text
}

# ::style::Check --
#
#	Checks a file's bytes against the rules of its kind.
#
# Arguments:
#	kind	as ::style::KindOf tells
#	data	the file's bytes
#
# Results:
#	A list of problems, each a line number (0: the whole file) and a text.

proc ::style::Check {kind data} {
    if {$kind eq "binary" || [string first \x00 $data] >= 0} {
	return {}
    }
    set problems {}
    if {$data ne "" && [string index $data end] ne "\n"} {
	lappend problems 0 "no newline at the end of the file"
    }
    set number 0
    foreach line [split [string trimright $data \n] \n] {
	incr number
	if {[string first \r $line] >= 0} {
	    lappend problems $number "carriage return"
	}
	if {[regexp {[ \t]$} $line]} {
	    lappend problems $number "blank at the end of the line"
	}
	switch -- $kind {
	    tcl {
		regexp {^[ \t]*} $line indent
		if {![regexp {^\t* {0,7}$} $indent]} {
		    lappend problems $number \
			"indent not made of tabs of eight columns and fewer than eight blanks"
		}
		if {[regexp {[^\x00-\x7f]} $line]} {
		    lappend problems $number "a character beyond ASCII (write it as \\uXXXX)"
		}
	    }
	    shell - cmake - python {
		if {[string first \t $line] >= 0} {
		    lappend problems $number "tab"
		}
	    }
	}
    }
    return $problems
}

# ::style::CheckFile --
#
#	Checks one file of the tree.
#
# Arguments:
#	root	the top of the source tree
#	path	the file's path from there
#
# Results:
#	The problems as "path:line: text" lines (a list).

proc ::style::CheckFile {root path} {
    set f [open [file join $root $path] rb]
    set data [read $f]
    close $f
    set kind [KindOf $path [string range $data 0 127]]
    set report {}
    foreach {number text} [Check $kind $data] {
	lappend report [expr {$number ? "$path:$number: $text" : "$path: $text"}]
    }
    return $report
}

# ::style::Files --
#
#	The files of the source tree: those git tracks when the tree is a
#	git checkout, else those ::style::Walk finds.
#
# Arguments:
#	root	the top of the source tree
#
# Results:
#	Paths from root, sorted.

proc ::style::Files {root} {
    if {[auto_execok git] eq ""
	    || [catch {exec git -C $root rev-parse --show-toplevel 2>@1} top]
	    || [file normalize $top] ne [file normalize $root]} {
	return [Walk $root]
    }
    set files {}
    foreach path [split [string trimright [exec git -C $root ls-files -z] \x00] \x00] {
	if {[file isfile [file join $root $path]]} {
	    lappend files $path
	}
    }
    return [lsort $files]
}

# ::style::Walk --
#
#	The files of a source tree that is not a git checkout: every file
#	except those in build folders (build*), hidden folders other than
#	.ci, and __pycache__.
#
# Arguments:
#	root	the top of the source tree
#
# Results:
#	Paths from root, sorted.

proc ::style::Walk {root} {
    set files {}
    set dirs [list {}]
    while {[llength $dirs]} {
	set dirs [lassign $dirs dir]
	foreach entry [glob -nocomplain -tails -directory [file join $root $dir] * .*] {
	    set path [expr {$dir eq "" ? $entry : "$dir/$entry"}]
	    if {![file isdirectory [file join $root $path]]} {
		lappend files $path
	    } elseif {$entry ni {. .. __pycache__} && ![string match build* $entry]
		    && ($path eq ".ci" || ![string match .* $entry])} {
		lappend dirs $path
	    }
	}
    }
    return [lsort $files]
}
