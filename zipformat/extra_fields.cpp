// extra_fields.cpp -- extra-field blocks and the Unix metadata they and the
// external attributes carry.

#include <sys/stat.h>

#include <climits>
#include <utility>

#include "zipformat.h"

namespace quarrion::zip {

std::optional<std::string_view> find_extra(std::string_view extra, uint16_t tag) {
    const auto* b = reinterpret_cast<const uint8_t*>(extra.data());
    size_t pos = 0;
    // Each block is a two-byte tag, a two-byte length and that many bytes; the first block with
    // the tag is returned, and the scan stops at any block whose length overruns the rest.
    while (extra.size() - pos >= 4) {
        uint16_t id = get_u16(b + pos);
        size_t length = get_u16(b + pos + 2);
        // The loop condition leaves at least four bytes, so this subtraction cannot wrap.
        if (extra.size() - pos - 4 < length) {
            break;
        }
        if (id == tag) {
            return extra.substr(pos + 4, length);
        }
        pos += 4 + length;
    }
    return std::nullopt;
}

std::string timestamp_extra(int64_t mtime) {
    // Out of range gives an empty string, so no block is written; the range allows both a signed
    // and an unsigned 32-bit reading.
    if (mtime < INT32_MIN || mtime > static_cast<int64_t>(UINT32_MAX)) {
        return {};
    }
    std::string out(9, '\0');
    auto* b = reinterpret_cast<uint8_t*>(out.data());
    put_u16(b, kExtraTimestamp);
    // Length 5 is one flags byte plus the four-byte time, nine bytes with the block head.
    put_u16(b + 2, 5);
    b[4] = 1; // the modification time follows
    put_u32(b + 5, static_cast<uint32_t>(mtime));
    return out;
}

std::optional<int64_t> timestamp_mtime(std::string_view extra, uint16_t dos_date) {
    std::optional<std::string_view> block = find_extra(extra, kExtraTimestamp);
    if (!block || block->size() < 5 || !((*block)[0] & 1)) {
        return std::nullopt;
    }
    uint32_t raw = get_u32(reinterpret_cast<const uint8_t*>(block->data()) + 1);
    auto value = static_cast<int64_t>(static_cast<int32_t>(raw));
    // A negative signed reading is taken as unsigned when the DOS year is 2038 or later: raw
    // 0x80000000 with DOS year 2040 (field 60) gives 2147483648 rather than -2147483648.
    if (value < 0 && 1980 + (dos_date >> 9) >= 2038) {
        value = raw;
    }
    return value;
}

bool resolve_zip64(std::string_view extra, uint32_t size, uint32_t compressed_size,
                   uint32_t local_header_offset, bool with_offset, Sizes64& out) {
    // Values not saturated at kMaxField pass through unchanged, and out is filled even when false
    // is returned.
    out = {size, compressed_size, local_header_offset};
    bool need_size = size == kMaxField;
    bool need_csize = compressed_size == kMaxField;
    bool need_offset = with_offset && local_header_offset == kMaxField;
    if (!need_size && !need_csize && !need_offset) {
        return true;
    }
    std::optional<std::string_view> block = find_extra(extra, kExtraZip64);
    if (!block) {
        return false;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(block->data());
    size_t pos = 0;
    // The ZIP64 block holds only the saturated values, eight bytes each, in this order; if only
    // the compressed size is saturated, it comes from the block's first eight bytes.
    for (auto [need, target] :
         {std::pair{need_size, &out.size}, std::pair{need_csize, &out.compressed_size},
          std::pair{need_offset, &out.local_header_offset}}) {
        if (!need) {
            continue;
        }
        if (block->size() - pos < 8) {
            return false;
        }
        *target = get_u64(b + pos);
        pos += 8;
    }
    return true;
}

uint32_t unix_external_attributes(uint32_t mode) {
    // The mode's low 16 bits go to the high half, and bit 0x10 is also set for directories.
    return ((mode & 0xffff) << 16) | (S_ISDIR(mode) ? 0x10 : 0);
}

std::optional<uint16_t> unix_mode(const CentralRecord& record) {
    auto mode = static_cast<uint16_t>(record.external_attributes >> 16);
    // A mode is reported only for archives made on a Unix host that carry a nonzero mode.
    if ((record.version_made_by >> 8) != kHostUnix || mode == 0) {
        return std::nullopt;
    }
    return mode;
}

} // namespace quarrion::zip
