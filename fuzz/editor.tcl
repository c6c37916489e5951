# editor.tcl --
#
#	Fuzz target: the archive editor's reading side.  The input is written
#	to a file and opened with zip::open; each entry (the first 64) is
#	tested, read with and without verification, extracted below a scratch
#	directory and copied into a new archive; then zip::zip measures the
#	prefix and, for one input in four (by its last byte, so the choice is
#	the input's), deletes the first entry from a copy (the rebuild path).
#	Run by tcl_fuzzer.

set ::archive [file join $::fuzz_work_dir input.zip]
set ::scratch [file join $::fuzz_work_dir scratch]

# fuzz data --
#	Reads, extracts and copies the data as an archive; errors are expected
#	for damaged input.
proc fuzz {data} {
    if {[file exists $::scratch]} {
        file delete -force $::scratch
    }
    set f [open $::archive w]
    fconfigure $f -translation binary
    puts -nonewline $f $data
    close $f
    if {[catch {zip::open $::archive r} h]} {
        return
    }
    set keys {}
    try {
        set keys [lrange [zip::list $h] 0 63]
        catch {zip::prefix $h}
        catch {zip::oldest_mtime $h}
        if {![llength $keys]} {
            return
        }
        file mkdir [file join $::scratch extract]
        set copy [zip::open [file join $::scratch copy.zip]]
        try {
            cd [file join $::scratch extract]
            foreach key $keys {
                zip::exists $h $key
                catch {zip::Data $h $key}
                catch {zip::Data $h $key 1}
                catch {zip::extract $h $key}
                catch {zip::Copy $h $key $copy}
            }
        } finally {
            catch {zip::close $copy}
        }
    } finally {
        zip::close $h
    }
    catch {zip::zip -p $::archive}
    binary scan [string index $data end] cu last
    if {$last % 4 == 0} {
        set batch [file join $::scratch batch input.zip]
        file mkdir [file dirname $batch]
        file copy -force $::archive $batch
        catch {zip::zip -d $batch [lindex $keys 0]}
    }
}
