# model.tcl --
#
#	The configuration of one installation and how it is written at the
#	head of a generated main script.  Run by the generator at build time,
#	never by the installer.  The written data is plain script: assignments
#	to the global arrays info, images, SetupTypes, Components, FileGroups,
#	FileGroupInfo, FileInfo, ComponentInfo, SetupTypeInfo, PaneProperties
#	and text, and the list PaneList, in that order.  Every value is
#	written as an ASCII string literal (::TARN::AsciiLiteral, of the
#	engine's build.tcl, which the generator loads first).  The texts of
#	the panes an installer shows come from the message catalogs
#	(installer/msgs/, which the generator loads before this file) in the
#	installer's language, the settings' key "language" ("es" when it is
#	missing; "auto" takes the builder's default, "es", here and the
#	user's language at run time).

package require msgcat

namespace eval ::Config {
    # The builder's descriptions, carried although no pane of this
    # installer reads them.
    variable setupTypeInfo {
	Typical,desc "Program will be installed with the most common options.  Recommended for most users"
	Custom,desc  "You may choose the options you want to install.  Recommended for advanced users."
	Compact,desc "Program will be installed with minimum required options."
    }
    variable componentInfo {
	{Application Files,desc} "Application files needed to run the application"
	{Help and Tutorial Files,desc} "Help and tutorial needed for online help"
	{Sample Files,desc} "Sample data files"
    }
    # The builder's default groups, in no component.
    variable defaultGroups {
	{Help Files}   <InstallDir>/help
	{Sample Files} <InstallDir>/samples
    }
    # The file methods by the names the builder gives them.
    variable fileMethods {
	always		"Always overwrite files"
	newer-date	"Update files with more recent dates"
	newer-version	"Update files with a newer version"
	never		"Never overwrite files"
    }
    variable paneList {.main .setup .destLoc .copyFiles .setupComplete .exitSetup}
    # The folder of the archive that holds the payload: the same for
    # every build, whatever folders the tree came from.
    variable payloadPrefix /payload
    # The language of installers whose settings name none, and the one
    # the configuration's texts are written in for "auto".
    variable defaultLanguage es
}

# ::Config::Language --
#
# Results:
#	The installer's language as its settings give it: a catalog's name
#	or "auto".

proc ::Config::Language {settings} {
    variable defaultLanguage
    string tolower [Setting $settings language $defaultLanguage]
}

# ::Config::Catalog --
#
# Results:
#	The catalog's texts for keys, as key-value pairs, in the language
#	the configuration is written in (for "auto" the default language).

proc ::Config::Catalog {settings keys} {
    variable defaultLanguage
    set language [Language $settings]
    if {$language eq "auto"} {
	set language $defaultLanguage
    }
    set saved [::msgcat::mclocale]
    ::msgcat::mclocale $language
    try {
	set pairs {}
	foreach key $keys {
	    lappend pairs $key [namespace eval ::TARN [list ::msgcat::mc $key]]
	}
    } finally {
	::msgcat::mclocale $saved
    }
    return $pairs
}

# ::Config::ScanTree --
#
#	One file group per directory of a product tree: "Program Files" for
#	the top, the path relative to the top ("/" separators) for every
#	other directory, including those that only hold directories; groups
#	in depth-first order, entries sorted by name.
#
#	A symbolic link is never walked through.  A link whose target, read
#	from the link's own directory, stays inside the tree at every step
#	(also through other links of the tree) is an entry of its own, to be
#	stored as a link, whether its target exists or not.  A link that
#	leads outside (an absolute target, ".." above the top, or another
#	link that does) is refused; with -followlinks it is replaced by what
#	it points to, a file or a whole directory, and inside such a
#	directory every link is replaced the same way.  A directory met
#	again below itself (a loop of links) is refused.
#
# Arguments:
#	top	the product tree.
#	varName	array to fill: top (the tree, normalised), groups (list),
#		files,<group> (the group's entries, absolute source paths;
#		with -directories first the group's own directory, its path
#		followed by "/"), size,<group> (bytes; a link counts its
#		target's length), modes,<group> (the permission bits of each
#		of the group's entries, in order, as five octal digits, one
#		shared text per value; empty for a link or a directory),
#		status,<group> (what
#		the scan found of each of the group's entries, in order: full
#		mode, size and time, three decimal numbers each, for
#		zip::addfiles -status), source,<path> (for an
#		entry that stands for what a followed link points to: the file
#		or directory to read it from), skipped (entries that are
#		neither files, directories nor links, such as named pipes: not
#		packed).
#	args	options: -directories 0|1 (default 0: only files and links
#		are entries, and a directory without any is not installed),
#		-followlinks 0|1 (default 0), -special 0|1 (1 keeps the
#		setuid, setgid and sticky bits of files; default 0 drops
#		them).
# Results:
#	None.  Raises for a missing tree, for a folder that cannot be read
#	and for a name that is not valid in the system encoding (zip::scan's
#	errors: such a name would name another file once it is text) and,
#	with errorCode {CONFIG TREE} naming every such entry, for names that
#	hold a line break (shown as \n or \r), for paths too long for the
#	installer's archive (over 1013 bytes below the top), for links that
#	lead outside the tree (unless followed) and for followed links that
#	lead nowhere or into a loop.

