# flip_byte.tcl --
#	quarrionsh flip_byte.tcl ARCHIVE ENTRY
#	Inverts one byte in the middle of an entry's stored data (found with
#	zvfs::info and the entry's local header), so that reading the entry
#	fails its CRC check or its inflation.  The fault tests use it to
#	damage a copy of an installer.
lassign $argv archive entry
zvfs::mount $archive /damage
lassign [zvfs::info /damage/[string trimleft $entry /]] - - csize offset
zvfs::unmount $archive
set fd [open $archive r+]
fconfigure $fd -translation binary
seek $fd [expr {$offset + 26}]
binary scan [read $fd 4] ss nameLength extraLength
set at [expr {$offset + 30 + $nameLength + $extraLength + $csize / 2}]
seek $fd $at
binary scan [read $fd 1] c byte
seek $fd $at
puts -nonewline $fd [binary format c [expr {~$byte}]]
close $fd
exit 0
