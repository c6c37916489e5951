// integrity.cpp -- the integrity record: the XXH64 sum, the record's text,
// the init record's lines, checking and sealing a program (see integrity.h).

#include "integrity.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "deflate.h"

namespace quarrion::integrity {

namespace {

// Reads eight bytes as a little-endian value on any host: the memcpy avoids unaligned access, and
// a big-endian host swaps the result. ELF fields and hash input are both read this way, so a sum
// is the same on every platform.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

uint32_t load32(const uint8_t* p) {
    return zip::get_u32(p);
}

// Rotates left by r bits. Every call here passes r between 1 and 63; r = 0 would shift by 64,
// which C++ leaves undefined.
uint64_t rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// One lane step: multiply the input word in, rotate by 31 and multiply again. The same step also
// mixes the tail words and the lanes in `xxh_merge`.
uint64_t xxh_round(uint64_t acc, uint64_t input) {
    acc += input * kPrime2;
    acc = rotl(acc, 31);
    return acc * kPrime1;
}

// Folds one lane into the running hash during `digest`, once for each of the four lanes when 32 or
// more bytes were hashed.
uint64_t xxh_merge(uint64_t acc, uint64_t lane) {
    acc ^= xxh_round(0, lane);
    return acc * kPrime1 + kPrime4;
}

} // namespace

// The four lanes start from the seed offset by the prime constants, so even an all-zero stripe
// changes every lane.
Xxh64::Xxh64(uint64_t seed)
    : seed_(seed), lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1} {}