proc ::Config::ScanTree {top varName args} {
    upvar 1 $varName tree
    set options [dict merge {-directories 0 -followlinks 0 -special 0} $args]
    set directories [dict get $options -directories]
    set follow [dict get $options -followlinks]
    set top [file normalize $top]
    if {![file isdirectory $top]} {
	return -code error "no product tree at \"$top\""
    }
    set keep [expr {[dict get $options -special] ? 07777 : 0777}]
    # The top as the system finds it, every link in its path resolved:
    # the links of the tree are resolved from there.
    set real [file dirname [file normalize $top/x]]
    set tree(top) $top
    set tree(groups) {}
    set tree(skipped) {}
    set outside {}
    set broken {}
    set linebreaks {}
    set toolong {}
    # The longest path below the top the installer can read back: its
    # archive reads entry names up to 1023 bytes, and a path is stored
    # after the payload's prefix, a folder with a "/" after it.
    variable payloadPrefix
    set longest [expr {1023 - [string length $payloadPrefix/] - 1}]
    set skip [string length $top/]
    # Each directory to visit: its path in the tree, where it really is,
    # the identities of it and the directories above it, and whether it
    # stands for a followed link.  A stack whose last element is the next
    # directory: the directories of a level are pushed in reverse order,
    # so they come out in order and before what was waiting (depth
    # first), in linear time.
    set pending [list [list $top $real [list [Identity $real]] 0 {}]]
    # One text per permission value, shared by every file that has it.
    array set modeText {}
    # Folders read ahead: the next ones to visit and those below them are
    # read together, on several threads (ScanAhead), and wait here until
    # their turn.
    array set ahead {}
    while {[llength $pending]} {
	set visit [lindex $pending end]
	set pending [lreplace $pending[set pending {}] end end]
	lassign $visit dir physical ancestors followed status
	if {$dir eq $top} {
	    set group "Program Files"
	} else {
	    set group [string range $dir [string length $top/] end]
	}
	lappend tree(groups) $group
	set tree(files,$group) {}
	set tree(modes,$group) {}
	set tree(size,$group) 0
	set tree(status,$group) ""
	if {$directories && $dir ne $top} {
	    lappend tree(files,$group) $dir/
	    lappend tree(modes,$group) ""
	    append tree(status,$group) $status
	    if {$followed} {
		set tree(source,$dir/) $physical
	    }
	}
	set subdirs {}
	# The entries come from one native call per folder, by name, with
	# what lstat found of each (no look-up through the file layer per
	# entry); their paths are made as plain text: a path the file system
	# has looked up carries its cached lookups for as long as it lives,
	# and the lists keep every path until the installer is written.
	set prefix [string trimright $dir /]/
	if {![info exists ahead($dir)]} {
	    ScanAhead $pending $dir ahead
	}
	if {[info exists ahead($dir)]} {
	    set listing $ahead($dir)
	    unset ahead($dir)
	} else {
	    # One that cannot be read is read alone, for its error.
	    set listing [zip::scan $dir]
	}
	foreach {name type size mode mtime extra} $listing[set listing {}] {
	    set path $prefix$name
	    if {[string match "*\[\n\r\]*" $name]} {
		lappend linebreaks [string map {\n \\n \r \\r} \
			[string range $path [string length $top/] end]]
		continue
	    }
	    if {([string length $path] - $skip) * 3 > $longest && [string length \
		    [encoding convertto utf-8 [string range $path $skip end]]] > $longest} {
		lappend toolong "[string range $path $skip [expr {$skip + 39}]]...\
			([string length [encoding convertto utf-8 \
			[string range $path $skip end]]] bytes)"
		continue
	    }
	    set source $path
	    set where ""
	    if {$type eq "link"} {
		set target $extra
		lassign [ResolveLink $physical $target $real] resolved inside loop
		if {$inside && !$followed} {
		    lappend tree(files,$group) $path
		    lappend tree(modes,$group) ""
		    incr tree(size,$group) $size
		    append tree(status,$group) " $mode $size $mtime"
		    continue
		}
		set shown "[string range $path [string length $top/] end] -> $target"
		if {!$follow} {
		    lappend outside $shown
		    continue
		}
		if {$loop} {
		    lappend broken "$shown (too many links in a row)"
		    continue
		}
		if {[catch {file stat $resolved stat}]} {
		    lappend broken "$shown (it leads nowhere)"
		    continue
		}
		if {[Holds $resolved $physical] || [Holds $resolved $real]} {
		    lappend broken "$shown (a loop: it leads to a folder that holds it)"
		    continue
		}
		lassign [list $stat(type) $stat(size) $stat(mode) $stat(mtime) \
		    $stat(dev):$stat(ino)] type size mode mtime extra
		set source $resolved
		set where $resolved
	    }
	    switch -exact -- $type {
		directory {
		    if {$where eq ""} {
			set where [file join $physical $name]
		    }
		    set id $extra
		    if {$id in $ancestors} {
			lappend broken "[string range $path [string length $top/] end]\
				(a loop: it leads to a folder that holds it)"
			continue
		    }
		    lappend subdirs [list $path $where [concat $ancestors [list $id]] \
			    [expr {$followed || $source ne $path}] \
			    " $mode $size $mtime"]
		}
		file {
		    lappend tree(files,$group) $path
		    incr tree(size,$group) $size
		    append tree(status,$group) " $mode $size $mtime"
		    if {$source ne $path} {
			set tree(source,$path) $source
		    }
		    set mode [expr {$mode & $keep}]
		    if {![info exists modeText($mode)]} {
			set modeText($mode) [format %05o $mode]
		    }
		    lappend tree(modes,$group) $modeText($mode)
		}
		default {
		    lappend tree(skipped) $path
		}
	    }
	}
	# The group's text at its length (appending left room to grow).
	set tree(status,$group) [string range $tree(status,$group) 1 end]
	lappend pending {*}[lreverse $subdirs]
    }
    if {[llength $linebreaks]} {
	return -code error -errorcode {CONFIG TREE} [TreeProblems $linebreaks \
		"name holds a line break" "names hold a line break" \
		"the installer reports and logs every file on a line of its\
		own: rename them"]
    }
    if {[llength $toolong]} {
	return -code error -errorcode {CONFIG TREE} [TreeProblems $toolong \
		"path is too long" "paths are too long" \
		"the installer holds paths below the tree of up to $longest\
		bytes in UTF-8: shorten them"]
    }
    if {[llength $outside]} {
	return -code error -errorcode {CONFIG TREE} [TreeProblems $outside \
		"symbolic link leads outside the tree" \
		"symbolic links lead outside the tree" \
		"a link is packed as a link only when its target stays inside\
		the tree; --follow-links packs what it points to instead"]
    }
    if {[llength $broken]} {
	return -code error -errorcode {CONFIG TREE} [TreeProblems $broken \
		"symbolic link cannot be followed" \
		"symbolic links cannot be followed" \
		"with --follow-links, a link that leads nowhere or into a loop\
		cannot be packed"]
    }
}

