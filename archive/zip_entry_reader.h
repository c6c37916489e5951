// zip_entry_reader.h -- reading the entries of an archive (internal to
// archive/).
//
// An entry's data lies where its local header places it, bounded by the
// local header's sizes or, behind a data descriptor, the directory's
// (zip::read_entry_data).  Stored data is read as it stands; deflated data
// is inflated by deflate's InflatingReader while it is read from the channel.

#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "zip_channel.h"
#include "zip_directory.h"
#include "zipformat.h"

namespace quarrion::archive {

// An entry's data as its local header places it.
struct LocalEntry {
    zip::EntryData data;
    uint64_t descriptor = 0; // bytes of data descriptor after the data
};

class EntryReader {
  public:
    EntryReader(ArchiveChannel& channel, const CentralDirectory& directory)
        : channel_(channel), directory_(directory) {}

    ArchiveChannel& channel() { return channel_; }
    const CentralDirectory& directory() const { return directory_; }

    // Reads and checks the local header of `e`.  Throws ZipError "ZIP
    // FORMAT" when the header is not where the directory says or the data
    // runs past the end of the file, "ZIP IO" when it cannot be read.
    LocalEntry locate(const Entry& e);

    // The uncompressed data of the entry named `text` (CentralDirectory's
    // find); empty when there is none.  With `verify`, data whose CRC-32
    // differs from the recorded one throws ZipError "ZIP CRC", and data
    // of another length than the recorded size "ZIP SIZE".  Data that does
    // not inflate, or inflates to more than the recorded size, throws "ZIP
    // INFLATE".  Memory grows with the data actually read, never with the
    // size the archive claims.
    std::string data(std::string_view text, bool verify);

    // Writes the verified data of the entry named `text` to the file of
    // that name below the current directory; nothing for an absent or
    // empty entry.  Absolute names and names with a ".." component throw
    // "ZIP UNSAFE"; a "~" is an ordinary character (never a home
    // directory).
    void extract(Tcl_Interp* interp, std::string_view text);

  private:
    std::string inflate(const Entry& e, const LocalEntry& l);

    ArchiveChannel& channel_;
    const CentralDirectory& directory_;
};

} // namespace quarrion::archive
