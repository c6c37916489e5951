// zip_directory.cpp -- reading, indexing and writing the central directory
// (see zip_directory.h).

#include "zip_directory.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>

#include "tcl_values.h"

namespace quarrion::archive {

// Builds an entry from a record read off the disk. The record is re-encoded into raw, the DOS date
// and time become Unix seconds, and ino holds the local header offset. read_at_open marks the
// offset as relative to the file as opened, so adjust_prefix shifts it. lower_key lets key() use
// the lowercase name when no other entry folds to it.
Entry Entry::from_directory(zip::CentralEntry&& read) {
    Entry e;
    e.text = name_text(read.name);
    e.raw = zip::encode_central_record(read.record, read.name, read.extra, read.comment);
    e.mtime = zip::dos_to_unix_utc(read.record.dos_date, read.record.dos_time);
    e.ino = read.local_header_offset;
    e.size = read.size;
    e.csize = read.compressed_size;
    e.version_needed = read.record.version_needed;
    e.read_at_open = true;
    e.lower_key = true;
    return e;
}

// Builds the entry for a newly written local header. The central record starts with offset 0,
// because the real position, size and csize go to the Zip64-capable encoder. Since read_at_open
// stays unset, adjust_prefix never moves these entries.
Entry Entry::written(const std::string& text, const std::string& name,
                     const zip::LocalHeader& local, uint64_t position, uint64_t size,
                     uint64_t csize, int64_t mtime, const std::string& extra,
                     std::optional<uint16_t> unix_mode) {
    Entry e;
    e.text = text;
    zip::CentralRecord record = zip::central_record_for(local, 0);
    // A Unix mode takes precedence: it sets both the made-by field and the external attributes.
    // Without one, only the UTF-8 name flag changes the made-by field.
    if (unix_mode) {
        record.version_made_by = zip::unix_version_made_by(record.version_needed);
        record.external_attributes = zip::unix_external_attributes(*unix_mode);
    } else if (local.flags & zip::kFlagUtf8Names) {
        record.version_made_by = zip::utf8_version_made_by(record.version_needed);
    }
    e.version_needed = record.version_needed;
    e.raw = zip::encode_central_record64(record, name, extra, {}, size, csize, position);
    e.mtime = mtime;
    e.ino = position;
    e.size = size;
    e.csize = csize;
    return e;
}

// Decodes only the fixed-size head of raw, so raw must hold at least kCentralRecordSize bytes.
zip::CentralRecord Entry::record() const {
    uint8_t fixed[zip::kCentralRecordSize];
    std::copy(raw.begin(), raw.begin() + zip::kCentralRecordSize, fixed);
    zip::CentralRecord record;
    zip::decode_central_record(fixed, record);
    return record;
}

// Offsets count from the end of the fixed head: the name comes first, then the extra field, then
// the comment.
std::string Entry::stored(size_t offset, size_t length) const {
    return raw.substr(zip::kCentralRecordSize + offset, length);
}

// Clearing read_at_open means a later adjust_prefix will not shift this entry a second time.
void Entry::move_to(uint64_t position) {
    ino = position;
    read_at_open = false;
    zip::CentralRecord record = this->record();
    // Fast path: the position fits the 32-bit field and the record does not already defer its
    // offset to Zip64 extra data, so the four bytes are patched in place.
    if (position < zip::kMaxField && record.local_header_offset != zip::kMaxField) {
        zip::put_u32(reinterpret_cast<uint8_t*>(raw.data()) + zip::kCentralOffsetField,
                     static_cast<uint32_t>(position));
        return;
    }
    // Otherwise the record is rebuilt with Zip64 fields, keeping its name, extra and comment
    // bytes, and it carries the entry's own version_needed.
    zip::CentralRecord r = record;
    r.version_needed = version_needed;
    size_t name_length = record.name_length, extra_length = record.extra_length;
    raw = zip::encode_central_record64(r, stored(0, name_length), stored(name_length, extra_length),
                                       stored(name_length + extra_length, record.comment_length),
                                       size, csize, position);
}

void CentralDirectory::read(ArchiveChannel& channel) {
    ChannelSource source(channel);
    zip::Directory directory;
    // Any status other than ok, not_zip and io_error is reported as a bad central header.
    switch (zip::read_directory(source, directory)) {
    case zip::ReadStatus::ok:
        break;
    case zip::ReadStatus::not_zip:
        throw ZipError("bad end of central directory record", "ZIP FORMAT");
    case zip::ReadStatus::io_error:
        throw ZipError(channel.error("reading"), "ZIP IO");
    default:
        throw ZipError("bad central file header", "ZIP FORMAT");
    }
    recorded_offset_ = directory.recorded_offset;
    directory_start_ = directory.directory_start;
    // New entries are written where the old directory began, so a later write() overwrites that
    // directory.
    entries_end_ = directory_start_;
    entries_.reserve(directory.entries.size());
    index_.reserve(directory.entries.size());
    folded_.reserve(directory.entries.size());
    for (zip::CentralEntry& read : directory.entries) {
        add(Entry::from_directory(std::move(read)));
    }
    // changed() compares the entry count against this value.
    entries_at_open_ = entries_.size();
}

std::string NameIndex::key(size_t index) const {
    const std::string& text = entries_[index].text;
    // The folded index keys on the lowercase name, so callers of its find must pass an already
    // lowered name.
    return folded_ ? lower_text(text) : text;
}

uint32_t NameIndex::hash_of(std::string_view name) {
    size_t h = std::hash<std::string_view>{}(name);
    // Folds a 64-bit hash into 32 bits by XOR-ing the high half into the low half.
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Uses linear probing over a power-of-two table. It returns the slot holding the name, or the
// first empty slot. The loop ends because reserve() keeps the table at most half full. The stored
// hash is compared before the string to skip most text comparisons.
size_t NameIndex::probe(std::string_view name, uint32_t hash) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry == 0) {
            return i;
        }
        if (slot.hash == hash) {
            const std::string& text = entries_[slot.entry - 1].text;
            if (folded_ ? lower_text(text) == name : text == name) {
                return i;
            }
        }
    }
}