# ::Config::ScanAhead --
#
#	Reads a folder, the next ones ScanTree visits (the last of its
#	pending visits are the next) and the folders below them, in the
#	order of the visits, until they list 1024 entries, with one call of
#	zip::scan -folders, which reads them on several threads.
#
# Arguments:
#	pending	ScanTree's pending visits.
#	dir	the folder visited now.
#	varName	the caller's array of folders read ahead, path as ScanTree
#		makes it -> zip::scan's listing; a folder that could not be
#		read is left out (read alone, it raises its error in its
#		turn).

proc ::Config::ScanAhead {pending dir varName} {
    upvar 1 $varName ahead
    set folders [list $dir]
    for {set i [llength $pending]} {[incr i -1] >= 0 && [llength $folders] < 32} {} {
	set next [lindex $pending $i 0]
	if {![info exists ahead($next)]} {
	    lappend folders $next
	}
    }
    array set ahead [zip::scan -folders $folders -budget 1024]
}

# ::Config::TreeProblems --
#
# Results:
#	One line for a list of problem entries: their count and what is
#	wrong (one and many), why in parentheses, then the entries (at
#	most 20) separated by "; ".

proc ::Config::TreeProblems {entries one many why} {
    set count [llength $entries]
    set text "$count [expr {$count == 1 ? $one : $many}] ($why): "
    append text [join [lrange $entries 0 19] "; "]
    if {$count > 20} {
	append text "; ... and [expr {$count - 20}] more"
    }
    return $text
}