// Input goes through in 32-byte stripes, one 8-byte word per lane. Bytes that do not fill a stripe
// wait in `pending_` until the next call or `digest`, so splitting the input differently gives the
// same sum. For example, 10 bytes and then 30: the first call keeps 10; the second tops them up
// with 22, runs one stripe and keeps the last 8, with `total_` at 40.
void Xxh64::update(const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* end = p + size;
    total_ += size;
    // Finish a stripe left over from an earlier call first. If this call does not complete it
    // (size 0 included), the bytes are kept and no lane changes.
    if (pending_size_ > 0) {
        size_t take = std::min(size, sizeof pending_ - pending_size_);
        std::memcpy(pending_ + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        if (pending_size_ < sizeof pending_) {
            return;
        }
        for (int i = 0; i < 4; ++i) {
            lanes_[i] = xxh_round(lanes_[i], load64(pending_ + 8 * i));
        }
        pending_size_ = 0;
    }
    // Lanes are held in locals for the loop and stored back afterwards.
    uint64_t v0 = lanes_[0], v1 = lanes_[1], v2 = lanes_[2], v3 = lanes_[3];
    while (end - p >= 32) {
        v0 = xxh_round(v0, load64(p));
        v1 = xxh_round(v1, load64(p + 8));
        v2 = xxh_round(v2, load64(p + 16));
        v3 = xxh_round(v3, load64(p + 24));
        p += 32;
    }
    lanes_[0] = v0;
    lanes_[1] = v1;
    lanes_[2] = v2;
    lanes_[3] = v3;
    // Always fewer than 32 bytes remain here, since the loop ran while 32 or more were left.
    pending_size_ = static_cast<size_t>(end - p);
    std::memcpy(pending_, p, pending_size_);
}

// Gives the sum of everything passed to `update` without changing state, so `update` may still
// follow.
uint64_t Xxh64::digest() const {
    uint64_t h;
    // Lanes hold data only once a full stripe has gone in; for shorter input they still hold their
    // initial values and are ignored.
    if (total_ >= 32) {
        h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
        for (uint64_t lane : lanes_) {
            h = xxh_merge(h, lane);
        }
    } else {
        h = seed_ + kPrime5;
    }
    // The total length enters the hash, so inputs that differ only by trailing zero bytes give
    // different sums.
    h += total_;
    const uint8_t* p = pending_;
    const uint8_t* end = pending_ + pending_size_;
    // The pending tail (under 32 bytes) is consumed in 8-byte words, then at most one 4-byte word,
    // then single bytes; 13 bytes, for example, take one 8-byte step, no 4-byte step and five
    // single-byte steps.
    while (end - p >= 8) {
        h ^= xxh_round(0, load64(p));
        h = rotl(h, 27) * kPrime1 + kPrime4;
        p += 8;
    }
    if (end - p >= 4) {
        h ^= static_cast<uint64_t>(load32(p)) * kPrime1;
        h = rotl(h, 23) * kPrime2 + kPrime3;
        p += 4;
    }
    while (p < end) {
        h ^= *p++ * kPrime5;
        h = rotl(h, 11) * kPrime1;
    }
    // Final shifts and multiplies spread every input bit over the whole 64-bit result.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

// ---------------------------------------------------------------------------

uint64_t elf_image_size(zip::ByteSource& file) {
    // Returns how far the ELF image reaches (the largest end of the ELF header, the program header
    // table, the section header table and each segment's file bytes), or 0 when the file is not a
    // little-endian ELF file. 52 bytes is the smallest 32-bit ELF header; a 64-bit one needs 64.
    uint8_t h[64];
    int64_t size = file.size();
    if (size < 52 || !file.read_at(0, h, std::min<size_t>(sizeof h, static_cast<size_t>(size)))) {
        return 0;
    }
    // Byte 5 must be 1 (little-endian data), since every field below is read little-endian.
    if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[5] != 1) {
        return 0;
    }
    // Byte 4 selects the layout: 2 for the 64-bit field offsets, 1 for the 32-bit ones; any other
    // value is refused.
    bool wide = h[4] == 2;
    if (!wide && h[4] != 1) {
        return 0;
    }
    if (wide && size < 64) {
        return 0;
    }
    uint64_t phoff, shoff;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum;
    if (wide) {
        phoff = load64(h + 0x20);
        shoff = load64(h + 0x28);
        ehsize = zip::get_u16(h + 0x34);
        phentsize = zip::get_u16(h + 0x36);
        phnum = zip::get_u16(h + 0x38);
        shentsize = zip::get_u16(h + 0x3a);
        shnum = zip::get_u16(h + 0x3c);
    } else {
        phoff = load32(h + 0x1c);
        shoff = load32(h + 0x20);
        ehsize = zip::get_u16(h + 0x28);
        phentsize = zip::get_u16(h + 0x2a);
        phnum = zip::get_u16(h + 0x2c);
        shentsize = zip::get_u16(h + 0x2e);
        shnum = zip::get_u16(h + 0x30);
    }
    // Offsets and counts are at most 64 and 16 bits wide, so the sums below
    // cannot wrap unless an offset is near 2^64: refuse those.
    constexpr uint64_t kLimit = uint64_t(1) << 62;
    if (phoff >= kLimit || shoff >= kLimit) {
        return 0;
    }
    // The image reaches at least past its ELF header and its program header table; the section
    // header table counts only when it has entries.
    uint64_t end = ehsize;
    end = std::max<uint64_t>(end, phoff + uint64_t(phnum) * phentsize);
    if (shnum != 0) {
        end = std::max<uint64_t>(end, shoff + uint64_t(shnum) * shentsize);
    }
    // Fixed program header size of each class. A table whose entries are smaller is skipped, so
    // segments do not widen `end`.
    size_t entry = wide ? 56 : 32;
    if (phentsize >= entry) {
        // The table in one read when it is of a usual size (a program has a
        // dozen headers), else, or when it does not read whole, a header at
        // a time as far as they read.
        std::vector<uint8_t> table;
        if (phnum <= 64 && phentsize <= 64) {
            table.resize(size_t(phnum) * phentsize);
            if (!file.read_at(phoff, table.data(), table.size())) {
                table.clear();
            }
        }
        // A header that cannot be read stops the walk; `end` keeps what the earlier headers gave.
        for (uint16_t i = 0; i < phnum; ++i) {
            uint8_t ph[56];
            uint64_t at = phoff + uint64_t(i) * phentsize;
            if (!table.empty()) {
                std::memcpy(ph, table.data() + size_t(i) * phentsize, entry);
            } else if (!file.read_at(at, ph, entry)) {
                break;
            }
            // Segment file offset and file size: at 8 and 0x20 in a 64-bit header, at 4 and 16 in
            // a 32-bit one. Both are capped like the table offsets so `offset + filesz` cannot
            // wrap.
            uint64_t offset = wide ? load64(ph + 8) : load32(ph + 4);
            uint64_t filesz = wide ? load64(ph + 0x20) : load32(ph + 16);
            if (offset >= kLimit || filesz >= kLimit) {
                return 0;
            }
            end = std::max(end, offset + filesz);
        }
    }
    // The result can exceed the file's size when headers claim more than is there; callers compare
    // it with a stub size.
    return end;
}

// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kVersionLine = "quarrion-integrity 1";

// Accepts 1 to 20 ASCII digits with no sign or blanks, and refuses values past UINT64_MAX. The
// check before each step keeps `value * 10 + digit` in range: "18446744073709551615" is accepted,
// while "18446744073709551616" fails at its last digit because 1844674407370955161 exceeds
// (UINT64_MAX - 6) / 10.
bool parse_decimal(std::string_view text, uint64_t& out) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// Exactly 16 lowercase hex digits, matching what `format_record` writes; uppercase letters are
// refused.
bool parse_hex64(std::string_view text, uint64_t& out) {
    if (text.size() != 16) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    out = value;
    return true;
}

// Drops only trailing spaces: the padding that `format_record` adds before the record's final line
// feed.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

// Writes the record as lines "entries N" and "bytes N", plus "stub", "init" and "xxh64" when
// sealed, padded with spaces to exactly kRecordSize bytes ending in a line feed. The fixed length
// lets a sealed record overwrite an unsealed one in place without moving any later byte of the
// archive.
std::string format_record(const Record& record) {
    std::string text(kVersionLine);
    text += "\nentries " + std::to_string(record.entries) + "\nbytes " +
            std::to_string(record.bytes) + "\n";
    if (record.sealed) {
        char hex[17];
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 16; ++i) {
            // Most significant nibble first, so the text reads as the number in hex.
            hex[i] = digits[(record.sum >> (60 - 4 * i)) & 0xf];
        }
        hex[16] = 0;
        text += "stub " + std::to_string(record.stub) + "\ninit " + (record.init ? "1" : "0") +
                "\nxxh64 " + hex + "\n";
    }
    text.resize(kRecordSize - 1, ' ');
    text += '\n';
    return text;
}

