# text.tcl --
#
#	Placeholder substitution in texts and paths, archive entry names,
#	version weights and conditions.  A placeholder is an `info` key between
#	angle brackets (<AppName>); one that names no key stays as written.

# ::TARN::SubstVar --
#
# Results:
#	info(key) when that key exists, else the placeholder "<key>" itself.

proc ::TARN::SubstVar {key} {
    global info
    if {[info exists info($key)]} {
	return $info($key)
    }
    return <$key>
}

# ::TARN::SubstText --
#
#	Replaces every placeholder of a text by SubstVar of its key, in one
#	pass from left to right: substituted values are inserted as they are
#	and never searched again.  Square brackets and dollar signs are never
#	evaluated.  When the text holds a placeholder, the backslash sequences
#	of the rest of the text are interpreted.
#
# Arguments:
#	text	any string.
# Results:
#	The substituted text; a text without placeholders comes back as is.

proc ::TARN::SubstText {text} {
    set matches [regexp -all -inline -indices {<([^>]*)>} $text]
    if {![llength $matches]} {
	return $text
    }
    set result ""
    set from 0
    foreach {whole key} $matches {
	lassign $whole first last
	append result [subst -nocommands -novariables \
		[string range $text $from [expr {$first - 1}]]]
	append result [SubstVar [string range $text {*}$key]]
	set from [expr {$last + 1}]
    }
    append result [subst -nocommands -novariables [string range $text $from end]]
}

# ::TARN::SubstDir --
#
#	Turns a configured path into a usable one: file-group names in square
#	brackets become that group's configured destination, then SubstText,
#	then (only where the runtime has the special-folder lookup) Windows
#	folder names, then the path is split and joined again.
#
# Arguments:
#	path	a configured path.
# Results:
#	The path; the empty string for an empty value.  A placeholder that
#	nothing resolved stays in the result.

proc ::TARN::SubstDir {path} {
    global info FileGroupInfo tcl_platform
    if {[Lempty $path]} {
	return ""
    }
    if {[info exists info(FileGroups)] && [regexp {\[[^\]]} $path]} {
	foreach group $info(FileGroups) {
	    if {[info exists FileGroupInfo($group,destdir)]} {
		set path [string map [list "\[$group\]" \
			$FileGroupInfo($group,destdir)] $path]
	    }
	}
    }
    set path [SubstText $path]
    if {[llength [info commands ::quarrion::getSpecialDir]]} {
	foreach key [lsort -unique [regexp -all -inline {<[A-Z0-9_]+>} $path]] {
	    set path [string map [list $key \
		    [WindowsDir [string range $key 1 end-1]]] $path]
	}
    }
    set parts [file split $path]
    if {![llength $parts]} {
	return ""
    }
    set path [file join {*}$parts]
    if {$tcl_platform(platform) eq "windows"} {
	if {[file exists $path]} {
	    set path [file attributes $path -longname]
	}
	set path [string map {/ \\} $path]
    }
    return $path
}

# ::TARN::WindowsDir --
#
#	A Windows special folder by name (WINDOWS, PROGRAM_FILES, SYSTEM,
#	SYSTEM32, or whatever the runtime's lookup knows).
#
# Results:
#	The folder, or the placeholder "<name>" for a name nobody knows.

proc ::TARN::WindowsDir {name} {
    global env
    set dir ""
    catch {set dir [::quarrion::getSpecialDir $name]}
    if {$dir ne ""} {
	return $dir
    }
    set key {HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion}
    switch -exact -- $name {
	WINDOWS {
	    foreach var {windir SYSTEMROOT} {
		if {[info exists env($var)]} {
		    return $env($var)
		}
	    }
	    if {![catch {package require registry}] &&
		    ![catch {registry get $key SystemRoot} dir]} {
		return $dir
	    }
	    return {C:\Windows}
	}
	PROGRAM_FILES {
	    if {[info exists env(ProgramFiles)]} {
		return $env(ProgramFiles)
	    }
	    if {![catch {package require registry}] &&
		    ![catch {registry get $key ProgramFilesDir} dir]} {
		return $dir
	    }
	    return {C:\Program Files}
	}
	SYSTEM {
	    return [file join [WindowsDir WINDOWS] system]
	}
	SYSTEM32 {
	    return [file join [WindowsDir WINDOWS] system32]
	}
    }
    return <$name>
}