# ::Config::Identity --
#
# Results:
#	The device and inode of a directory, "dev:ino" (links followed).

proc ::Config::Identity {dir} {
    file stat $dir stat
    return $stat(dev):$stat(ino)
}

# ::Config::ResolveLink --
#
#	Resolves a link's target the way the system does, one path component
#	at a time from the link's directory, following the links it meets
#	(at most 40, as the system does); a component that does not exist is
#	taken as it reads.  Paths are split at "/" only: a "~" is an
#	ordinary character here, as it is to the system.
#
# Arguments:
#	dir	the link's directory, an absolute path without links in it.
#	target	the link's target.
#	top	the tree's top, an absolute path without links in it.
# Results:
#	A list: the path reached, 1 when every step stayed at or below top
#	(0 for an absolute target or a step above top), and 1 when the links
#	met were too many to follow (a loop).

proc ::Config::ResolveLink {dir target top} {
    set depth [llength [PathParts $top]]
    set stack [PathParts $dir]
    set todo {}
    set inside 1
    set hops 0
    set next $target
    while 1 {
	if {$next ne ""} {
	    if {[string index $next 0] eq "/"} {
		set stack {}
		set inside 0
	    }
	    set todo [concat [PathParts $next] $todo]
	    set next ""
	}
	if {![llength $todo]} {
	    break
	}
	set todo [lassign $todo part]
	if {$part eq "."} {
	    continue
	}
	if {$part eq ".."} {
	    set stack [lrange $stack 0 end-1]
	    if {[llength $stack] < $depth} {
		set inside 0
	    }
	    continue
	}
	set path /[join [concat $stack [list $part]] /]
	if {[catch {file lstat $path stat}] || $stat(type) ne "link"} {
	    lappend stack $part
	    continue
	}
	if {[incr hops] > 40} {
	    return [list $path $inside 1]
	}
	set next [file readlink $path]
    }
    list /[join $stack /] $inside 0
}

# ::Config::Holds --
#
# Results:
#	1 when the absolute path dir is path or a folder above it (compared
#	component by component), 0 otherwise.

proc ::Config::Holds {dir path} {
    set parts [PathParts $dir]
    expr {[lrange [PathParts $path] 0 [llength $parts]-1] eq $parts}
}

# ::Config::PathParts --
#
# Results:
#	The components of a path split at "/", empty ones left out.

proc ::Config::PathParts {path} {
    lsearch -all -inline -not -exact [split $path /] ""
}

# ::Config::StoredName --
#
#	The name under which the installer's archive stores a file of the
#	tree, and by which the configuration lists it: the fixed prefix
#	payloadPrefix followed by the file's path relative to the top, so
#	that nothing of the build machine's folders goes into the
#	installer.
#
# Arguments:
#	top	the tree (ScanTree's top).
#	path	a file of the tree, as ScanTree lists it.

proc ::Config::StoredName {top path} {
    variable payloadPrefix
    return $payloadPrefix/[string range $path [string length $top/] end]
}

# ::Config::Write --
#
#	Writes the configuration of one installation: its sections in order,
#	each followed by an empty line.
#
# Arguments:
#	out	channel.
#	settings	dict: name, version, company, installdir (the default
#		destination), program (the product's main executable,
#		relative to the top), rootdir, platform, images (dict role ->
#		GIF file: banner, product, setup; an empty banner shows the
#		name as text), tree (the fully qualified name of the array
#		ScanTree filled: a large tree is read where it lies, not
#		copied); optional: userinstalldir (the default destination of
#		a user other than root), overwrite (a key of fileMethods),
#		license and readme (true when the installer carries them, see
#		Installs), and the optional keys of InstallComponents.
# Results:
#	None.

proc ::Config::Write {out settings} {
    foreach section {Paths Images Info Groups Panes Texts} {
	Write$section $out $settings
	puts $out ""
    }
}

# ::Config::Installs --
#
# Results:
#	The archive folder of the product's own installer files besides the
#	main script: the license and the readme shown by the wizard are
#	stored there as license.txt and readme.txt (an installer carries one
#	product, and the names stay ASCII whatever the product's name).

proc ::Config::Installs {rootdir} {
    return $rootdir/Installs
}

# ::Config::WritePaths --
#
#	The builder's root, its library folder and the platform.

proc ::Config::WritePaths {out settings} {
    set root [dict get $settings rootdir]
    Set $out info(RootDir) $root
    Set $out info(LibDir) $root/lib
    Set $out info(Platform) [dict get $settings platform]
}

# ::Config::WriteImages --
#
#	The pictures, named by their source paths (one picture may serve
#	several keys), and their data.  Without a banner the background
#	window shows its text (the product's name) instead.