// Reads text of exactly kRecordSize bytes back into `out`. `out` changes only on success. Keys it
// does not know are skipped, a known key given twice fails, and "entries" and "bytes" are
// required; a sealed record (one with "xxh64") also needs "stub" and "init".
bool parse_record(std::string_view text, Record& out) {
    if (text.size() != kRecordSize) {
        return false;
    }
    // Only printable ASCII and line feeds, so no NUL, tab or carriage return can hide in the text.
    for (char c : text) {
        if (c != '\n' && (c < 0x20 || c > 0x7e)) {
            return false;
        }
    }
    Record r;
    bool seen_entries = false, seen_bytes = false, seen_stub = false, seen_init = false;
    bool first = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            return false; // the text ends with a line feed
        }
        std::string_view line = trim_blanks(text.substr(start, end - start));
        start = end + 1;
        if (first) {
            if (line != kVersionLine) {
                return false;
            }
            first = false;
            continue;
        }
        // Blank lines are skipped, the space padding among them.
        if (line.empty()) {
            continue;
        }
        // A value is everything after the first space, so "entries  5" gives " 5", which
        // `parse_decimal` refuses.
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            return false;
        }
        std::string_view key = line.substr(0, blank);
        std::string_view value = line.substr(blank + 1);
        bool* seen = nullptr;
        bool good = true;
        if (key == "entries") {
            seen = &seen_entries;
            good = parse_decimal(value, r.entries);
        } else if (key == "bytes") {
            seen = &seen_bytes;
            good = parse_decimal(value, r.bytes);
        } else if (key == "stub") {
            seen = &seen_stub;
            good = parse_decimal(value, r.stub);
        } else if (key == "init") {
            seen = &seen_init;
            good = value == "0" || value == "1";
            r.init = value == "1";
        } else if (key == "xxh64") {
            // The "xxh64" line marks the record as sealed through the same duplicate check as the
            // other keys.
            seen = &r.sealed;
            good = parse_hex64(value, r.sum);
        }
        if (!good || (seen && *seen)) {
            return false;
        }
        if (seen) {
            *seen = true;
        }
    }
    if (first || !seen_entries || !seen_bytes) {
        return false;
    }
    if (r.sealed && (!seen_stub || !seen_init)) {
        return false;
    }
    out = r;
    return true;
}

// ---------------------------------------------------------------------------

bool parse_init_record(std::string_view text, InitRecord& out) {
    // Splits at most three lines (a trailing carriage return dropped from each) into the script
    // path, the revision and the stub size. Any non-empty text succeeds; only empty text fails.
    if (text.empty()) {
        return false;
    }
    std::vector<std::string_view> lines;
    size_t start = 0;
    // `<=` lets a text ending in a line feed give one more, empty line: "main.tcl\n" gives the
    // script and an empty revision.
    while (start <= text.size() && lines.size() < 3) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    InitRecord r;
    std::string_view first = lines[0];
    // Decided before trimming: a first line that starts with a space sets `scrambled`.
    r.scrambled = !first.empty() && first[0] == ' ';
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!first.empty() && blank(first.front())) {
        first.remove_prefix(1);
    }
    while (!first.empty() && blank(first.back())) {
        first.remove_suffix(1);
    }
    // Two leading characters ending in a colon are dropped, so "C:/app/main.tcl" gives
    // "/app/main.tcl".
    if (first.size() >= 2 && first[1] == ':') {
        first.remove_prefix(2);
    }
    r.script.clear();
    // The script always starts with '/': "main.tcl" becomes "/main.tcl" and an empty first line
    // becomes "/".
    if (first.empty() || first[0] != '/') {
        r.script.push_back('/');
    }
    r.script.append(first);
    if (lines.size() > 1) {
        r.revision = std::string(lines[1]);
    }
    if (lines.size() > 2) {
        std::string_view size = lines[2];
        while (!size.empty() && blank(size.front())) {
            size.remove_prefix(1);
        }
        while (!size.empty() && blank(size.back())) {
            size.remove_suffix(1);
        }
        uint64_t value;
        // A stub size of 0 or a third line that is not a decimal leaves `has_stub` false rather
        // than failing the record.
        if (parse_decimal(size, value) && value > 0) {
            r.has_stub = true;
            r.stub = value;
        }
    }
    out = std::move(r);
    return true;
}

