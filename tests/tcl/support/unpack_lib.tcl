# unpack_lib.tcl --
#
#	Runs the unpacker the way the installer runs it, without the wizard:
#	builds the unpacker executable with the engine's own BuildUnpack (the
#	library files taken from the build tree), builds installers of small
#	products with quarrion-mkinstaller, writes unpack.ini for a product
#	tree, and starts the unpacker with a pipe on its standard output.
#	Sourced by the unpacker's tests and by bench/install*.sh.

source [file join $env(QUARRION_SOURCE_DIR) tests tcl support installer_lib.tcl]
source [file join $::src installer config model.tcl]
set ::mkinstaller [file join $::bin bin quarrion-mkinstaller]

# makeUnpacker --
#	Builds the unpacker once (BuildUnpack in this process, with a library
#	directory made of the build's common.tcl, unpack.tcl and blank.zip)
#	and returns the executable's path.
proc makeUnpacker {} {
    if {[info exists ::unpacker]} {
	return $::unpacker
    }
    set lib [file join $::work lib]
    file mkdir $lib
    foreach file [list [file join $::bin installer common.tcl] \
	    [file join $::bin installer unpack.tcl] [file join $::bin bin blank.zip]] {
	file copy -force $file $lib
    }
    set script [writeFile [file join $::work build-unpacker.tcl] [string map \
	[list @common@ $::common @src@ $::src @lib@ $lib @tmp@ [file join $::work unpacker]] {
	    source {@common@}
	    foreach part {build unpacker} {
		source [file join {@src@} installer engine $part.tcl]
	    }
	    set info(LibDir) {@lib@}
	    file mkdir {@tmp@}
	    set conf(tmp) {@tmp@}
	    puts [::TARN::BuildUnpack]
	}] lf]
    lassign [run $::shell $script] status ::unpacker
    if {$status != 0} {
	error "cannot build the unpacker: $::unpacker"
    }
    return $::unpacker
}

# makeInstaller tree ?option value ...? --
#	Builds an installer of a product tree with quarrion-mkinstaller
#	(quietly; --program defaults to the first file of the top) and
#	returns its path.
proc makeInstaller {tree args} {
    set options [dict merge [list --program [file tail [lindex \
	[lsort [glob -types f -directory $tree *]] 0]] --output $tree-setup] $args]
    lassign [run $::mkinstaller --quiet {*}$options $tree] status output
    if {$status != 0} {
	error "quarrion-mkinstaller failed: $output"
    }
    return [dict get $options --output]
}

# unpackIni path installer installDir tree ?option value ...? --
#	Writes the settings file of a run that installs the whole tree (one
#	group per directory, as the builder makes them, each file under the
#	name the builder stores it, see stored) into installDir, and returns
#	its path.  Options: -method (file method of every group),
#	-info (more info keys, a dict), -groups (only these groups),
#	-fileinfo (FileInfo entries, a dict), -groupinfo (more FileGroupInfo
#	entries, a dict), -scan (options of Config::ScanTree, such as
#	{-directories 1} for a tree built with directory entries).
proc unpackIni {path installer installDir tree args} {
    set options [dict merge {-method "Always overwrite files" -info {}
	-groups {} -fileinfo {} -groupinfo {} -scan {}} $args]
    Config::ScanTree $tree scanned {*}[dict get $options -scan]
    array set info [list InstallDir $installDir Version 0.6.1 \
	UseVersions 1 ComponentsOnly 0 TotalSize 0]
    array set info [dict get $options -info]
    set groups {}
    foreach group $scanned(groups) {
	if {[llength [dict get $options -groups]] &&
		$group ni [dict get $options -groups]} {
	    continue
	}
	set FileGroupInfo($group,filemethod) [dict get $options -method]
	set FileGroupInfo($group,destdir) [expr {$group eq "Program Files" ?
	    "<InstallDir>" : "<InstallDir>/$group"}]
	if {![llength $scanned(files,$group)]} {
	    continue
	}
	lappend groups $group
	set files($group) {}
	foreach file $scanned(files,$group) {
	    lappend files($group) [Config::StoredName $scanned(top) $file]
	}
	set info(TotalSize) [expr {$info(TotalSize) + $scanned(size,$group)}]
    }
    array set FileGroupInfo [dict get $options -groupinfo]
    array set FileInfo [dict get $options -fileinfo]
    set fd [open $path w]
    fconfigure $fd -encoding utf-8 -translation lf
    puts $fd [list set info(installer) $installer]
    puts $fd [list array set info [array get info]]
    puts $fd [list array set FileGroupInfo [array get FileGroupInfo]]
    puts $fd [list array set FileInfo [array get FileInfo]]
    puts $fd [list set groups $groups]
    puts $fd [list array set files [array get files]]
    close $fd
    return $path
}

# stored tree path --
#	The name under which the builder stores a file of a tree in the
#	installer, and by which the configuration lists it.
proc stored {tree path} {
    Config::StoredName [file normalize $tree] [file normalize $path]
}

# startUnpacker dir ini --
#	Copies the unpacker into dir (its private directory: the markers and
#	run.log live there) and starts it on the settings file; returns the
#	read end of its standard output (UTF-8, like the installer's).
proc startUnpacker {dir ini} {
    file mkdir $dir
    set exe [file join $dir unpack]
    file copy -force [makeUnpacker] $exe
    set saved [array get ::env]
    unset -nocomplain ::env(DISPLAY)
    try {
	set fp [open |[list $exe $ini 2>@1] r]
    } finally {
	array set ::env $saved
    }
    fconfigure $fp -encoding utf-8
    return $fp
}

# finishUnpacker fp --
#	Reads the rest of the unpacker's output and waits for it.
# Results:
#	{status lines}: the exit status and the lines, as a list.
proc finishUnpacker {fp} {
    set lines [split [string trimright [read $fp] \n] \n]
    set status 0
    if {[catch {close $fp} message details]} {
	set code [dict get $details -errorcode]
	set status [expr {[lindex $code 0] eq "CHILDSTATUS" ? [lindex $code 2] : $code}]
    }
    list $status $lines
}

# unpackRun dir ini --
#	Runs the unpacker to its end; returns {status lines}.
proc unpackRun {dir ini} {
    finishUnpacker [startUnpacker $dir $ini]
}