// Returns the index of the last entry added under the name, together with how many entries share
// that name. A slot's entry holds index plus one, so 0 marks an empty slot.
std::optional<std::pair<size_t, size_t>> NameIndex::find(std::string_view name) const {
    if (slots_.empty()) {
        return std::nullopt;
    }
    const Slot& slot = slots_[probe(name, hash_of(name))];
    if (slot.entry == 0) {
        return std::nullopt;
    }
    return std::make_pair(size_t{slot.entry} - 1, size_t{slot.count});
}

void NameIndex::add(size_t index) {
    // index + 1 must fit in 32 bits without wrapping to the empty marker 0.
    if (index >= UINT32_MAX - 1) {
        throw ZipError("too many entries in the archive", "ZIP LIMIT");
    }
    // Growth happens before probing, so the slot reference below stays valid.
    reserve(used_ + 1);
    std::string name = key(index);
    uint32_t hash = hash_of(name);
    Slot& slot = slots_[probe(name, hash)];
    if (slot.entry == 0) {
        slot.hash = hash;
        ++used_;
    }
    // For a duplicate name the slot now points at the later entry and its count rises, so used_
    // counts distinct names only.
    slot.entry = static_cast<uint32_t>(index + 1);
    ++slot.count;
}

// Picks the smallest power of two that is at least 16 and at least twice n. For example, n = 20
// gives 16, then 32, then 64.
void NameIndex::reserve(size_t n) {
    size_t wanted = 16;
    while (wanted < 2 * n) {
        wanted *= 2;
    }
    if (wanted > slots_.size()) {
        grow(wanted);
    }
}

// Rehashing uses the saved hashes alone, so no names are recomputed or compared.
void NameIndex::grow(size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    // Every name is distinct: a slot goes to the first free one from its
    // hash.
    for (const Slot& slot : old) {
        if (slot.entry != 0) {
            size_t i = slot.hash & mask;
            while (slots_[i].entry != 0) {
                i = (i + 1) & mask;
            }
            slots_[i] = slot;
        }
    }
}

const Entry* CentralDirectory::find_exact(std::string_view text) const {
    auto found = index_.find(text);
    return found ? &entries_[found->first] : nullptr;
}

// Falls back to a case-insensitive match only when exactly one entry folds to that name. With both
// "A.txt" and "a.TXT" present, looking up "a.txt" yields nullptr.
const Entry* CentralDirectory::find(std::string_view text) const {
    if (const Entry* e = find_exact(text)) {
        return e;
    }
    auto found = folded_.find(lower_text(text));
    return found && found->second == 1 ? &entries_[found->first] : nullptr;
}

