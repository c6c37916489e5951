// zip_directory.h -- an archive's central directory as the editor holds it
// (internal to archive/).
//
// The directory keeps the records in directory order, the index from entry
// key to record, and the position where the entries end: the next entry is
// appended there, and the directory is written there at close.  Entries
// read at open are keyed by their names in lower case; entries the editor
// writes are keyed by their names as given.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zip_channel.h"
#include "zipformat.h"

namespace quarrion::archive {

// One directory entry: the raw record written at close and its decoded
// fields (the `toc` record).
struct Entry {
    std::string key;
    std::string raw; // 46-byte record, name, extra field, comment
    zip::CentralRecord record;
    std::string name, extra, comment;
    int64_t mtime = 0; // seconds since the epoch
    uint32_t ino = 0;  // local-header offset
    bool read_at_open = false;

    // An entry as the directory read at open describes it.
    static Entry from_directory(zip::CentralEntry&& read);
    // The entry the editor wrote under `name`, with local header `local` at
    // `position`, dated `mtime`; `extra` is its extra field, and a Unix
    // mode makes it an entry of host Unix with that mode.
    static Entry written(const std::string& name, const zip::LocalHeader& local, uint32_t position,
                         int64_t mtime, const std::string& extra = {},
                         std::optional<uint16_t> unix_mode = std::nullopt);
    // Gives the entry its local header at `position`, in the record and in
    // the raw bytes; its offset is then absolute.
    void move_to(uint32_t position);
};

// Lower case as Tcl's `string tolower` does for characters 0 to 255.
std::string lower_latin1(std::string_view s);

class CentralDirectory {
  public:
    // Reads the directory of an existing archive from the end of `channel`.
    // Throws ZipError "ZIP FORMAT" for an archive the editor cannot read
    // (no end record, a bad directory record, ZIP64) and "ZIP IO" when the
    // channel cannot be read.
    void read(ArchiveChannel& channel);

    // Entries in directory order, and lookup by exact key.
    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Throws ZipError "ZIP LIMIT" when there is no room for another entry.
    void check_room() const;
    // Records an entry appended by the editor; the entries now end at
    // `entries_end`.
    void record(Entry entry, uint64_t entries_end);

    // Where the entries end (after data written in front of the archive
    // when set explicitly).
    uint64_t entries_end() const { return entries_end_; }
    void set_entries_end(uint64_t position) { entries_end_ = position; }

    // Length of the data in front of the archive (zip::prefix_length).
    int64_t prefix() const;
    // Makes the offsets of the entries read at open absolute.  Throws
    // ZipError "ZIP FORMAT" when an offset would not fit.
    void adjust_prefix();
    // The oldest entry time; none without entries.
    std::optional<int64_t> oldest_mtime() const;

    // True when close must write the directory even if nothing else was
    // written: the archive is empty, entries were added, or offsets moved.
    bool changed() const;
    // Writes the records and the end record where the entries end and cuts
    // off whatever lies beyond.  Throws ZipError ("ZIP LIMIT" when the
    // directory would pass 4 GiB).
    void write(ArchiveChannel& channel) const;

  private:
    void add(Entry entry);

    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
    zip::EndRecord end_{};         // as read at open
    uint64_t directory_start_ = 0; // real start of the directory at open
    size_t entries_at_open_ = 0;
    uint64_t entries_end_ = 0;
    bool adjusted_ = false;
};

} // namespace quarrion::archive