proc ::Config::WriteImages {out settings} {
    set images [dict get $settings images]
    foreach {key role} {
	.main,Image banner .setup,Icon product .exitSetup,Icon product
	.destLoc,Image product .setupComplete,Image product
	.copyFiles,Icon setup
    } {
	if {[dict get $images $role] ne ""} {
	    Set $out images($key) [file normalize [dict get $images $role]]
	}
    }
    foreach role {banner product setup} {
	if {[dict get $images $role] eq ""} {
	    continue
	}
	set file [file normalize [dict get $images $role]]
	set fd [open $file rb]
	set data [read $fd]
	close $fd
	# Without the toolkit (an installer run from its command line) there
	# are no pictures to make.
	puts $out "if {\[llength \[info commands image\]\]} {\nimage create photo\
		[::TARN::AsciiLiteral $file] -data \{\n[binary encode base64 -maxlen 72 $data]\n\}\n}"
    }
}

# ::Config::WriteInfo --
#
#	The product and the installation's switches, its install components,
#	setup type, component and file groups.  A default destination for
#	users other than root is written only when there is one.

proc ::Config::WriteInfo {out settings} {
    set appName "[dict get $settings name] [dict get $settings version]"
    set pairs [list \
	AppName $appName \
	Company [dict get $settings company] \
	Version [dict get $settings version] \
	IncludeUninstall 1 UseVersions 1 ComponentsOnly 0 \
	InstallDir [dict get $settings installdir]]
    if {[Setting $settings userinstalldir ""] ne ""} {
	lappend pairs UserInstallDir [dict get $settings userinstalldir]
    }
    lappend pairs Language [Language $settings]
    if {[Language $settings] eq "auto"} {
	lappend pairs DefaultLanguage $::Config::defaultLanguage
    }
    lappend pairs \
	InstallType Typical BuildType static \
	ProgramFolderName $appName \
	InstallComponents [InstallComponents $settings] \
	SetupTypes Typical \
	Components [list "Application Files"] \
	FileGroups [set [dict get $settings tree](groups)]
    SetAll $out info $pairs
}

# ::Config::WriteGroups --
#
#	The setup type, the component and the file groups: the tree's
#	groups with their files, destinations, methods and sizes, every
#	file's permissions (the most common one as the groups' filemode,
#	the others in FileInfo: a large tree needs one entry per file only
#	where its mode is unusual), then the builder's default groups
#	(empty), and the builder's descriptions.

proc ::Config::WriteGroups {out settings} {
    variable setupTypeInfo
    variable componentInfo
    variable defaultGroups
    variable fileMethods
    variable payloadPrefix
    upvar #0 [dict get $settings tree] tree
    # Every stored name made inline, as StoredName makes it, from a copy
    # of the path: string indexing leaves a character index on the value
    # it reads, which the tree's paths would keep as long as they live.
    set cut [string length $tree(top)/]
    set method [dict get $fileMethods [Setting $settings overwrite newer-version]]
    Set $out SetupTypes(Typical) [list "Application Files"]
    Set $out "Components(Application Files)" $tree(groups)
    set lines {}
    foreach group $tree(groups) {
	if {[llength $tree(files,$group)]} {
	    Lines $out lines FileGroups($group) [lmap path $tree(files,$group) {
		string replace [string cat "" $path] 0 $cut-1 $payloadPrefix/
	    }]
	}
    }
    set groups {}
    foreach group $tree(groups) {
	if {$group eq "Program Files"} {
	    lappend groups $group <InstallDir> $tree(size,$group)
	} else {
	    lappend groups $group <InstallDir>/$group $tree(size,$group)
	}
    }
    foreach {group destdir} $defaultGroups {
	lappend groups $group $destdir 0
    }
    foreach {group destdir size} $groups {
	Lines $out lines FileGroupInfo($group,destdir) $destdir
	Lines $out lines FileGroupInfo($group,filemethod) $method
	Lines $out lines FileGroupInfo($group,size) [expr {$size ? "$size.0" : "0"}]
    }
    # Every file's mode: the tree's most common one as the mode of each
    # group's files, and the modes of the files that differ from it
    # (links and directories have none here: a link's mode is no mode,
    # a directory's is its entry's).
    set common [CommonMode tree]
    foreach group $tree(groups) {
	if {[llength $tree(files,$group)]} {
	    Lines $out lines FileGroupInfo($group,filemode) $common
	}
    }
    foreach group $tree(groups) {
	foreach path $tree(files,$group) mode $tree(modes,$group) {
	    if {$mode ne "" && $mode ne $common} {
		Lines $out lines FileInfo($group,[string replace [string cat "" $path] \
		    0 $cut-1 $payloadPrefix/],p) $mode
	    }
	}
    }
    Flush $out lines
    SetAll $out ComponentInfo $componentInfo
    SetAll $out SetupTypeInfo $setupTypeInfo
}