bool CentralDirectory::contains_folded(std::string_view text) const {
    return folded_.find(lower_text(text)).has_value();
}

// Entries that were written, and read entries whose lowercase form is shared, keep their exact
// text as their key.
std::string CentralDirectory::key(const Entry& e) const {
    if (!e.lower_key) {
        return e.text;
    }
    std::string lower = lower_text(e.text);
    auto found = folded_.find(lower);
    return found && found->second == 1 ? lower : e.text;
}

void CentralDirectory::add(Entry entry) {
    size_t index = entries_.size();
    entries_.push_back(std::move(entry));
    // The last entry of a name is the one found; an earlier one gives way.
    index_.add(index);
    folded_.add(index);
}

void CentralDirectory::reserve_more(size_t n) {
    size_t wanted = entries_.size() + n;
    if (wanted > entries_.capacity()) {
        // Never less than half again, so that many small batches stay
        // linear.
        entries_.reserve(std::max(wanted, entries_.capacity() + entries_.capacity() / 2));
    }
    index_.reserve(wanted);
    folded_.reserve(wanted);
}

void CentralDirectory::record(Entry entry, uint64_t entries_end) {
    add(std::move(entry));
    // entries_end is the end of the newest entry's data, which is where write() places the
    // directory.
    entries_end_ = entries_end;
}

int64_t CentralDirectory::prefix() const {
    return zip::prefix_length(directory_start_, recorded_offset_,
                              entries_.empty() ? 0 : entries_.front().ino);
}

// Every entry is checked before any is moved, so an offset that would fall outside the file throws
// and leaves all entries unchanged.
void CentralDirectory::adjust_prefix() {
    int64_t difference = zip::directory_shift(directory_start_, recorded_offset_);
    if (difference == 0) {
        return;
    }
    // Only the records read at open carry offsets relative to the old start;
    // entries added since were written at absolute positions.
    auto moved = [difference](uint64_t ino) -> std::optional<uint64_t> {
        if (difference >= 0) {
            uint64_t d = static_cast<uint64_t>(difference);
            return ino <= UINT64_MAX - d ? std::optional<uint64_t>(ino + d) : std::nullopt;
        }
        uint64_t d = static_cast<uint64_t>(-difference);
        return ino >= d ? std::optional<uint64_t>(ino - d) : std::nullopt;
    };
    for (const Entry& e : entries_) {
        if (e.read_at_open && !moved(e.ino)) {
            throw ZipError(
                "cannot adjust offsets: entry \"" + e.text + "\" would lie outside the file",
                "ZIP FORMAT");
        }
    }
    for (Entry& e : entries_) {
        if (e.read_at_open) {
            e.move_to(*moved(e.ino));
        }
    }
    // Marks the directory as changed even though the entry count is unchanged.
    adjusted_ = true;
}

// Returns nullopt for an empty archive. Otherwise it returns the smallest mtime across all
// entries.
std::optional<int64_t> CentralDirectory::oldest_mtime() const {
    if (entries_.empty()) {
        return std::nullopt;
    }
    int64_t oldest = INT64_MAX;
    for (const Entry& e : entries_) {
        oldest = std::min(oldest, e.mtime);
    }
    return oldest;
}

bool CentralDirectory::changed() const {
    // An empty directory counts as changed, as do added entries and adjusted offsets.
    return entries_.empty() || entries_.size() != entries_at_open_ || adjusted_;
}

void CentralDirectory::write(ArchiveChannel& channel) const {
    // The records go out a piece at a time: a directory of many entries
    // is never held twice over.
    constexpr size_t kPiece = 1 << 20;
    // The total size is summed first because the end record needs it.
    uint64_t directory_size = 0;
    for (const Entry& e : entries_) {
        directory_size += e.raw.size();
    }
    channel.seek(entries_end_);
    std::string piece;
    piece.reserve(kPiece);
    for (const Entry& e : entries_) {
        piece += e.raw;
        if (piece.size() >= kPiece) {
            channel.write(piece);
            piece.clear();
        }
    }
    // This writes the remainder of the records, which may be empty.
    channel.write(piece);
    std::string tail = zip::encode_directory_tail(entries_.size(), directory_size, entries_end_);
    channel.write(tail);
    uint64_t length = entries_end_ + directory_size + tail.size();
    // Whatever lies beyond (the rest of a failed entry) would hide the end
    // record from readers.
    if (channel.size() > length) {
        channel.truncate(length);
    }
}

} // namespace quarrion::archive
