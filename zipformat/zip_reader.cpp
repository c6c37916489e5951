// zip_reader.cpp -- bounds-checked reading of end record, central directory
// and local headers.
//
// Every length and offset taken from the file is checked against the file's
// size (and the directory against the end record's position) before it is
// used, so a truncated or hostile archive yields a status, never a read out
// of bounds.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>

#include "zipformat.h"

namespace quarrion::zip {

bool MemorySource::read_at(uint64_t offset, void* buffer, size_t n) {
    // Comparing offset first keeps offset + n from being computed, so a huge n cannot wrap past
    // the check.
    if (offset > size_ || n > size_ - offset) {
        return false;
    }
    // An empty read succeeds even at offset == size, without touching the buffer.
    if (n != 0) {
        std::memcpy(buffer, data_ + offset, n);
    }
    return true;
}

int64_t FdSource::size() {
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool FdSource::read_at(uint64_t offset, void* buffer, size_t n) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        // pread may return fewer bytes than asked, so the loop resumes where it stopped; end of
        // file (zero) or any error other than EINTR fails the whole read, and the buffer may then
        // be partly filled.
        ssize_t got = pread(fd_, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

const char* describe(ReadStatus status) {
    switch (status) {
    case ReadStatus::ok:
        return "ok";
    case ReadStatus::not_zip:
        return "not a ZIP archive";
    case ReadStatus::bad_directory:
        return "central directory lies outside the file";
    case ReadStatus::bad_central:
        return "ill-formed central directory entry";
    case ReadStatus::bad_local:
        return "local header mismatch";
    case ReadStatus::io_error:
        return "read error";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown status";
}

// Signed distance from where the end record says the directory starts to where it was found; found
// at 1100 but recorded at 1000 gives +100. The magnitude is capped at INT64_MAX.
int64_t directory_shift(uint64_t directory_start, uint64_t recorded_offset) {
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    if (directory_start >= recorded_offset) {
        return static_cast<int64_t>(std::min(directory_start - recorded_offset, kMax));
    }
    return -static_cast<int64_t>(std::min(recorded_offset - directory_start, kMax));
}

int64_t prefix_length(uint64_t directory_start, uint64_t recorded_offset,
                      uint64_t first_local_header) {
    // With no shift, the first local header's offset is taken as the prefix: a first header at 512
    // gives 512.
    if (directory_start == recorded_offset) {
        return static_cast<int64_t>(std::min<uint64_t>(first_local_header, INT64_MAX));
    }
    return directory_shift(directory_start, recorded_offset);
}

int64_t Directory::prefix_length() const {
    // An empty directory counts its first header as 0, so the prefix is 0 when there is no shift.
    uint64_t first = entries.empty() ? 0 : entries.front().local_header_offset;
    return zip::prefix_length(directory_start, recorded_offset, first);
}

size_t central_fields_length(const CentralRecord& record) {
    // Each length is at most 65535, so the sum is at most 196605.
    return size_t{record.name_length} + record.extra_length + record.comment_length;
}

// fields must hold central_fields_length bytes laid out as name, extra, comment; the sizes are
// copied even when ZIP64 resolution fails.
bool assign_central_fields(CentralEntry& entry, const char* fields) {
    entry.name.assign(fields, entry.record.name_length);
    fields += entry.record.name_length;
    entry.extra.assign(fields, entry.record.extra_length);
    fields += entry.record.extra_length;
    entry.comment.assign(fields, entry.record.comment_length);
    Sizes64 full;
    bool ok =
        resolve_zip64(entry.extra, entry.record.uncompressed_size, entry.record.compressed_size,
                      entry.record.local_header_offset, true, full);
    entry.size = full.size;
    entry.compressed_size = full.compressed_size;
    entry.local_header_offset = full.local_header_offset;
    return ok;
}

ReadStatus read_end_record(ByteSource& source, EndRecord& end, uint64_t& end_offset) {
    int64_t size = source.size();
    if (size < 0) {
        return ReadStatus::io_error;
    }
    if (size < static_cast<int64_t>(kEndRecordSize)) {
        return ReadStatus::not_zip;
    }
    // The end record is sought only in the last kEndRecordSize bytes; nothing scans backwards.
    end_offset = static_cast<uint64_t>(size) - kEndRecordSize;
    uint8_t bytes[kEndRecordSize];
    if (!source.read_at(end_offset, bytes, sizeof bytes)) {
        return ReadStatus::io_error;
    }
    return decode_end_record(bytes, end) ? ReadStatus::ok : ReadStatus::not_zip;
}

namespace {

// The ZIP64 end record of an archive whose locator lies at `locator_at`:
// directly before the locator (the common case, also when the archive was
// moved behind other data), else where the locator says.  False when
// neither place holds one.
bool find_zip64_end(ByteSource& source, uint64_t locator_at, Zip64End& end, uint64_t& at) {
    uint8_t bytes[kZip64LocatorSize];
    Zip64Locator locator;
    if (!source.read_at(locator_at, bytes, sizeof bytes) || !decode_zip64_locator(bytes, locator)) {
        return false;
    }
    // The caller ensures locator_at is at least kZip64EndSize, so the first candidate does not
    // wrap.
    const uint64_t candidates[] = {locator_at - kZip64EndSize, locator.end_offset};
    for (uint64_t candidate : candidates) {
        uint8_t record[kZip64EndSize];
        // A candidate past the spot just before the locator would overlap it and is skipped.
        if (candidate > locator_at - kZip64EndSize ||
            !source.read_at(candidate, record, sizeof record) || !decode_zip64_end(record, end)) {
            continue;
        }
        // Directly before the locator only a record without extensible data
        // ends where the locator begins.
        if (candidate == candidates[0] && end.record_size != kZip64EndSize - 12) {
            continue;
        }
        at = candidate;
        return true;
    }
    return false;
}

} // namespace

ReadStatus read_directory_place(ByteSource& source, DirectoryPlace& out) {
    out = DirectoryPlace();
    ReadStatus status = read_end_record(source, out.end, out.end_offset);
    if (status != ReadStatus::ok) {
        return status;
    }
    // These start from the end record's narrow fields and are replaced when a ZIP64 end record is
    // found.
    out.entry_count = out.end.entries_this_disk;
    out.directory_size = out.end.directory_size;
    out.recorded_offset = out.end.directory_offset;
    // The directory is taken to end directly before the end record, or before the ZIP64 end record
    // when there is one.
    uint64_t after = out.end_offset; // where the directory ends
    Zip64End z;
    uint64_t at = 0;
    if (out.end_offset >= kZip64LocatorSize + kZip64EndSize &&
        find_zip64_end(source, out.end_offset - kZip64LocatorSize, z, at)) {
        out.zip64 = true;
        out.zip64_end_offset = at;
        out.entry_count = z.entries_this_disk;
        out.directory_size = z.directory_size;
        out.recorded_offset = z.directory_offset;
        after = at;
    } else if (out.end.directory_size == kMaxField || out.end.directory_offset == kMaxField) {
        return ReadStatus::bad_directory; // the values are in a ZIP64 record that is not there
    }
    if (out.directory_size > after) {
        return ReadStatus::bad_directory;
    }
    // The start comes from where the directory ends, not from the recorded offset: an end record
    // at 5000 with size 300 gives start 4700 even when 4000 is recorded.
    out.directory_start = after - out.directory_size;
    return ReadStatus::ok;
}

namespace {

// Reads a byte range of a source through a window of up to 1 MiB.
class WindowReader {
  public:
    // end bounds how far ahead a window may read.
    WindowReader(ByteSource& source, uint64_t end) : source_(source), end_(end) {}

    // The n bytes at `offset` (which the caller has checked lie before the
    // end), or null when they cannot be read.
    const char* at(uint64_t offset, size_t n) {
        if (offset < start_ || offset + n > start_ + window_.size()) {
            // The window holds at least n bytes and otherwise up to 1 MiB, but never past end: 46
            // bytes asked 100 bytes before end load a 100-byte window.
            uint64_t length = std::max<uint64_t>(n, std::min<uint64_t>(kWindow, end_ - offset));
            window_.resize(static_cast<size_t>(length));
            if (!source_.read_at(offset, window_.data(), window_.size())) {
                // Clearing the window makes the next call reload instead of reusing partial bytes.
                window_.clear();
                return nullptr;
            }
            start_ = offset;
        }
        // The pointer is valid only until the next call to at, which may refill or resize the
        // window.
        return window_.data() + (offset - start_);
    }

  private:
    static constexpr uint64_t kWindow = 1 << 20;
    ByteSource& source_;
    uint64_t end_;
    uint64_t start_ = 0;
    std::string window_;
};

} // namespace

ReadStatus read_central_records(ByteSource& source, const DirectoryPlace& place,
                                const std::function<bool(CentralEntry&)>& each) {
    // read_directory_place derived directory_start as the directory's end minus its size, so end
    // lies within the source.
    const uint64_t end = place.directory_start + place.directory_size;
    WindowReader reader(source, end);
    uint64_t pos = place.directory_start;
    // One entry is reused for every record; the callback may move from it, and the next pass
    // assigns all its fields again.
    CentralEntry entry;
    for (uint64_t i = 0; i < place.entry_count; ++i) {
        // A count larger than the directory can hold yields bad_central rather than a read past
        // end.
        if (end - pos < kCentralRecordSize) {
            return ReadStatus::bad_central;
        }
        const char* fixed_bytes = reader.at(pos, kCentralRecordSize);
        if (!fixed_bytes) {
            return ReadStatus::io_error;
        }
        uint8_t fixed[kCentralRecordSize];
        // The bytes are copied because the decoder takes a fixed-size array.
        std::memcpy(fixed, fixed_bytes, sizeof fixed);
        if (!decode_central_record(fixed, entry.record)) {
            return ReadStatus::bad_central;
        }
        size_t variable = central_fields_length(entry.record);
        // The check above leaves end - pos at least kCentralRecordSize, so this cannot wrap.
        if (end - pos - kCentralRecordSize < variable) {
            return ReadStatus::bad_central;
        }
        const char* fields = reader.at(pos + kCentralRecordSize, variable);
        if (!fields) {
            return ReadStatus::io_error;
        }
        if (!assign_central_fields(entry, fields)) {
            return ReadStatus::bad_central;
        }
        entry.record_offset = pos;
        pos += kCentralRecordSize + variable;
        // A callback returning false stops the walk early, and the result is still ok.
        if (!each(entry)) {
            break;
        }
    }
    // Bytes after the counted records are not read or checked.
    return ReadStatus::ok;
}

ReadStatus read_directory(ByteSource& source, Directory& out) {
    out.entries.clear();
    // A Directory binds as a DirectoryPlace, so the place fields are filled in out itself.
    DirectoryPlace& place = out;
    ReadStatus status = read_directory_place(source, place);
    if (status != ReadStatus::ok) {
        return status;
    }
    // A count is only a promise: reserve no more than the directory can hold.
    out.entries.reserve(static_cast<size_t>(
        std::min<uint64_t>(out.entry_count, out.directory_size / kCentralRecordSize)));
    return read_central_records(source, place, [&out](CentralEntry& e) {
        out.entries.push_back(std::move(e));
        return true;
    });
}

ReadStatus read_local_header(ByteSource& source, uint64_t offset, LocalHeader& header,
                             uint64_t& data_start) {
    int64_t size = source.size();
    if (size < 0) {
        return ReadStatus::io_error;
    }
    uint64_t usize = static_cast<uint64_t>(size);
    // offset is compared first so usize - offset cannot wrap.
    if (offset > usize || usize - offset < kLocalHeaderSize) {
        return ReadStatus::bad_local;
    }
    uint8_t bytes[kLocalHeaderSize];
    if (!source.read_at(offset, bytes, sizeof bytes)) {
        return ReadStatus::io_error;
    }
    if (!decode_local_header(bytes, header)) {
        return ReadStatus::bad_local;
    }
    data_start = offset + kLocalHeaderSize + header.name_length + header.extra_length;
    // data_start equal to the file size is allowed, so an empty last entry passes.
    if (data_start > usize) {
        return ReadStatus::bad_local;
    }
    return ReadStatus::ok;
}

ReadStatus read_entry_data(ByteSource& source, uint64_t offset, const DataSizes& central,
                           EntryData& out) {
    ReadStatus status = read_local_header(source, offset, out.header, out.start);
    if (status != ReadStatus::ok) {
        return status;
    }
    const LocalHeader& h = out.header;
    out.zip64 = false;
    // The local header's values are kept unless sizes are deferred or saturated.
    out.sizes = {h.crc32, h.compressed_size, h.uncompressed_size};
    bool defers = (h.flags & kFlagDataDescriptor) != 0;
    if (defers || h.compressed_size == kMaxField || h.uncompressed_size == kMaxField) {
        std::string extra(h.extra_length, '\0');
        if (!source.read_at(offset + kLocalHeaderSize + h.name_length, extra.data(),
                            extra.size())) {
            return ReadStatus::io_error;
        }
        // zip64 records whether the local extra field holds a ZIP64 block, even when the central
        // sizes are used.
        out.zip64 = find_extra(extra, kExtraZip64).has_value();
        Sizes64 full;
        // With a data descriptor the local sizes are not used, and the central sizes also stand in
        // when the ZIP64 block is missing or short; the CRC then comes from the central record
        // too.
        if (defers ||
            !resolve_zip64(extra, h.uncompressed_size, h.compressed_size, 0, false, full)) {
            out.sizes = central;
        } else {
            // On this path the CRC stays the one from the local header.
            out.sizes.compressed_size = full.compressed_size;
            out.sizes.uncompressed_size = full.size;
        }
    }
    return ReadStatus::ok;
}

} // namespace quarrion::zip