# ::Config::CommonMode --
#
# Arguments:
#	varName	the caller's ScanTree array.
# Results:
#	The permission string most files of the tree have (of two as common,
#	the lower); "00644" for a tree without files.

proc ::Config::CommonMode {varName} {
    upvar 1 $varName tree
    # Counted file by file: a list of the names of every file's mode
    # would be as large as the tree.
    set counts [dict create]
    foreach group $tree(groups) {
	foreach mode $tree(modes,$group) {
	    if {$mode ne ""} {
		dict incr counts $mode
	    }
	}
    }
    set common 00644
    set most 0
    foreach mode [lsort [dict keys $counts]] {
	if {[dict get $counts $mode] > $most} {
	    set common $mode
	    set most [dict get $counts $mode]
	}
    }
    return $common
}

# ::Config::WritePanes --
#
#	The wizard's order of panes and every pane's properties.

proc ::Config::WritePanes {out settings} {
    Set $out PaneList [PaneList $settings]
    SetAll $out PaneProperties [PaneProperties $settings]
}

# ::Config::PaneList --
#
# Results:
#	The enabled panes in wizard order: paneList, with the license page
#	before the destination page when the installer carries a license.

proc ::Config::PaneList {settings} {
    variable paneList
    if {![Setting $settings license 0]} {
	return $paneList
    }
    set at [lsearch -exact $paneList .destLoc]
    return [linsert $paneList $at .license]
}

# ::Config::WriteTexts --
#
#	The wizard's texts: the same for every product, but for the
#	background window's text, which names the company too when there
#	is one and no banner shows the product, and the license page's
#	texts, in the wizard's language when the page is enabled.

proc ::Config::WriteTexts {out settings} {
    SetAll $out text [Texts $settings]
}

# ::Config::InstallComponents --
#
#	The install components: for a product with a program, the desktop
#	links of GNOME and KDE, each under its desktop's condition, then on
#	request a menu entry and a desktop launcher for today's desktops;
#	last any records given.  A wrapped application runs a script of the
#	payload: its record may name it by its path in the tree, which
#	becomes the name the archive stores it under.
#
# Arguments:
#	settings	as Write; optional keys menuentry and launcher (true
#			adds the record), categories, menuicon, terminal, and
#			components (more records).
# Results:
#	The list of component records.

proc ::Config::InstallComponents {settings} {
    set components {}
    if {[dict get $settings program] ne ""} {
	set components [ProgramComponents $settings]
    }
    set top [set [dict get $settings tree](top)]
    foreach record [Setting $settings components {}] {
	set record [lrange $record 0 end]
	set script [lindex $record 3 0]
	if {[lindex $record 2] eq "AddWrappedApplication" &&
		[string first $top/ $script] == 0} {
	    lset record 3 0 [StoredName $top $script]
	}
	lappend components $record
    }
    return $components
}

# ::Config::ProgramComponents --
#
# Results:
#	The install components of the product's program (see
#	InstallComponents).

proc ::Config::ProgramComponents {settings} {
    set program [dict get $settings program]
    set target <InstallDir>/$program
    set shortcut "$program -> $target"
    set components [list \
	[list "Gnome Shortcut" $shortcut AddGnomeShortcut \
	    [list <GnomeDesktop> $program Link $target <InstallDir> ""] \
	    {[HasGnomeDesktop]}] \
	[list "KDE Shortcut" $shortcut AddKDEShortcut \
	    [list <KDEDesktop> $program Link $target "" ""] \
	    {[HasKDEDesktop]}]]
    set entry [list $program [dict get $settings name] $target \
	[Setting $settings menuicon ""] [Setting $settings categories ""] \
	[expr {[Setting $settings terminal 0] ? 1 : 0}]]
    if {[Setting $settings menuentry 0]} {
	lappend components [list "Menu Entry" $shortcut AddMenuEntry $entry ""]
    }
    if {[Setting $settings launcher 0]} {
	lappend components [list "Desktop Launcher" $shortcut \
	    AddDesktopLauncher $entry {[HasXDGDesktop]}]
    }
    return $components
}

# ::Config::CheckComponents --
#
#	Checks install component records given to the builder: each a list
#	of three to five elements (type, description, command, arguments,
#	condition) whose arguments form a list.
#
# Results:
#	None.  Raises with a message naming the first bad record.

