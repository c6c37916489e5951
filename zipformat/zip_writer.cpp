// zip_writer.cpp -- encoding of the records exactly as the editor writes them.
//
// The variable-length fields follow the fixed part directly; their lengths
// are written from the strings handed in.  Callers keep names, extra fields
// and comments below 64 KiB (the archive editor refuses longer names).

#include <algorithm>

#include "zipformat.h"

namespace quarrion::zip {

// Builds the 30-byte fixed part zero-filled, then follows it with the name and extra field, so the
// result is 30 + name.size() + extra.size() bytes long. The name and extra lengths stored in h are
// ignored. The size fields are written as the 32-bit values in h; no ZIP64 block is added here.
std::string encode_local_header(LocalHeader h, std::string_view name, std::string_view extra) {
    std::string out(kLocalHeaderSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(out.data());
    put_u32(b, kLocalSignature);
    put_u16(b + 4, h.version_needed);
    put_u16(b + 6, h.flags);
    put_u16(b + 8, h.method);
    put_u16(b + 10, h.dos_time);
    put_u16(b + 12, h.dos_date);
    put_u32(b + 14, h.crc32);
    put_u32(b + 18, h.compressed_size);
    put_u32(b + 22, h.uncompressed_size);
    put_u16(b + 26, static_cast<uint16_t>(name.size()));
    put_u16(b + 28, static_cast<uint16_t>(extra.size()));
    out.append(name);
    out.append(extra);
    return out;
}

// Same pattern as the local header but 46 bytes before the variable fields. The name, extra and
// comment lengths come from the views, not from r.
std::string encode_central_record(CentralRecord r, std::string_view name, std::string_view extra,
                                  std::string_view comment) {
    std::string out(kCentralRecordSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(out.data());
    put_u32(b, kCentralSignature);
    put_u16(b + 4, r.version_made_by);
    put_u16(b + 6, r.version_needed);
    put_u16(b + 8, r.flags);
    put_u16(b + 10, r.method);
    put_u16(b + 12, r.dos_time);
    put_u16(b + 14, r.dos_date);
    put_u32(b + 16, r.crc32);
    put_u32(b + 20, r.compressed_size);
    put_u32(b + 24, r.uncompressed_size);
    put_u16(b + 28, static_cast<uint16_t>(name.size()));
    put_u16(b + 30, static_cast<uint16_t>(extra.size()));
    put_u16(b + 32, static_cast<uint16_t>(comment.size()));
    put_u16(b + 34, r.disk_start);
    put_u16(b + 36, r.internal_attributes);
    put_u32(b + 38, r.external_attributes);
    put_u32(b + 42, r.local_header_offset);
    out.append(name);
    out.append(extra);
    out.append(comment);
    return out;
}

// Only the 22 fixed bytes are produced, as an array rather than a string. comment_length is
// written as given, but no comment bytes follow it here.
std::array<uint8_t, kEndRecordSize> encode_end_record(const EndRecord& e) {
    std::array<uint8_t, kEndRecordSize> out{};
    uint8_t* b = out.data();
    put_u32(b, kEndSignature);
    put_u16(b + 4, e.this_disk);
    put_u16(b + 6, e.directory_disk);
    put_u16(b + 8, e.entries_this_disk);
    put_u16(b + 10, e.entries_total);
    put_u32(b + 12, e.directory_size);
    put_u32(b + 16, e.directory_offset);
    put_u16(b + 20, e.comment_length);
    return out;
}

// Only the fields both headers share are copied. version_made_by, disk_start and the attributes
// keep CentralRecord's defaults.
CentralRecord central_record_for(const LocalHeader& local, uint32_t local_header_offset) {
    CentralRecord r;
    r.version_needed = local.version_needed;
    r.flags = local.flags;
    r.method = local.method;
    r.dos_time = local.dos_time;
    r.dos_date = local.dos_date;
    r.crc32 = local.crc32;
    r.compressed_size = local.compressed_size;
    r.uncompressed_size = local.uncompressed_size;
    r.local_header_offset = local_header_offset;
    return r;
}

// Each value is clamped rather than wrapped. For example, 70,000 entries gives counts of 0xffff,
// and a 5,000,000,000-byte directory gives a size of 0xffffffff. Both then signal that the ZIP64
// end record holds the real value.
EndRecord end_record_for(uint64_t entries, uint64_t directory_size, uint64_t directory_offset) {
    EndRecord e;
    // The two counts are always equal because the archive is written as a single disk.
    e.entries_this_disk = e.entries_total =
        static_cast<uint16_t>(std::min<uint64_t>(entries, 0xffff));
    e.directory_size = static_cast<uint32_t>(std::min(directory_size, kMaxField));
    e.directory_offset = static_cast<uint32_t>(std::min(directory_offset, kMaxField));
    return e;
}

// The values are written in full 64-bit width. e.record_size is not read; the size field is fixed
// below.
std::string encode_zip64_end(const Zip64End& e) {
    std::string out(kZip64EndSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(out.data());
    put_u32(b, kZip64EndSignature);
    // The record-size field counts the bytes after the 4-byte signature and the 8-byte size field
    // itself: 56 - 12 = 44.
    put_u64(b + 4, kZip64EndSize - 12);
    put_u16(b + 12, e.version_made_by);
    put_u16(b + 14, e.version_needed);
    put_u32(b + 16, e.this_disk);
    put_u32(b + 20, e.directory_disk);
    put_u64(b + 24, e.entries_this_disk);
    put_u64(b + 32, e.entries_total);
    put_u64(b + 40, e.directory_size);
    put_u64(b + 48, e.directory_offset);
    return out;
}

std::string encode_zip64_locator(const Zip64Locator& l) {
    std::string out(kZip64LocatorSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(out.data());
    put_u32(b, kZip64LocatorSignature);
    put_u32(b + 4, l.end_disk);
    put_u64(b + 8, l.end_offset);
    put_u32(b + 16, l.total_disks);
    return out;
}

bool needs_zip64_end(uint64_t entries, uint64_t directory_size, uint64_t directory_offset) {
    // All ones in a size or offset field calls for the ZIP64 record; a count
    // of 65,535 has always been written as such (as Python's zipfile does).
    return entries > kMaxEntries || directory_size >= kMaxField || directory_offset >= kMaxField;
}

// Writes the ZIP64 end record, its locator and the classic end record, in the order readers search
// backwards from the file's end.
std::string encode_directory_tail(uint64_t entries, uint64_t directory_size,
                                  uint64_t directory_offset) {
    std::string out;
    if (needs_zip64_end(entries, directory_size, directory_offset)) {
        Zip64End z;
        // Unlike the end record, the ZIP64 end record takes the counts and sizes unclamped.
        z.entries_this_disk = z.entries_total = entries;
        z.directory_size = directory_size;
        z.directory_offset = directory_offset;
        out += encode_zip64_end(z);
        Zip64Locator l;
        // The ZIP64 end record is written directly after the directory, so its position is the
        // directory's start plus its size. For example, a directory at 4,294,967,296 with size 100
        // puts the ZIP64 end record at 4,294,967,396, the locator 56 bytes later and the end
        // record 20 bytes after that.
        l.end_offset = directory_offset + directory_size;
        out += encode_zip64_locator(l);
    }
    // The end record is always written, with clamped values when ZIP64 applies.
    auto end = encode_end_record(end_record_for(entries, directory_size, directory_offset));
    out.append(end.begin(), end.end());
    return out;
}

std::string zip64_extra(std::optional<uint64_t> size, std::optional<uint64_t> compressed_size,
                        std::optional<uint64_t> local_header_offset) {
    std::string values;
    // Present values are appended in the fixed order, with absent ones skipped and leaving no gap.
    // For example, only an offset gives a 4-byte head plus 8 bytes, with a data length of 8.
    for (const std::optional<uint64_t>& v : {size, compressed_size, local_header_offset}) {
        if (v) {
            uint8_t b[8];
            put_u64(b, *v);
            values.append(reinterpret_cast<const char*>(b), sizeof b);
        }
    }
    // Returns an empty string rather than a 4-byte block of zero length, so callers can test for
    // "no block needed".
    if (values.empty()) {
        return {};
    }
    uint8_t head[4];
    put_u16(head, kExtraZip64);
    put_u16(head + 2, static_cast<uint16_t>(values.size()));
    return std::string(reinterpret_cast<const char*>(head), sizeof head) + values;
}

std::string without_zip64(std::string_view extra) {
    std::string out;
    const auto* b = reinterpret_cast<const uint8_t*>(extra.data());
    size_t pos = 0;
    // Continues only while a whole 4-byte tag-and-length head remains.
    while (extra.size() - pos >= 4) {
        size_t length = get_u16(b + pos + 2);
        // The length is checked against the remaining bytes before substr is used. A block running
        // past the end stops the scan, and the rest is appended below.
        if (extra.size() - pos - 4 < length) {
            break;
        }
        // Every block except ZIP64 is kept in its original order. For example, a 20-byte ZIP64
        // block followed by a 9-byte "UT" block leaves just the 9 bytes.
        if (get_u16(b + pos) != kExtraZip64) {
            out.append(extra.substr(pos, 4 + length));
        }
        pos += 4 + length;
    }
    out.append(extra.substr(pos)); // a malformed rest stays as it was
    return out;
}

std::string encode_central_record64(CentralRecord r, std::string_view name, std::string_view extra,
                                    std::string_view comment, uint64_t size,
                                    uint64_t compressed_size, uint64_t local_header_offset) {
    // The threshold matches needs_zip64_end. A value of exactly 0xffffffff also goes into the
    // block, since all ones in a field means "read the ZIP64 block".
    auto big = [](uint64_t v) {
        return v >= kMaxField ? std::optional<uint64_t>(v) : std::nullopt;
    };
    std::string block = zip64_extra(big(size), big(compressed_size), big(local_header_offset));
    // This is checked so that an existing ZIP64 block in extra is removed even when no value needs
    // one now.
    bool had_block = find_extra(extra, kExtraZip64).has_value();
    r.uncompressed_size = static_cast<uint32_t>(std::min(size, kMaxField));
    r.compressed_size = static_cast<uint32_t>(std::min(compressed_size, kMaxField));
    r.local_header_offset = static_cast<uint32_t>(std::min(local_header_offset, kMaxField));
    // With nothing to add and nothing to remove, the output is identical to
    // encode_central_record's.
    if (block.empty() && !had_block) {
        return encode_central_record(r, name, extra, comment);
    }
    // The version needed is raised only when a block is actually written, never lowered.
    if (!block.empty() && r.version_needed < kVersionZip64) {
        r.version_needed = kVersionZip64;
    }
    // The new block goes at the front, and any old ZIP64 block is dropped. When block is empty,
    // this only strips the old block.
    return encode_central_record(r, name, block + without_zip64(extra), comment);
}

} // namespace quarrion::zip
