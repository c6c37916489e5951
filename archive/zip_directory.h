// zip_directory.h -- an archive's central directory as the editor holds it
// (internal to archive/).
//
// The directory keeps the records in directory order, the indexes from
// entry names to records, and the position where the entries end: the next
// entry is appended there, and the directory is written there at close.
//
// Names are text (Tcl strings; see tcl_values.h).  Entries whose names
// differ only in letter case are distinct entries.  A name is looked up
// exactly; where no entry bears it exactly, a name that equals one entry's
// name but for letter case finds that entry (an ambiguous one finds none).
// Each entry has a key, the form `zip::list` shows: for an entry read at
// open (or copied from one), its name in lower case when no other entry's
// name equals it but for case, else its name; for an entry the editor
// wrote, its name.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zip_channel.h"
#include "zipformat.h"

namespace quarrion::archive {

// One directory entry: the raw record written at close, from which its
// fields (the `toc` record) are decoded when asked for.  The stored name,
// extra field and comment are kept only in `raw` (an archive of many
// entries holds little else).
struct Entry {
    std::string text;   // the name as text
    std::string raw;    // 46-byte record, name, extra field, comment
    int64_t mtime = 0;  // seconds since the epoch
    uint64_t ino = 0;   // local-header offset, in full
    uint64_t size = 0;  // uncompressed size, in full
    uint64_t csize = 0; // compressed size, in full
    // The version needed to extract as the entry came, before an offset
    // beyond 4 GiB raised it for a ZIP64 block.
    uint16_t version_needed = zip::kVersionDefault;
    bool read_at_open = false;
    // Listed in lower case where that is unambiguous: read at open, or
    // copied from an entry that was.
    bool lower_key = false;

    // An entry as the directory read at open describes it.
    static Entry from_directory(zip::CentralEntry&& read);
    // The entry the editor wrote under the name `text`, stored as `name`,
    // with local header `local` at `position` (its sizes in full: `size`
    // and `csize`), dated `mtime`; `extra` is the extra field of its
    // central record, and a Unix mode makes it an entry of host Unix with
    // that mode.
    static Entry written(const std::string& text, const std::string& name,
                         const zip::LocalHeader& local, uint64_t position, uint64_t size,
                         uint64_t csize, int64_t mtime, const std::string& extra = {},
                         std::optional<uint16_t> unix_mode = std::nullopt);
    // Gives the entry its local header at `position`, in the raw record (a
    // ZIP64 block holds an offset that does not fit); its offset is then
    // absolute.
    void move_to(uint64_t position);
    // The fixed fields of the raw record.
    zip::CentralRecord record() const;

  private:
    // The piece of `raw` after the fixed record at `offset`, `length` long.
    std::string stored(size_t offset, size_t length) const;
};

// Entries found by name: open addressing over entry indices, each slot
// holding the hash of its name (in lower case when `folded`) and the count
// of entries recorded under that name, so that no name is held twice and
// an entry costs a few bytes here.  Looked up with a name (already lowered
// for a folded index).
class NameIndex {
  public:
    NameIndex(const std::vector<Entry>& entries, bool folded)
        : entries_(entries), folded_(folded) {}
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // The last entry recorded under `name` and how many were; none when
    // there is no such entry.
    std::optional<std::pair<size_t, size_t>> find(std::string_view name) const;
    // Records entry `index` under its name: it becomes the one found, and
    // the count grows by one.
    void add(size_t index);
    // Makes room for `n` names in all.
    void reserve(size_t n);

  private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = 0; // the entry's index + 1; 0 for a free slot
        uint32_t count = 0;
    };
    std::string key(size_t index) const;
    static uint32_t hash_of(std::string_view name);
    // The slot that holds `name`, or the free slot where it would go.
    size_t probe(std::string_view name, uint32_t hash) const;
    void grow(size_t slots);

    const std::vector<Entry>& entries_;
    bool folded_;
    std::vector<Slot> slots_; // a power of two, at most half used
    size_t used_ = 0;
};

class CentralDirectory {
  public:
    CentralDirectory() = default;
    // The indexes point back at this object's entries.
    CentralDirectory(const CentralDirectory&) = delete;
    CentralDirectory& operator=(const CentralDirectory&) = delete;

    // Reads the directory of an existing archive (ZIP64 or not) from the
    // end of `channel`.  Throws ZipError "ZIP FORMAT" for an archive the
    // editor cannot read (no end record, a bad directory record) and "ZIP
    // IO" when the channel cannot be read.
    void read(ArchiveChannel& channel);

    // Entries in directory order.
    const std::vector<Entry>& entries() const { return entries_; }
    // The entry named exactly `text`, else the one whose name equals it but
    // for case; null when there is none or more than one.
    const Entry* find(std::string_view text) const;
    // The entry named exactly `text`, or null.
    const Entry* find_exact(std::string_view text) const;
    bool contains(std::string_view text) const { return find_exact(text) != nullptr; }
    // True when some entry's name equals `text` but for case.
    bool contains_folded(std::string_view text) const;
    // The key `zip::list` shows for `e`.
    std::string key(const Entry& e) const;
    // Records an entry appended by the editor; the entries now end at
    // `entries_end`.
    void record(Entry entry, uint64_t entries_end);
    // Makes room for `n` more entries at once (a large batch then never
    // holds the directory twice while it grows).
    void reserve_more(size_t n);

    // Where the entries end (after data written in front of the archive
    // when set explicitly).
    uint64_t entries_end() const { return entries_end_; }
    void set_entries_end(uint64_t position) { entries_end_ = position; }

    // Length of the data in front of the archive (zip::prefix_length).
    int64_t prefix() const;
    // Makes the offsets of the entries read at open absolute.  Throws
    // ZipError "ZIP FORMAT" when an offset would come before the file.
    void adjust_prefix();
    // The oldest entry time; none without entries.
    std::optional<int64_t> oldest_mtime() const;

    // True when close must write the directory even if nothing else was
    // written: the archive is empty, entries were added, or offsets moved.
    bool changed() const;
    // Writes the records and the end record (after the ZIP64 end record
    // and locator when the counts, the size or the offset need them) where
    // the entries end, and cuts off whatever lies beyond.
    void write(ArchiveChannel& channel) const;

  private:
    void add(Entry entry);

    // Entries by exact name (the last of equal names), and by name in
    // lower case (the last such entry, and how many there are).
    std::vector<Entry> entries_;
    NameIndex index_{entries_, false};
    NameIndex folded_{entries_, true};
    uint64_t recorded_offset_ = 0; // the directory's offset as recorded at open
    uint64_t directory_start_ = 0; // real start of the directory at open
    size_t entries_at_open_ = 0;
    uint64_t entries_end_ = 0;
    bool adjusted_ = false;
};

} // namespace quarrion::archive