proc ::Config::CheckComponents {records} {
    if {[catch {llength $records}]} {
	return -code error "install components must be a list of records"
    }
    foreach record $records {
	if {[catch {llength $record} length] || $length < 3 || $length > 5
		|| [lindex $record 2] eq ""
		|| [catch {llength [lindex $record 3]}]} {
	    return -code error "bad install component \"$record\": expected\
		    {type description command {argument ...} condition}"
	}
    }
}

# ::Config::Setting --
#
# Results:
#	The value of key in settings, or default when it is missing.

proc ::Config::Setting {settings key default} {
    if {[dict exists $settings $key]} {
	return [dict get $settings $key]
    }
    return $default
}

# ::Config::Set --
#
#	Writes one assignment.

proc ::Config::Set {out name value} {
    puts $out "set [Literal $name] [Literal $value]"
}

# ::Config::Lines --
#
#	Set for many assignments: adds the line of each to the caller's
#	list bufferVar and writes the lines out 1024 at a time (Flush writes
#	the rest), so that a large tree costs no channel call per line.

proc ::Config::Lines {out bufferVar name value} {
    upvar 1 $bufferVar buffer
    lappend buffer "set [Literal $name] [Literal $value]"
    if {[llength $buffer] >= 1024} {
	Flush $out buffer
    }
}

# ::Config::Flush --
#
#	Writes the lines Lines has gathered in the caller's bufferVar.

proc ::Config::Flush {out bufferVar} {
    upvar 1 $bufferVar buffer
    if {[llength $buffer]} {
	puts $out [join $buffer \n]
    }
    set buffer {}
}

# ::Config::Literal --
#
# Results:
#	The literal ::TARN::AsciiLiteral makes of a value, made with one
#	string map whose escapes are those of the distinct characters the
#	value holds outside printable ASCII: a file list with one such name
#	costs a map, not a command per character.

