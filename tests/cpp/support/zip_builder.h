// zip_builder.h -- builds small ZIP archives in memory for the tests.
//
// The archives use the records of zipformat.h; tests then damage single
// fields to make one malformation per case.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "deflate.h"
#include "zipformat.h"

namespace quarrion::test {

inline std::string deflate_raw(const std::string& data, int level = 9) {
    std::string out;
    deflate::deflate_raw(data, level, out);
    return out;
}

struct BuiltEntry {
    BuiltEntry(std::string n, std::string d, bool z = true)
        : name(std::move(n)), data(std::move(d)), deflate(z) {}
    std::string name;
    std::string data;
    bool deflate = true;
    std::string extra;                 // in both headers
    std::optional<uint16_t> unix_mode; // made by host Unix with this mode
};

struct BuiltArchive {
    std::string bytes;
    std::vector<uint32_t> local_offsets; // of each entry
    std::vector<uint32_t> data_offsets;  // of each entry's data
    uint32_t directory_offset = 0;
};

// How much of the archive uses ZIP64 records although nothing needs them.
struct Zip64Use {
    bool end = false;     // the ZIP64 end record and locator
    bool local = false;   // sizes in a ZIP64 block of every local header
    bool central = false; // sizes and offsets in a ZIP64 block of every central record
};

// Entries after `prefix`, offsets absolute (counted from the prefix's start).
inline BuiltArchive build_archive(const std::vector<BuiltEntry>& entries,
                                  const std::string& prefix = {}, Zip64Use zip64 = {}) {
    BuiltArchive out;
    out.bytes = prefix;
    std::string directory;
    for (const BuiltEntry& e : entries) {
        std::string stored = e.deflate ? deflate_raw(e.data) : e.data;
        zip::LocalHeader h;
        h.method = e.deflate ? zip::kMethodDeflated : zip::kMethodStored;
        h.dos_date = static_cast<uint16_t>(((2020 - 1980) << 9) | (6 << 5) | 15);
        h.dos_time = static_cast<uint16_t>((12 << 11) | (30 << 5) | 10);
        h.crc32 = deflate::crc32_of(e.data.data(), e.data.size());
        h.compressed_size = static_cast<uint32_t>(stored.size());
        h.uncompressed_size = static_cast<uint32_t>(e.data.size());
        zip::CentralRecord c = zip::central_record_for(h, static_cast<uint32_t>(out.bytes.size()));
        if (e.unix_mode) {
            c.version_made_by = zip::unix_version_made_by(c.version_needed);
            c.external_attributes = zip::unix_external_attributes(*e.unix_mode);
        }
        out.local_offsets.push_back(c.local_header_offset);
        std::string local_extra = e.extra;
        if (zip64.local) {
            local_extra = zip::zip64_extra(e.data.size(), stored.size(), std::nullopt) + e.extra;
            h.compressed_size = h.uncompressed_size = 0xffffffff;
        }
        out.bytes += zip::encode_local_header(h, e.name, local_extra);
        out.data_offsets.push_back(static_cast<uint32_t>(out.bytes.size()));
        out.bytes += stored;
        if (zip64.central) {
            std::string block =
                zip::zip64_extra(e.data.size(), stored.size(), c.local_header_offset);
            c.uncompressed_size = c.compressed_size = c.local_header_offset = 0xffffffff;
            directory += zip::encode_central_record(c, e.name, block + e.extra);
        } else {
            directory += zip::encode_central_record(c, e.name, e.extra);
        }
    }
    out.directory_offset = static_cast<uint32_t>(out.bytes.size());
    std::string tail;
    if (zip64.end) {
        zip::Zip64End z;
        z.entries_this_disk = z.entries_total = entries.size();
        z.directory_size = directory.size();
        z.directory_offset = out.directory_offset;
        zip::Zip64Locator l;
        l.end_offset = out.directory_offset + directory.size();
        tail = zip::encode_zip64_end(z) + zip::encode_zip64_locator(l);
    }
    auto end = zip::encode_end_record(
        zip::end_record_for(entries.size(), directory.size(), out.directory_offset));
    out.bytes += directory + tail;
    out.bytes.append(end.begin(), end.end());
    return out;
}

} // namespace quarrion::test