// ---------------------------------------------------------------------------

namespace {

// Reads a file through a window of consecutive bytes, so that walking
// records one after the other costs one read per window.
class Window {
  public:
    // `limit` is an exclusive bound on the bytes the window may read.
    explicit Window(zip::ByteSource& file, uint64_t limit) : file_(file), limit_(limit) {}

    // The n bytes at offset, or nullptr when they lie past the limit or
    // cannot be read.
    const uint8_t* at(uint64_t offset, size_t n) {
        if (offset > limit_ || n > limit_ - offset) {
            return nullptr;
        }
        // Reads again only when the requested bytes are not all in the buffer. A refill reads up
        // to 64 KiB from `offset`, but never past the limit and never less than `n`, so
        // consecutive directory records mostly come from one read. Pointers returned earlier are
        // invalid after a refill.
        if (offset < start_ || offset + n > start_ + bytes_.size()) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(limit_ - offset, kSpan));
            want = std::max(want, n);
            bytes_.resize(want);
            if (!file_.read_at(offset, bytes_.data(), want)) {
                bytes_.clear();
                return nullptr;
            }
            start_ = offset;
        }
        return bytes_.data() + (offset - start_);
    }

  private:
    static constexpr uint64_t kSpan = 64 * 1024;
    zip::ByteSource& file_;
    uint64_t limit_;
    uint64_t start_ = 0;
    std::vector<uint8_t> bytes_;
};

// Hashes the file's bytes [begin, end).
bool hash_range(zip::ByteSource& file, uint64_t begin, uint64_t end, Xxh64& sum,
                std::vector<uint8_t>& buffer) {
    // `buffer` must not be empty: `n` would be 0 and `begin` would never advance. Chunks are fed
    // to `sum` in order, so the result equals one `update` over the whole range.
    while (begin < end) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(end - begin, buffer.size()));
        if (!file.read_at(begin, buffer.data(), n)) {
            return false;
        }
        sum.update(buffer.data(), n);
        begin += n;
    }
    return true;
}

// What the sum covers of a central record: the 46 bytes of its fixed part
// at `fixed` after the signature (every field the file system serves,
// times and attributes included), and its name.
void hash_central(Xxh64& sum, const uint8_t* fixed, std::string_view name) {
    // The 4-byte signature is skipped, and the extra field and comment are not covered. The fixed
    // part includes the local header offset, so moving a runtime entry changes the sum.
    sum.update(fixed + 4, zip::kCentralRecordSize - 4);
    sum.update(name.data(), name.size());
}

// Where the central directory lies: [start, end), end being the position of
// the end record (or of the ZIP64 end record), with `count` records.  False
// when the end of the file is not an end record of an archive whose offsets
// count from the start of the file.
bool find_directory(zip::ByteSource& file, uint64_t file_size, uint64_t& start, uint64_t& end,
                    uint64_t& count) {
    // The end record must be the last bytes of the file with no comment, on disk 0, with every
    // entry on that disk.
    if (file_size < zip::kEndRecordSize) {
        return false;
    }
    uint8_t bytes[zip::kEndRecordSize];
    zip::EndRecord e;
    uint64_t at = file_size - zip::kEndRecordSize;
    if (!file.read_at(at, bytes, sizeof bytes) || !zip::decode_end_record(bytes, e) ||
        e.comment_length != 0 || e.this_disk != 0 || e.directory_disk != 0) {
        return false;
    }
    uint64_t size = e.directory_size;
    uint64_t offset = e.directory_offset;
    count = e.entries_total;
    if (e.entries_this_disk != e.entries_total) {
        return false;
    }
    end = at;
    // A field saturated at 0xffff or 0xffffffff means the real value is in the ZIP64 end record,
    // which then also sets `end`.
    if (e.entries_total == 0xffff || e.directory_size == 0xffffffff ||
        e.directory_offset == 0xffffffff) {
        // ZIP64: the locator lies before the end record and points at the
        // ZIP64 end record, which lies right after the directory.
        uint8_t locator[zip::kZip64LocatorSize];
        if (at < sizeof locator || !file.read_at(at - sizeof locator, locator, sizeof locator) ||
            load32(locator) != zip::kZip64LocatorSignature) {
            return false;
        }
        uint64_t record = load64(locator + 8);
        uint8_t z[56];
        // The ZIP64 end record must lie wholly before the locator and start with its signature;
        // its entry count, directory size and directory offset are read from 32, 40 and 48.
        if (record > at - sizeof locator || at - sizeof locator - record < sizeof z ||
            !file.read_at(record, z, sizeof z) || load32(z) != 0x06064b50) {
            return false;
        }
        count = load64(z + 32);
        size = load64(z + 40);
        offset = load64(z + 48);
        end = record;
    }
    if (size > end) {
        return false;
    }
    // The directory must end right where `end` is and its stated offset must equal its position.
    // Example: an end record at 978 with a 200-byte directory gives start 778; an archive written
    // with offsets from its own start and then placed after a 500-byte stub states 278 and is
    // refused.
    start = end - size;
    return offset == start;
}