proc ::Config::Literal {value} {
    # Most values (names, paths, numbers) need no escape at all.
    if {![regexp {[^\x20-\x7e]|[\\"$\[\]]} $value]} {
	return \"$value\"
    }
    set map {\\ \\\\ \" \\\" $ \\$ [ \\[ ] \\] \n \\n \t \\t \r \\r}
    if {[regexp {[^\x20-\x7e]} $value]} {
	set chars [regexp -all -inline {[^\x20-\x7e]} $value]
	if {[regexp {[\ud800-\udfff]} [join $chars ""]]} {
	    # A character beyond the 16-bit range is one to AsciiLiteral
	    # and two halves to regexp: such rare values take its way.
	    return [::TARN::AsciiLiteral $value]
	}
	foreach char [lsort -unique $chars] {
	    if {$char ni {\n \t \r}} {
		scan $char %c code
		lappend map $char [format \\u%04x $code]
	    }
	}
    }
    return \"[string map $map $value]\"
}

# ::Config::SetAll --
#
#	Writes one assignment to an element of an array per key and value.

proc ::Config::SetAll {out array pairs} {
    foreach {key value} $pairs {
	Set $out ${array}($key) $value
    }
}

# ::Config::PaneProperties --
#
# Results:
#	The properties of every pane the builder knows, as key-value pairs.

proc ::Config::PaneProperties {settings} {
    set paneList [PaneList $settings]
    set program [dict get $settings program]
    set installs [Installs [dict get $settings rootdir]]
    set license [Setting $settings license 0]
    set readme [Setting $settings readme 0]
    # Where the builder's settings of disabled panes point.
    set named $installs/[dict get $settings name]
    set shown [dict create {*}[Catalog $settings [lmap pane {
	.main .setup .destLoc .copyFiles .setupComplete .exitSetup .license
	.startCopy
    } {string cat $pane ,Title}]]]
    set panes [list \
	.main          [dict get $shown .main,Title] "" \
	.setup         [dict get $shown .setup,Title] "" \
	.destLoc       [dict get $shown .destLoc,Title] "" \
	.copyFiles     [dict get $shown .copyFiles,Title] "" \
	.setupComplete [dict get $shown .setupComplete,Title] "" \
	.exitSetup     [dict get $shown .exitSetup,Title] "" \
	.customSetup   "Custom Setup" {[string equal <InstallType> "Custom"]} \
	.license       [expr {$license ? [dict get $shown .license,Title] :
			      "License Agreement"}] "" \
	.readme        "Readme Information" "" \
	.selectFolder  "Select Program Folder" {[string equal <Platform> "Windows"]} \
	.setupType     "Setup Type" {[NumSetupTypes] > 1} \
	.splash        Splash "" \
	.startCopy     [dict get $shown .startCopy,Title] "" \
	.welcome       "Welcome Screen" ""]
    set result {}
    foreach {pane title condition} $panes {
	lappend result $pane,Title $title $pane,Condition $condition \
		$pane,Enabled [expr {$pane in $paneList}] \
		$pane,Image [expr {$pane eq ".splash" ? "" : "<Image>"}] \
		$pane,Icon <Icon>
    }
    lappend result \
	.main,Background #000099 \
	.copyFiles,AllowCancel 1 .copyFiles,Grab 0 \
	.setupComplete,IncludeReadme [expr {$readme ? 1 : 0}] \
	.setupComplete,IncludeReadme,Condition "" \
	.setupComplete,IncludeLaunch [expr {$program ne ""}] \
	.setupComplete,IncludeLaunch,Condition "" \
	.setupComplete,IncludeDesktop 0 .setupComplete,IncludeDesktop,Condition "" \
	.setupComplete,ProgramName [expr {$program eq "" ? "" : "<InstallDir>/$program"}] \
	.setupComplete,ReadmeFile [expr {$readme ? "$installs/readme.txt" : ""}] \
	.customSetup,ThemeFiles listbox.tcl \
	.license,LicenseFile [expr {$license ? "$installs/license.txt" :
				   "$named/license.txt"}] \
	.readme,ReadmeFile [expr {$readme ? "$installs/readme.txt" :
				 "$named/readme.txt"}] \
	.selectFolder,DefaultFolder <AppName> \
	.splash,Timer 2
    return $result
}

# ::Config::Texts --
#
# Results:
#	The wizard's texts as key-value pairs: the catalog's, in the
#	installer's language, for the panes this installer shows, the
#	builder's English defaults for the others.
#	Without a banner picture the background window shows the
#	product's name, and under it the company when there is one.

proc ::Config::Texts {settings} {
    set defaults [DefaultTexts]
    set texts [dict merge [dict create .main,Text [dict get $defaults .main,Text]] \
	[Catalog $settings [ShownTexts]] $defaults]
    if {[dict get $settings images banner] eq "" &&
	    [dict get $settings company] ne ""} {
	dict set texts .main,Text "<AppName>\n<Company>"
    }
    if {[Setting $settings license 0]} {
	set texts [dict merge $texts [Catalog $settings [LicenseTexts]]]
    }
    return $texts
}

# ::Config::ShownTexts --
#
# Results:
#	The keys of the texts of the panes every installer shows, which the
#	catalogs hold.

proc ::Config::ShownTexts {} {
    list .setup,Caption .destLoc,Caption .copyFiles,Caption \
	.setupComplete,Caption .setupComplete,ReadmeButton \
	.setupComplete,LaunchButton .setupComplete,DesktopButton \
	.setupComplete,Text .exitSetup,Caption .startCopy,Caption \
	.startCopy,Text
}

# ::Config::LicenseTexts --
#
# Results:
#	The keys of the license page's texts when it is enabled: the caption
#	above the license, the question below it and the two answers.

proc ::Config::LicenseTexts {} {
    list .license,Caption .license,Text .license,Accept .license,Decline
}

# ::Config::DefaultTexts --
#
# Results:
#	The texts of every installer that the catalogs do not hold (the
#	background window's and those of the panes no installer shows), as
#	key-value pairs.

proc ::Config::DefaultTexts {} {
    list \
	.main,Text <AppName> \
	.customSetup,Caption "Select the components you want to install,\
clear the components you do not want to install." \
	.license,Caption "Please read the following License Agreement.  Press\
the PAGE DOWN key to see the rest of the agreement." \
	.license,Text "Do you accept all the terms of the preceding License\
Agreement?  If you choose No, Setup will close.  To install <AppName>, you\
must accept this agreement." \
	.license,Info "To display your license agreement, replace the\
license.txt file in your Install's directory.\n" \
	.readme,Info "To display your readme file, replace the readme.txt file\
in your Install's directory.\n" \
	.selectFolder,Caption "Setup will add the program icons to the\
Program Folder listed below.  You may type a new folder name, or select\
from the existing Folders list.  Click Next to continue." \
	.setupType,Caption "Click the type of Setup you prefer, then click\
Next." \
	.welcome,Caption "Welcome to the <AppName> Setup program.  This\
program will install <AppName> on your computer." \
	.welcome,Text "It is strongly recommended that you exit all Windows\
programs you have running.  Click Next to continue with the Setup\
program.\n\n\nWARNING: This program is protected by copyright law and\
international treaties.\n\nUnauthorized reproduction or distribution of\
this program, or any portion of it, may result in severe civil and\
criminal penalties, and will be prosecuted to the maximum extent possible\
under law."
}