# ::TARN::StoredName --
#
#	Maps a source path of the build machine to the name of the archive
#	entry that holds the file: no drive prefix, single separators, no
#	trailing separator.
#
# Results:
#	The entry name; the empty string for an empty value.  An absolute
#	path that is already in that form comes back as the same value,
#	untouched: reading it as a list or a file name would leave that
#	representation on the caller's value, which for the tens of
#	thousands of payload paths of a large product costs megabytes.

proc ::TARN::StoredName {path} {
    if {[string match /?* $path] && ![string match /:* $path] &&
	    ![string match *//* $path] && ![string match */ $path]} {
	return $path
    }
    if {[Lempty $path]} {
	return ""
    }
    if {[string index $path 1] eq ":"} {
	set path [string range $path 2 end]
    }
    set parts [file split $path]
    if {![llength $parts]} {
	return ""
    }
    file join {*}$parts
}

# ::TARN::EntryName --
#
#	The archive entry of an item of a file group: StoredName of its
#	path, followed by "/" for an item that names a directory (its path
#	ends in "/": the entry of the group's own directory, which records
#	its mode and time).

proc ::TARN::EntryName {path} {
    if {[string match ?*/ $path]} {
	return [StoredName $path]/
    }
    StoredName $path
}

# ::TARN::EntryKind --
#
# Arguments:
#	path	a payload entry's name.
# Results:
#	A list: the entry's kind (file, link or directory), its recorded
#	Unix mode (empty when the archive has none) and its modification
#	time (empty when path is no entry).  Without a mode, a name ending
#	in "/" is a directory.

proc ::TARN::EntryKind {path} {
    lassign [::zvfs::info $path] - - - - mode mtime
    if {$mode eq ""} {
	set kind [expr {[string match */ $path] ? "directory" : "file"}]
    } else {
	switch -exact -- [expr {$mode & 0170000}] {
	    16384 {
		set kind directory
	    }
	    40960 {
		set kind link
	    }
	    default {
		set kind file
	    }
	}
    }
    list $kind $mode $mtime
}

# ::TARN::VersionWeight --
#
#	An integer for a version string, so that versions compare as numbers:
#	major * 10,000,000 + minor * 100,000 + patch * 1,000, plus 1,000 for a
#	release; a development suffix on the last field (2b3, 3rc1) adds its
#	cycle number and 0 (d), 250 (a), 500 (b) or 750 (rc) instead.
#
# Arguments:
#	version	major, major.minor or major.minor.patch, the last two with an
#		optional development suffix.
# Results:
#	The weight; 0 for a string of no accepted form.

proc ::TARN::VersionWeight {version} {
    lassign [split $version .] major minor patch
    if {![regexp {^[0-9]+$} $major]} {
	return 0
    }
    # scan reads "08" as eight, where expr would take it for bad octal.
    set weight [expr {[scan $major %d] * 10000000}]
    if {$minor eq ""} {
	return $weight
    }
    if {$patch eq ""} {
	set last $minor
	set unit 100000
    } else {
	if {![regexp {^[0-9]+$} $minor]} {
	    return 0
	}
	incr weight [expr {[scan $minor %d] * 100000}]
	set last $patch
	set unit 1000
    }
    if {[regexp {^[0-9]+$} $last]} {
	return [expr {$weight + [scan $last %d] * $unit + 1000}]
    }
    if {![regexp {([0-9]+)([dabrc]+)([0-9]+)} $last -> number cycle serial]} {
	return 0
    }
    incr weight [expr {[scan $number %d] * $unit + [scan $serial %d]}]
    switch -exact -- $cycle {
	a  {incr weight 250}
	b  {incr weight 500}
	rc {incr weight 750}
    }
    return $weight
}

# ::TARN::EvalCondition --
#
#	Evaluates a condition of the configuration: SubstText, then the
#	interpreter's expression in namespace ::TARN, so bracketed commands
#	are looked up there first, then globally.
#
# Arguments:
#	condition	an expression with placeholders, or empty.
# Results:
#	1 for an empty condition, else the expression's value.  Raises
#	"Error in condition '<condition>': <message>" when it does not
#	evaluate.

proc ::TARN::EvalCondition {condition} {
    set expression [SubstText $condition]
    if {[Lempty $expression]} {
	return 1
    }
    if {[catch {namespace eval ::TARN [list expr $expression]} result]} {
	return -code error "Error in condition '$condition': $result"
    }
    return $result
}
