# zip64_support.tcl --
#
#	Helpers of the ZIP64 tests, on top of archive_support.tcl: archives
#	that Python's zipfile and Info-ZIP zip write with ZIP64 records, and
#	checks of what ends an archive and of its entries as Python reads them.

source [file join [file dirname [info script]] archive_support.tcl]

namespace eval ::zip64test {}

# zip64test::python_forced file --
#	Python's zipfile with force_zip64: ZIP64 blocks in the local headers,
#	deflated and stored.  Python from 3.11.4 on writes all ones in the
#	32-bit size fields of such headers, as the format asks; Debian 12's
#	3.11.2 still wrote the sizes there too, so they are set to all ones
#	here.
proc ::zip64test::python_forced {file} {
    set script {import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
  info = zipfile.ZipInfo("forced/deflated.txt")
  info.compress_type = zipfile.ZIP_DEFLATED
  with z.open(info, "w", force_zip64=True) as f:
    f.write(b"forced zip64 " * 3000)
  z.writestr("plain.txt", "plain")
  info = zipfile.ZipInfo("forced/stored.bin")
  info.compress_type = zipfile.ZIP_STORED
  with z.open(info, "w", force_zip64=True) as f:
    f.write(bytes(range(256)) * 10)
data = bytearray(open(sys.argv[1], "rb").read())
for info in zipfile.ZipFile(sys.argv[1]).infolist():
  at = info.header_offset
  name, extra = struct.unpack_from("<HH", data, at + 26)
  if data[at + 30 + name:at + 32 + name] == b"\x01\x00":
    struct.pack_into("<II", data, at + 18, 0xffffffff, 0xffffffff)
open(sys.argv[1], "wb").write(data)}
    file delete $file
    exec $::python -c $script $file
    return $file
}

# zip64test::python_many file count --
#	Python's zipfile with more entries than the end record can count.
proc ::zip64test::python_many {file {count 66000}} {
    set script {import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as z:
  for i in range(int(sys.argv[2])):
    z.writestr("many/%06d.txt" % i, "entry %d\n" % i)}
    exec $::python -c $script $file $count
    return $file
}

# zip64test::infozip_forced file --
#	Info-ZIP zip -fz: ZIP64 records although nothing needs them.
proc ::zip64test::infozip_forced {file} {
    set dir [tpath fz-src]
    file delete -force $dir $file
    writeFile [file join $dir text.txt] [test_bytes 20000 text]
    writeFile [file join $dir bin.dat] [test_bytes 3000 random]
    inDir $dir {
	exec zip -q -fz $file text.txt bin.dat
    }
    return $file
}

# zip64test::infozip_streamed file --
#	Info-ZIP zip streaming standard input into a file: sizes unknown in
#	advance, so ZIP64 blocks, data descriptors with 8-byte sizes, and the
#	ZIP64 end record.
proc ::zip64test::infozip_streamed {file} {
    file delete $file
    exec zip -q - - << [test_bytes 50000 text] > $file
    return $file
}

# zip64test::tail file --
#	Which records end the file: "zip64" when the ZIP64 end record and its
#	locator come before the end record, else "end".
proc ::zip64test::tail {file} {
    set f [open $file rb]
    seek $f -98 end
    set bytes [read $f 98]
    close $f
    expr {[string range $bytes 0 3] eq "PK\6\6" && [string range $bytes 56 59] eq "PK\6\7" ?
	"zip64" : "end"}
}

# zip64test::same_entries a b --
#	1 when two archives hold the same entries (names, CRC-32, sizes) in the
#	same order, as Python reads them; else the first difference.
proc ::zip64test::same_entries {a b} {
    set script {import sys, zipfile
def entries(path):
    return [(i.filename, i.CRC, i.file_size) for i in zipfile.ZipFile(path).infolist()]
x, y = entries(sys.argv[1]), entries(sys.argv[2])
print(1 if x == y else "%d against %d entries: %r" % (len(x), len(y),
    next((p for p in zip(x, y) if p[0] != p[1]), None)))}
    return [exec $::python -c $script $a $b]
}

# zip64test::count file --
#	The number of entries as Python counts them.
proc ::zip64test::count {file} {
    exec $::python -c {import sys, zipfile
print(len(zipfile.ZipFile(sys.argv[1]).infolist()))} $file
}
