// zip_entry_writer.h -- appending entries to an archive (internal to
// archive/).
//
// Entries are only ever appended where the directory's entries end; the
// directory is written after them at close.  Counts, sizes and offsets
// beyond the 16- and 32-bit fields go into ZIP64 records, and only those.
// What a failed entry wrote is cut off when the directory is written.

#pragma once

#include <tcl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zip_channel.h"
#include "zip_directory.h"
#include "zip_entry_reader.h"
#include "zipformat.h"

namespace quarrion::archive {

// Stored for level 0, deflated otherwise.
uint16_t method_for_level(int level);
// Throws ZipError "ZLIB STREAM" ("stream error") for a level outside -1..9.
void check_level(int level);

// An entry about to be written: what its headers say besides the CRC-32
// and the sizes.  A name that is not pure ASCII is stored as UTF-8 with
// flag bit 11.  With a Unix mode the entry is made by host Unix, the mode
// fills the high half of the external attributes, and both headers carry
// the modification time in an extended-timestamp field; without one the
// headers are the plain ones (made by MS-DOS, no extra field).
struct NewEntry {
    explicit NewEntry(std::string name_text = {});

    std::string text;   // the name as text
    std::string name;   // its bytes as stored
    uint16_t flags = 0; // general-purpose flags (bit 11)
    uint16_t method = zip::kMethodStored;
    int64_t date = 0; // seconds since the epoch
    std::optional<uint16_t> unix_mode;
    // Set by begin_entry: the local header holds the sizes in a ZIP64 block
    // (the entry may reach 4 GiB), and the version needed to extract.
    bool zip64_local = false;
    uint16_t version_needed = zip::kVersionDefault;

    // The extra field of the central record, and of the local header for
    // these sizes.
    std::string extra() const;
    std::string local_extra(uint64_t csize, uint64_t size) const;
    // Bytes of local header, name and extra field.
    uint64_t header_size() const;
};

class EntryWriter {
  public:
    EntryWriter(ArchiveChannel& channel, CentralDirectory& directory)
        : channel_(channel), directory_(directory) {}

    struct Options {
        std::optional<int64_t> date; // default: now
        int level = -1;              // 0 stores
        std::optional<uint16_t> unix_mode;
    };
    // Appends one entry named `text` from bytes or from a channel read to
    // its end; false when an entry has that name (nothing written).  A channel source is expected
    // to yield `expected_size` bytes when that is given ("ZIP CHANGED" when it does not);
    // `source_label` names it in messages (default: the channel's name).
    bool add_data(const std::string& text, std::string_view data, const Options& o);
    bool add_channel(const std::string& text, Tcl_Channel source, const Options& o,
                     std::optional<uint64_t> expected_size = std::nullopt,
                     const std::string& source_label = {});
    // Appends the entry named `text` (CentralDirectory's find) of the
    // archive `source` reads, local header and data unchanged; nothing when
    // there is none.
    void copy(EntryReader& source, std::string_view text);
    // Appends the entry `e` of the archive `source` reads.
    void copy_entry(EntryReader& source, const Entry& e);
    // Appends the data of the entry `e` of the archive `source` reads, stored
    // or deflated, unchanged as a new entry named `text`, dated `date`,
    // without a Unix mode: its headers are those of the same bytes added
    // from a file (add_channel), its data the source's compressed bytes.
    // False, with nothing written, when an entry has that name; ZipError
    // "ZIP METHOD" for data of another method.
    bool copy_data_as(EntryReader& source, const Entry& e, const std::string& text, int64_t date);

    // Entry writing in steps, for the batch writer: `begin_entry` checks the
    // name, decides from the expected size whether the local header needs
    // room for 8-byte sizes, and returns the header position; the caller
    // writes the header and data; `finish_entry` patches the header's CRC-32
    // and sizes unless it has them already, and records the entry.
    uint64_t begin_entry(NewEntry& entry, std::optional<uint64_t> size);
    void write_local_header(uint64_t position, const NewEntry& entry, uint32_t crc, uint64_t csize,
                            uint64_t size);
    void write(const void* bytes, size_t n) { channel_.write(bytes, n); }
    void write(std::string_view bytes) { channel_.write(bytes); }
    void finish_entry(const NewEntry& entry, uint64_t header_position, uint32_t crc, uint64_t csize,
                      uint64_t size, bool header_has_sizes);
    // Throws ZipError "ZIP LIMIT" when an entry whose local header has no
    // room for 8-byte sizes has reached 4 GiB.
    void check_fits(const NewEntry& entry, uint64_t csize, uint64_t size) const;

  private:
    NewEntry new_entry(const std::string& text, const Options& o) const;

    ArchiveChannel& channel_;
    CentralDirectory& directory_;
};

} // namespace quarrion::archive
