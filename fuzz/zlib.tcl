# zlib.tcl --
#
#	Fuzz target: the zlib command's decompressing subcommands.  The first
#	byte of the input chooses a start buffer size (1 byte to 512 KiB); the
#	rest is inflated as a raw stream and decompressed as a zlib stream,
#	with the default buffer and with the chosen one.  Whatever inflates
#	must deflate and inflate back to itself.  Run by tcl_fuzzer.

# fuzz data --
#	Errors are expected for damaged input; a round trip that changes the
#	data is a finding.
proc fuzz {data} {
    if {![binary scan $data cu selector]} {
	return
    }
    set body [string range $data 1 end]
    set size [expr {1 << ($selector % 20)}]
    zlib crc32 $body
    zlib adler32 $body $selector
    foreach {unpack pack} {inflate deflate decompress compress} {
	foreach buffer [list {} $size] {
	    if {[catch {zlib $unpack $body {*}$buffer} out]} {
		continue
	    }
	    if {[zlib $unpack [zlib $pack $out [expr {$selector % 10}]]] ne $out} {
		fuzz_fail "$unpack: a round trip changed [string length $out] bytes"
	    }
	}
    }
}
