# prepare_unpacker.tcl tree installer prefix --
#	Writes the unpacker alone as prefix-unpack and the settings the
#	installer would give it as prefix.ini (destination prefix-dest), for
#	the benchmarks that time the unpacker by itself.

lassign $argv tree installer prefix
source [file join $env(QUARRION_SOURCE_DIR) tests tcl support unpack_lib.tcl]
file copy -force [makeUnpacker] $prefix-unpack
unpackIni $prefix.ini $installer $prefix-dest $tree
file delete -force $::work
exit 0
