# prepare_unpacker.tcl tree installer prefix --
#	Writes the unpacker alone as prefix-unpack and, as prefix.ini, the
#	settings the installer itself gives it for an unattended install into
#	prefix-dest, for the benchmarks that time the unpacker by itself.
#
#	The installer's own main script does the work: it is read from the
#	installer's archive (mounted at "/", as the installer mounts itself)
#	and evaluated here with the command line of an unattended install,
#	up to the point where the engine starts the unpacker.  Its
#	RunUnpacker is replaced by one that keeps the settings file and the
#	unpacker the engine built, and ends the run.  So the settings hold
#	what the installer writes for that product and destination: every
#	group's file method, permissions and sizes, the whole info array.
#	Only the first line differs: the installer names its own file there,
#	this process is another program, so the line is written again with
#	the installer's path.

lassign $argv tree installer prefix
set installer [file normalize $installer]
set prefix [file normalize $prefix]
file delete -force $prefix-dest $prefix.ini $prefix-unpack

zvfs::mount $installer /
set fd [open /_quarrion_init.txt r]
fconfigure $fd -encoding utf-8
set main [lindex [split [read $fd] \n] 0]
close $fd
set fd [open $main r]
set script [read $fd]
close $fd

set start "::TARN::CommandLine \$argv\n"
if {[string first $start $script] < 0} {
    puts stderr "prepare_unpacker: the main script has no start line"
    exit 1
}
set ::prepare [list $installer $prefix]
set hook {
    proc ::TARN::RunUnpacker {ini groups args} {
	global conf
	lassign $::prepare installer prefix
	set in [open $ini r]
	fconfigure $in -encoding utf-8 -translation lf
	gets $in first
	if {[lrange $first 0 1] ne {set info(installer)}} {
	    error "unexpected first line in unpack.ini: $first"
	}
	set out [open $prefix.ini w]
	fconfigure $out -encoding utf-8 -translation lf
	puts $out [list set info(installer) $installer]
	fcopy $in $out
	close $in
	close $out
	file copy -force $conf(unpackBin) $prefix-unpack
	file delete -force -- $conf(tmp)
	::exit 0
    }
}
set script [string map [list $start "$hook\n$start"] $script]
set argv [list --unattended --target $prefix-dest --accept-license]
set argc [llength $argv]
set argv0 $installer
uplevel #0 $script
puts stderr "prepare_unpacker: the installer did not start the unpacker"
exit 1
