// zip_directory.cpp -- reading, indexing and writing the central directory
// (see zip_directory.h).

#include "zip_directory.h"

#include <algorithm>
#include <climits>

namespace quarrion::archive {

std::string lower_latin1(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 0xc0 && u <= 0xde && u != 0xd7)) {
            c = static_cast<char>(u + 32);
        }
    }
    return out;
}

Entry Entry::from_directory(zip::CentralEntry&& read) {
    Entry e;
    e.key = lower_latin1(read.name);
    e.record = read.record;
    e.raw = zip::encode_central_record(read.record, read.name, read.extra, read.comment);
    e.name = std::move(read.name);
    e.extra = std::move(read.extra);
    e.comment = std::move(read.comment);
    e.mtime = zip::dos_to_unix_utc(read.record.dos_date, read.record.dos_time);
    e.ino = read.record.local_header_offset;
    e.read_at_open = true;
    return e;
}

Entry Entry::written(const std::string& name, const zip::LocalHeader& local, uint32_t position,
                     int64_t mtime, const std::string& extra, std::optional<uint16_t> unix_mode) {
    Entry e;
    e.key = name;
    e.name = name;
    e.extra = extra;
    e.record = zip::central_record_for(local, position);
    if (unix_mode) {
        e.record.version_made_by = zip::unix_version_made_by(e.record.version_needed);
        e.record.external_attributes = zip::unix_external_attributes(*unix_mode);
    }
    e.raw = zip::encode_central_record(e.record, name, extra);
    e.mtime = mtime;
    e.ino = position;
    return e;
}

void Entry::move_to(uint32_t position) {
    ino = position;
    record.local_header_offset = position;
    zip::put_u32(reinterpret_cast<uint8_t*>(raw.data()) + zip::kCentralOffsetField, position);
    read_at_open = false;
}

void CentralDirectory::read(ArchiveChannel& channel) {
    ChannelSource source(channel);
    zip::Directory directory;
    switch (zip::read_directory(source, directory)) {
    case zip::ReadStatus::ok:
        break;
    case zip::ReadStatus::not_zip:
        throw ZipError("bad end of central directory record", "ZIP FORMAT");
    case zip::ReadStatus::io_error:
        throw ZipError(channel.error("reading"), "ZIP IO");
    default: {
        // A ZIP64 locator right before the end record: the directory does
        // not lie where this format puts it.
        uint8_t locator[4];
        if (directory.end_offset >= zip::kZip64LocatorSize &&
            source.read_at(directory.end_offset - zip::kZip64LocatorSize, locator,
                           sizeof locator) &&
            zip::get_u32(locator) == zip::kZip64LocatorSignature) {
            throw ZipError("unsupported ZIP64 archive", "ZIP FORMAT");
        }
        throw ZipError("bad central file header", "ZIP FORMAT");
    }
    }
    end_ = directory.end;
    directory_start_ = directory.directory_start;
    entries_end_ = directory_start_;
    for (zip::CentralEntry& read : directory.entries) {
        add(Entry::from_directory(std::move(read)));
    }
    entries_at_open_ = entries_.size();
}

const Entry* CentralDirectory::find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

void CentralDirectory::add(Entry entry) {
    index_[entry.key] = entries_.size();
    entries_.push_back(std::move(entry));
}

void CentralDirectory::check_room() const {
    if (entries_.size() >= zip::kMaxEntries) {
        throw ZipError("too many entries: an archive holds at most 65535", "ZIP LIMIT");
    }
}

void CentralDirectory::record(Entry entry, uint64_t entries_end) {
    add(std::move(entry));
    entries_end_ = entries_end;
}

int64_t CentralDirectory::prefix() const {
    return zip::prefix_length(directory_start_, end_.directory_offset,
                              entries_.empty() ? 0 : entries_.front().ino);
}

void CentralDirectory::adjust_prefix() {
    int64_t difference =
        static_cast<int64_t>(directory_start_) - static_cast<int64_t>(end_.directory_offset);
    if (difference == 0) {
        return;
    }
    // Only the records read at open carry offsets relative to the old start;
    // entries added since were written at absolute positions.
    for (const Entry& e : entries_) {
        if (!e.read_at_open) {
            continue;
        }
        int64_t ino = static_cast<int64_t>(e.ino) + difference;
        if (ino < 0 || ino > static_cast<int64_t>(zip::kMaxField)) {
            throw ZipError("cannot adjust offsets: entry \"" + e.key + "\" would lie at " +
                               std::to_string(ino),
                           "ZIP FORMAT");
        }
    }
    for (Entry& e : entries_) {
        if (e.read_at_open) {
            e.move_to(static_cast<uint32_t>(static_cast<int64_t>(e.ino) + difference));
        }
    }
    adjusted_ = true;
}

std::optional<int64_t> CentralDirectory::oldest_mtime() const {
    if (index_.empty()) {
        return std::nullopt;
    }
    int64_t oldest = INT64_MAX;
    for (const auto& [key, position] : index_) {
        oldest = std::min(oldest, entries_[position].mtime);
    }
    return oldest;
}

bool CentralDirectory::changed() const {
    return entries_.empty() || entries_.size() != entries_at_open_ || adjusted_;
}

void CentralDirectory::write(ArchiveChannel& channel) const {
    std::string directory;
    for (const Entry& e : entries_) {
        directory += e.raw;
    }
    if (entries_end_ > zip::kMaxField || directory.size() > zip::kMaxField) {
        throw ZipError("archive too large: offsets and sizes are limited to 4 GiB", "ZIP LIMIT");
    }
    auto end = zip::encode_end_record(
        zip::end_record_for(entries_.size(), directory.size(), entries_end_));
    channel.seek(entries_end_);
    channel.write(directory);
    channel.write(end.data(), end.size());
    uint64_t length = entries_end_ + directory.size() + end.size();
    // Whatever lies beyond (the rest of a failed entry) would hide the end
    // record from readers.
    if (channel.size() > length) {
        channel.truncate(length);
    }
}

} // namespace quarrion::archive
