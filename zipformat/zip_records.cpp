// zip_records.cpp -- decoding of the three fixed-size ZIP records.

#include "zipformat.h"

namespace quarrion::zip {

// False is returned only for a wrong signature, leaving out untouched; no length or size is
// range-checked here, so read_local_header checks them against the file.
bool decode_local_header(const uint8_t (&b)[kLocalHeaderSize], LocalHeader& out) {
    if (get_u32(b) != kLocalSignature) {
        return false;
    }
    out.version_needed = get_u16(b + 4);
    out.flags = get_u16(b + 6);
    out.method = get_u16(b + 8);
    out.dos_time = get_u16(b + 10);
    out.dos_date = get_u16(b + 12);
    out.crc32 = get_u32(b + 14);
    out.compressed_size = get_u32(b + 18);
    out.uncompressed_size = get_u32(b + 22);
    out.name_length = get_u16(b + 26);
    out.extra_length = get_u16(b + 28);
    return true;
}

// The three lengths at 28, 30 and 32 size the variable part that read_central_records reads, and
// the high half of the external attributes is where unix_mode looks for a Unix mode.
bool decode_central_record(const uint8_t (&b)[kCentralRecordSize], CentralRecord& out) {
    if (get_u32(b) != kCentralSignature) {
        return false;
    }
    out.version_made_by = get_u16(b + 4);
    out.version_needed = get_u16(b + 6);
    out.flags = get_u16(b + 8);
    out.method = get_u16(b + 10);
    out.dos_time = get_u16(b + 12);
    out.dos_date = get_u16(b + 14);
    out.crc32 = get_u32(b + 16);
    out.compressed_size = get_u32(b + 20);
    out.uncompressed_size = get_u32(b + 24);
    out.name_length = get_u16(b + 28);
    out.extra_length = get_u16(b + 30);
    out.comment_length = get_u16(b + 32);
    out.disk_start = get_u16(b + 34);
    out.internal_attributes = get_u16(b + 36);
    out.external_attributes = get_u32(b + 38);
    out.local_header_offset = get_u32(b + 42);
    return true;
}

// Size and offset may be kMaxField, meaning read_directory_place must find the values in a ZIP64
// end record.
bool decode_end_record(const uint8_t (&b)[kEndRecordSize], EndRecord& out) {
    if (get_u32(b) != kEndSignature) {
        return false;
    }
    out.this_disk = get_u16(b + 4);
    out.directory_disk = get_u16(b + 6);
    out.entries_this_disk = get_u16(b + 8);
    out.entries_total = get_u16(b + 10);
    out.directory_size = get_u32(b + 12);
    out.directory_offset = get_u32(b + 16);
    out.comment_length = get_u16(b + 20);
    return true;
}

// record_size excludes the twelve bytes of signature and size field, which find_zip64_end relies
// on when testing the spot before the locator.
bool decode_zip64_end(const uint8_t (&b)[kZip64EndSize], Zip64End& out) {
    if (get_u32(b) != kZip64EndSignature) {
        return false;
    }
    out.record_size = get_u64(b + 4);
    out.version_made_by = get_u16(b + 12);
    out.version_needed = get_u16(b + 14);
    out.this_disk = get_u32(b + 16);
    out.directory_disk = get_u32(b + 20);
    out.entries_this_disk = get_u64(b + 24);
    out.entries_total = get_u64(b + 32);
    out.directory_size = get_u64(b + 40);
    out.directory_offset = get_u64(b + 48);
    return true;
}

bool decode_zip64_locator(const uint8_t (&b)[kZip64LocatorSize], Zip64Locator& out) {
    if (get_u32(b) != kZip64LocatorSignature) {
        return false;
    }
    out.end_disk = get_u32(b + 4);
    // This offset is the second place find_zip64_end tries for the ZIP64 end record.
    out.end_offset = get_u64(b + 8);
    out.total_disks = get_u32(b + 16);
    return true;
}

} // namespace quarrion::zip