// The values of 32-bit fields that a ZIP64 extra block (tag 1) replaces:
// each field that holds 0xffffffff takes the next 8 bytes of the block, in
// the order given.  Fields stay as they are when the block is missing or
// short.
void resolve_zip64(std::string_view extra, std::initializer_list<uint64_t*> fields) {
    // The blocks are walked as tag, length and data. A block whose length runs past the field
    // stops the search, and after the first tag-1 block nothing more is read. A field holding
    // 0xffffffff takes the next 8 bytes only when they lie inside the block; a field with any
    // other value consumes nothing.
    while (extra.size() >= 4) {
        auto* b = reinterpret_cast<const uint8_t*>(extra.data());
        uint16_t tag = zip::get_u16(b);
        size_t length = zip::get_u16(b + 2);
        if (length > extra.size() - 4) {
            return;
        }
        if (tag == 1) {
            size_t at = 4;
            for (uint64_t* field : fields) {
                if (*field == 0xffffffff && at + 8 <= 4 + length) {
                    *field = load64(b + at);
                    at += 8;
                }
            }
            return;
        }
        extra.remove_prefix(4 + length);
    }
}

// The record's entry as its local header states it.
struct RecordEntry {
    zip::LocalHeader header;
    uint64_t data = 0; // position of the record's text
    // The sizes, from a ZIP64 extra block when the header defers to one.
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
};

// Reads the local header of the record's entry at `at`.  False when there is
// no local header of that name there.
bool read_record_header(zip::ByteSource& file, uint64_t at, RecordEntry& out) {
    // The name must have exactly kRecordName's length before the name bytes themselves are read
    // and compared.
    uint8_t fixed[zip::kLocalHeaderSize];
    if (!file.read_at(at, fixed, sizeof fixed) || !zip::decode_local_header(fixed, out.header) ||
        out.header.name_length != kRecordName.size()) {
        return false;
    }
    char name[kRecordName.size()];
    if (!file.read_at(at + sizeof fixed, name, sizeof name) ||
        std::string_view(name, sizeof name) != kRecordName) {
        return false;
    }
    // The record's text starts after the fixed header, the name and the extra field.
    out.data = at + sizeof fixed + out.header.name_length + out.header.extra_length;
    out.compressed = out.header.compressed_size;
    out.uncompressed = out.header.uncompressed_size;
    // An extra field that cannot be read leaves the sizes as they are (and
    // the entry then found unsound).
    std::string extra(out.header.extra_length, '\0');
    if (file.read_at(at + sizeof fixed + sizeof name, extra.data(), extra.size())) {
        // The order, uncompressed before compressed, is the one the ZIP64 block uses for a local
        // header.
        resolve_zip64(extra, {&out.uncompressed, &out.compressed});
    }
    return true;
}

// The record must be stored without a data descriptor and hold exactly kRecordSize bytes, so its
// header sizes are final and its text can be read straight from `data`.
bool record_entry_sound(const RecordEntry& e) {
    const zip::LocalHeader& h = e.header;
    return h.method == zip::kMethodStored && !(h.flags & zip::kFlagDataDescriptor) &&
           e.compressed == kRecordSize && e.uncompressed == kRecordSize;
}

Verdict damaged(std::string reason) {
    Verdict v;
    v.status = Status::damaged;
    v.reason = std::move(reason);
    return v;
}

} // namespace

