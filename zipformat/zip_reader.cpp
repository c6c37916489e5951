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
#include <cerrno>
#include <cstring>

#include "zipformat.h"

namespace quarrion::zip {

bool MemorySource::read_at(uint64_t offset, void* buffer, size_t n) {
    if (offset > size_ || n > size_ - offset) {
        return false;
    }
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
    return "unknown status";
}

int64_t prefix_length(uint64_t directory_start, uint32_t recorded_offset,
                      uint64_t first_local_header) {
    if (directory_start == recorded_offset) {
        return static_cast<int64_t>(first_local_header);
    }
    return static_cast<int64_t>(directory_start) - static_cast<int64_t>(recorded_offset);
}

int64_t Directory::prefix_length() const {
    uint64_t first = entries.empty() ? 0 : entries.front().record.local_header_offset;
    return zip::prefix_length(directory_start, end.directory_offset, first);
}

size_t central_fields_length(const CentralRecord& record) {
    return size_t{record.name_length} + record.extra_length + record.comment_length;
}

void assign_central_fields(CentralEntry& entry, const char* fields) {
    entry.name.assign(fields, entry.record.name_length);
    fields += entry.record.name_length;
    entry.extra.assign(fields, entry.record.extra_length);
    fields += entry.record.extra_length;
    entry.comment.assign(fields, entry.record.comment_length);
}

ReadStatus read_end_record(ByteSource& source, EndRecord& end, uint64_t& end_offset) {
    int64_t size = source.size();
    if (size < 0) {
        return ReadStatus::io_error;
    }
    if (size < static_cast<int64_t>(kEndRecordSize)) {
        return ReadStatus::not_zip;
    }
    end_offset = static_cast<uint64_t>(size) - kEndRecordSize;
    uint8_t bytes[kEndRecordSize];
    if (!source.read_at(end_offset, bytes, sizeof bytes)) {
        return ReadStatus::io_error;
    }
    return decode_end_record(bytes, end) ? ReadStatus::ok : ReadStatus::not_zip;
}

ReadStatus read_directory(ByteSource& source, Directory& out) {
    out.entries.clear();
    ReadStatus status = read_end_record(source, out.end, out.end_offset);
    if (status != ReadStatus::ok) {
        return status;
    }
    if (out.end.directory_size > out.end_offset) {
        return ReadStatus::bad_directory;
    }
    out.directory_start = out.end_offset - out.end.directory_size;

    // The directory is read in one piece and decoded from memory.
    std::string bytes(out.end.directory_size, '\0');
    if (!source.read_at(out.directory_start, bytes.data(), bytes.size())) {
        return ReadStatus::io_error;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t pos = 0;
    // Room for the records the directory's bytes can hold, whatever count
    // the end record claims.
    out.entries.reserve(
        std::min<size_t>(out.end.entries_this_disk, bytes.size() / kCentralRecordSize));
    for (unsigned i = 0; i < out.end.entries_this_disk; ++i) {
        if (bytes.size() - pos < kCentralRecordSize) {
            return ReadStatus::bad_central;
        }
        uint8_t fixed[kCentralRecordSize];
        std::memcpy(fixed, base + pos, sizeof fixed);
        CentralEntry entry;
        if (!decode_central_record(fixed, entry.record)) {
            return ReadStatus::bad_central;
        }
        size_t variable = central_fields_length(entry.record);
        if (bytes.size() - pos - kCentralRecordSize < variable) {
            return ReadStatus::bad_central;
        }
        assign_central_fields(entry, bytes.data() + pos + kCentralRecordSize);
        entry.record_offset = out.directory_start + pos;
        out.entries.push_back(std::move(entry));
        pos += kCentralRecordSize + variable;
    }
    return ReadStatus::ok;
}

ReadStatus read_local_header(ByteSource& source, uint64_t offset, LocalHeader& header,
                             uint64_t& data_start) {
    int64_t size = source.size();
    if (size < 0) {
        return ReadStatus::io_error;
    }
    uint64_t usize = static_cast<uint64_t>(size);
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
    if (out.header.flags & kFlagDataDescriptor) {
        out.sizes = central;
    } else {
        out.sizes = {out.header.crc32, out.header.compressed_size, out.header.uncompressed_size};
    }
    return ReadStatus::ok;
}

} // namespace quarrion::zip
