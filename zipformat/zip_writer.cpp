// zip_writer.cpp -- encoding of the records exactly as the editor writes them.
//
// The variable-length fields follow the fixed part directly; their lengths
// are written from the strings handed in.  Callers keep names, extra fields
// and comments below 64 KiB (the archive editor refuses longer names).

#include "zipformat.h"

namespace quarrion::zip {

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

EndRecord end_record_for(size_t entries, uint64_t directory_size, uint64_t directory_offset) {
    EndRecord e;
    e.entries_this_disk = e.entries_total = static_cast<uint16_t>(entries);
    e.directory_size = static_cast<uint32_t>(directory_size);
    e.directory_offset = static_cast<uint32_t>(directory_offset);
    return e;
}

} // namespace quarrion::zip