// Checks a program whose runtime is the first `stub` bytes. The record must sit right at `stub`.
// The sum covers the stub bytes, the runtime entries' bytes after the record and their central
// records; the record's own bytes and central record are left out, as they carry the sum and its
// CRC. Entries past the runtime ones are not covered.
Verdict check_program(zip::ByteSource& file, uint64_t stub) {
    int64_t signed_size = file.size();
    if (signed_size < 0) {
        return damaged("it cannot be read");
    }
    uint64_t size = static_cast<uint64_t>(signed_size);
    // A file of exactly the stub's size has no archive appended at all.
    if (size == stub) {
        return {Status::no_archive, {}, false};
    }
    if (size < stub) {
        return damaged("it is shorter than its runtime");
    }
    RecordEntry entry;
    // When the archive's first central record points at a record somewhere other than `stub`, the
    // stub size is wrong, so the file counts as damaged rather than unchecked. The first record's
    // local header offset is at 42.
    if (!read_record_header(file, stub, entry)) {
        // An older program, unless its archive begins with a record somewhere
        // else: then the runtime's headers do not say its true length.
        uint64_t start, end, count;
        uint8_t fixed[zip::kCentralRecordSize];
        if (find_directory(file, size, start, end, count) && count > 0 && end - start >= 46 &&
            file.read_at(start, fixed, sizeof fixed) && load32(fixed) == zip::kCentralSignature &&
            load32(fixed + 42) != stub && read_record_header(file, load32(fixed + 42), entry)) {
            return damaged("its runtime's headers do not match its archive");
        }
        return {Status::unchecked, {}, false};
    }
    std::string text(kRecordSize, '\0');
    Record record;
    // The text's CRC must match the local header's. The central record's CRC is compared with the
    // same header further on.
    if (!record_entry_sound(entry) || entry.data > size || size - entry.data < kRecordSize ||
        !file.read_at(entry.data, text.data(), kRecordSize) ||
        deflate::crc32_of(text.data(), text.size()) != entry.header.crc32 ||
        !parse_record(text, record)) {
        return damaged("its integrity record is damaged");
    }
    // An unsealed record, as written before joining, makes no claim to check.
    if (!record.sealed) {
        return {Status::unchecked, {}, false};
    }
    if (record.stub != stub) {
        return damaged("its integrity record was written for another runtime");
    }
    uint64_t runtime_start = entry.data + kRecordSize;
    uint64_t start, end, count;
    if (!find_directory(file, size, start, end, count)) {
        return damaged("the end of its archive is damaged");
    }
    // The runtime bytes must end at or before the directory, and the directory must hold the
    // record's entry plus `entries` more. Testing `start - runtime_start` after `runtime_start >
    // start` avoids a wrap.
    if (runtime_start > start || start - runtime_start < record.bytes ||
        count < record.entries + 1) {
        return damaged(
            "its archive does not hold the runtime entries its integrity record "
            "names");
    }

    // This order must match `compute_seal`: the stub bytes, the runtime bytes, then central
    // records 1 to `entries`.
    Xxh64 sum;
    std::vector<uint8_t> buffer(64 * 1024);
    if (!hash_range(file, 0, stub, sum, buffer) ||
        !hash_range(file, runtime_start, runtime_start + record.bytes, sum, buffer)) {
        return damaged("it cannot be read");
    }
    // Frees the 64 KiB buffer before the directory window allocates its own.
    buffer.clear();
    buffer.shrink_to_fit();

    Window directory(file, end);
    uint64_t at = start;
    // `<=` walks `entries + 1` records: index 0 is the record's own entry, then the runtime
    // entries in directory order.
    for (uint64_t i = 0; i <= record.entries; ++i) {
        const uint8_t* fixed = directory.at(at, zip::kCentralRecordSize);
        if (!fixed || load32(fixed) != zip::kCentralSignature) {
            return damaged("its archive's directory is damaged");
        }
        size_t name_length = zip::get_u16(fixed + 28);
        // Name, extra field and comment lengths (at 28, 30 and 32) together give the variable part
        // that follows the 46 fixed bytes.
        size_t rest = name_length + zip::get_u16(fixed + 30) + zip::get_u16(fixed + 32);
        // `fixed` may move when the window is refilled for the name.
        uint8_t copy[zip::kCentralRecordSize];
        std::memcpy(copy, fixed, sizeof copy);
        const uint8_t* name = directory.at(at + sizeof copy, rest);
        if (!name) {
            return damaged("its archive's directory is damaged");
        }
        std::string_view name_view(reinterpret_cast<const char*>(name), name_length);
        if (i == 0) {
            // The record's own entry: everything its local header says.
            const zip::LocalHeader& h = entry.header;
            // Method at 10, CRC at 16 and sizes at 20 and 24 must agree with the local header read
            // before, and the record's offset must be the stub size.
            if (name_view != kRecordName || load32(copy + 42) != stub ||
                zip::get_u16(copy + 10) != h.method || load32(copy + 16) != h.crc32 ||
                load32(copy + 20) != h.compressed_size ||
                load32(copy + 24) != h.uncompressed_size) {
                return damaged("its archive's directory is damaged");
            }
        } else {
            hash_central(sum, copy, name_view);
        }
        at += sizeof copy + rest;
    }
    if (sum.digest() != record.sum) {
        return damaged("its runtime or library is not the one it was built with");
    }
    return {Status::ok, {}, record.init};
}

// ---------------------------------------------------------------------------

namespace {

// A file as it reads with patches written over it.
class PatchedSource final : public zip::ByteSource {
  public:
    // Presents `file` with `patches` written over it, without changing the file. Both references
    // must outlive this object.
    PatchedSource(zip::ByteSource& file, const std::vector<Patch>& patches)
        : file_(file), patches_(patches) {}
    int64_t size() override { return file_.size(); }
    bool read_at(uint64_t offset, void* buffer, size_t n) override {
        if (!file_.read_at(offset, buffer, n)) {
            return false;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        // Copies only the part of each patch that overlaps [offset, offset + n); when they do not
        // overlap, begin is not below end and nothing is copied. A later patch wins where patches
        // overlap.
        for (const Patch& p : patches_) {
            uint64_t begin = std::max(offset, p.offset);
            uint64_t end = std::min(offset + n, p.offset + p.bytes.size());
            for (uint64_t i = begin; i < end; ++i) {
                out[i - offset] = static_cast<uint8_t>(p.bytes[i - p.offset]);
            }
        }
        return true;
    }

  private:
    zip::ByteSource& file_;
    const std::vector<Patch>& patches_;
};

// Four bytes of `value` in the archive's byte order, as a CRC patch.
std::string le32(uint32_t value) {
    std::string out(4, '\0');
    zip::put_u32(reinterpret_cast<uint8_t*>(out.data()), value);
    return out;
}

// The init record's text in the archive, or false when it cannot be read.
bool read_init_text(zip::ByteSource& file, const zip::CentralEntry& e, std::string& text,
                    std::string& error) {
    // Locates the data through its local header, checked against the central directory's CRC and
    // sizes.
    zip::EntryData data;
    zip::DataSizes central{e.record.crc32, e.compressed_size, e.size};
    if (zip::read_entry_data(file, e.local_header_offset, central, data) != zip::ReadStatus::ok) {
        error = "its init record cannot be read";
        return false;
    }
    // Both sizes are capped at 64 KiB before anything is allocated, and inflating is bounded by
    // the stated uncompressed size.
    constexpr uint32_t kLargest = 64 * 1024;
    if (data.sizes.compressed_size > kLargest || data.sizes.uncompressed_size > kLargest) {
        error = "its init record is too large";
        return false;
    }
    std::string stored(data.sizes.compressed_size, '\0');
    if (!file.read_at(data.start, stored.data(), stored.size())) {
        error = "its init record cannot be read";
        return false;
    }
    if (data.header.method == zip::kMethodStored) {
        text = std::move(stored);
    } else if (data.header.method != zip::kMethodDeflated ||
               deflate::inflate_raw(stored, text, data.sizes.uncompressed_size) != Z_STREAM_END ||
               text.size() > kLargest) {
        error = "its init record cannot be read";
        return false;
    }
    // Size and CRC are checked for stored and inflated text alike.
    if (text.size() != data.sizes.uncompressed_size ||
        deflate::crc32_of(text.data(), text.size()) != data.sizes.crc32) {
        error = "its init record is damaged";
        return false;
    }
    return true;
}

} // namespace

namespace {

// Returns an empty string when `patches` holds a seal that checks out, else why not; `no_record`
// is set only when the first entry is not an integrity record. The stub size is the offset of the
// first entry's local header, as the record follows the runtime directly.
std::string compute_seal(zip::ByteSource& file, std::vector<Patch>& patches, bool& no_record) {
    no_record = false;
    zip::Directory dir;
    zip::ReadStatus status = zip::read_directory(file, dir);
    if (status != zip::ReadStatus::ok) {
        return std::string("its archive cannot be read: ") + zip::describe(status);
    }
    // Sealing needs offsets counted from the start of the program file, as check_program reads
    // them.
    if (!dir.offsets_absolute()) {
        return "the offsets of its archive do not count from the start of the file";
    }
    if (dir.entries.empty() || dir.entries[0].name != kRecordName) {
        no_record = true;
        return "its archive does not begin with an integrity record (it was not made from "
               "this runtime's blank archive)";
    }
    const zip::CentralEntry& first = dir.entries[0];
    // The record's CRC is not compared here, since the seal writes a new CRC for it.
    uint64_t stub = first.local_header_offset;
    RecordEntry entry;
    std::string text(kRecordSize, '\0');
    Record record;
    if (!read_record_header(file, stub, entry) || !record_entry_sound(entry) ||
        !file.read_at(entry.data, text.data(), kRecordSize) || !parse_record(text, record)) {
        return "its integrity record is damaged";
    }
    // `entries` is not empty here, so `size() - 1` cannot wrap.
    if (record.entries > dir.entries.size() - 1) {
        return "its archive holds fewer entries than its integrity record names";
    }
    uint64_t runtime_start = entry.data + kRecordSize;
    uint64_t at = runtime_start;
    // The runtime entries must lie back to back from `runtime_start`, in directory order, each
    // with the name and compressed size its central record gives. Entry i then ends where entry i
    // + 1 starts, and together they must span exactly `bytes`.
    for (uint64_t i = 1; i <= record.entries; ++i) {
        const zip::CentralEntry& e = dir.entries[i];
        zip::LocalHeader h;
        uint64_t data;
        if (e.local_header_offset != at ||
            zip::read_local_header(file, at, h, data) != zip::ReadStatus::ok ||
            (h.flags & zip::kFlagDataDescriptor) || h.compressed_size != e.compressed_size ||
            h.name_length != e.name.size()) {
            return "its runtime entries are not the ones its integrity record names";
        }
        std::string name(h.name_length, '\0');
        if (!file.read_at(at + zip::kLocalHeaderSize, name.data(), name.size()) || name != e.name) {
            return "its runtime entries are not the ones its integrity record names";
        }
        at = data + h.compressed_size;
    }
    if (at != runtime_start + record.bytes) {
        return "its runtime entries are not the ones its integrity record names";
    }
    // When the stub reads as an ELF image, its extent must be the stub size, as `check_file` takes
    // the stub size from it.
    uint64_t elf = elf_image_size(file);
    if (elf != 0 && elf != stub) {
        return "its runtime is " + std::to_string(elf) + " bytes long but its archive begins at " +
               std::to_string(stub);
    }
    // Each entry with the init record's name is read; one whose stub line differs from the stub
    // fails the seal, and any readable one sets `init`.
    bool init = false;
    for (const zip::CentralEntry& e : dir.entries) {
        if (e.name != kInitName) {
            continue;
        }
        std::string init_text, error;
        InitRecord parsed;
        if (!read_init_text(file, e, init_text, error)) {
            return error;
        }
        if (parse_init_record(init_text, parsed) && parsed.has_stub && parsed.stub != stub) {
            return "its init record gives the stub size " + std::to_string(parsed.stub) +
                   " but its runtime is " + std::to_string(stub) + " bytes long";
        }
        init = true;
    }

    Xxh64 sum;
    std::vector<uint8_t> buffer(256 * 1024);
    if (!hash_range(file, 0, stub, sum, buffer) ||
        !hash_range(file, runtime_start, runtime_start + record.bytes, sum, buffer)) {
        return "it cannot be read";
    }
    // Central records are read at each entry's own record offset: the same bytes `check_program`
    // reaches by walking the directory.
    for (uint64_t i = 1; i <= record.entries; ++i) {
        const zip::CentralEntry& e = dir.entries[i];
        uint8_t fixed[zip::kCentralRecordSize];
        if (!file.read_at(e.record_offset, fixed, sizeof fixed)) {
            return "it cannot be read";
        }
        hash_central(sum, fixed, e.name);
    }

    record.sealed = true;
    record.stub = stub;
    record.init = init;
    record.sum = sum.digest();
    // Same length as the unsealed text, so three patches suffice: the text, and its new CRC in the
    // local header (at stub + kLocalCrcOffset) and in the first central record (16 bytes in).
    std::string sealed = format_record(record);
    std::string crc = le32(deflate::crc32_of(sealed.data(), sealed.size()));
    patches.clear();
    patches.push_back({entry.data, sealed});
    patches.push_back({stub + zip::kLocalCrcOffset, crc});
    patches.push_back({first.record_offset + 16, crc});
    // Whatever the start-up would refuse is not sealed.
    PatchedSource sealed_file(file, patches);
    // The patched view goes through the same check as at start-up, so a seal that would not check
    // out is never returned.
    Verdict verdict = check_program(sealed_file, stub);
    if (verdict.status != Status::ok) {
        return "it would not check out once sealed: " + verdict.reason;
    }
    return {};
}

} // namespace

SealStatus seal_patches(zip::ByteSource& file, std::vector<Patch>& patches, std::string& message) {
    bool no_record;
    message = compute_seal(file, patches, no_record);
    if (message.empty()) {
        return SealStatus::sealed;
    }
    // Cleared so that a caller applying `patches` after a failure writes nothing.
    patches.clear();
    return no_record ? SealStatus::no_record : SealStatus::failed;
}

// Seals the file at `path` in place. Each patch is written in full, retrying interrupted and short
// writes, and the first write error stops the rest. When there is nothing to seal, no bytes are
// written and the status and message are returned as `seal_patches` gave them.
SealStatus seal_file(const std::string& path, std::string& message) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        message = "cannot open it: " + std::string(std::strerror(errno));
        return SealStatus::failed;
    }
    zip::FdSource source(fd);
    std::vector<Patch> patches;
    SealStatus status = seal_patches(source, patches, message);
    std::string error;
    for (const Patch& p : patches) {
        if (!error.empty()) {
            break;
        }
        const char* bytes = p.bytes.data();
        size_t left = p.bytes.size();
        off_t offset = static_cast<off_t>(p.offset);
        while (left > 0) {
            ssize_t done = pwrite(fd, bytes, left, offset);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                error = "cannot write it: " + std::string(std::strerror(errno));
                break;
            }
            bytes += done;
            left -= static_cast<size_t>(done);
            offset += done;
        }
    }
    // A failing close counts only when a seal was written.
    if (close(fd) != 0 && error.empty() && status == SealStatus::sealed) {
        error = "cannot write it: " + std::string(std::strerror(errno));
    }
    if (!error.empty()) {
        message = error;
        return SealStatus::failed;
    }
    return status;
}

// Checks a program file from its path, taking the stub size as the extent of its ELF image; a file
// that does not read as an ELF image is damaged.
Verdict check_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return damaged("it cannot be opened: " + std::string(std::strerror(errno)));
    }
    zip::FdSource source(fd);
    uint64_t stub = elf_image_size(source);
    Verdict v = stub == 0 ? damaged("it is not a program") : check_program(source, stub);
    close(fd);
    return v;
}

} // namespace quarrion::integrity
