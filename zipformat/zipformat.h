// zipformat.h -- the ZIP records this system reads and writes.
//
// One description of the three records (local file header, central-directory
// record, end-of-central-directory record) serves the archive file system, the
// archive editor and the build-time tools.  Nothing here depends on Tcl.
//
// Layout rules the rest of the system relies on:
//   * the end record is the last 22 bytes of the file (no archive comment);
//   * the central directory lies directly before it -- or, in a ZIP64
//     archive, before the ZIP64 end record and its locator, which lie
//     directly before it -- so its real start is (the position of the
//     record after it - directory size), whatever offset is recorded;
//   * offsets inside a wrapped executable count from the first byte of the
//     whole file, in the ZIP64 records as elsewhere.
//
// ZIP64: a count, size or offset that does not fit its 16- or 32-bit field
// is written as all ones there and given in full in a ZIP64 record (the
// ZIP64 end record and locator for the counts and the directory's size and
// offset; the ZIP64 extra-field block of an entry's headers for its sizes
// and local-header offset).  Readers take the full values from there.
//
// All multi-byte fields are little-endian and are decoded with the helpers
// below, never by casting structures over the bytes.

#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrion::zip {

inline constexpr uint32_t kLocalSignature = 0x04034b50;          // "PK\3\4"
inline constexpr uint32_t kCentralSignature = 0x02014b50;        // "PK\1\2"
inline constexpr uint32_t kEndSignature = 0x06054b50;            // "PK\5\6"
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50; // "PK\7\8", optional
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;   // "PK\6\7"
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;       // "PK\6\6"
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralRecordSize = 46;
inline constexpr size_t kEndRecordSize = 22;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kZip64EndSize = 56;       // without extensible data
inline constexpr size_t kMaxEntries = 0xffff;     // that the end record's counts hold
inline constexpr uint64_t kMaxField = 0xffffffff; // all ones: the value is in a ZIP64 record
inline constexpr uint16_t kVersionZip64 = 45;     // 4.5: ZIP64
inline constexpr uint16_t kExtraZip64 = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8Names = 0x0800;
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kVersionDefault = 20;     // 2.0: deflate, directories
inline constexpr uint16_t kExtraTimestamp = 0x5455; // Info-ZIP extended timestamp ("UT")
inline constexpr uint8_t kHostUnix = 3;             // high byte of "version made by"
inline constexpr uint8_t kHostNtfs = 10;

// ---------------------------------------------------------------------------
// Little-endian field access.  The caller guarantees the bytes are there.

inline uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get_u64(const uint8_t* p) {
    return static_cast<uint64_t>(get_u32(p)) | (static_cast<uint64_t>(get_u32(p + 4)) << 32);
}
inline void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put_u64(uint8_t* p, uint64_t v) {
    put_u32(p, static_cast<uint32_t>(v));
    put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---------------------------------------------------------------------------
// Records.  Field names follow PKWARE's APPNOTE; offsets are given for the
// fields other modules patch in place.

struct LocalHeader {
    uint16_t version_needed = 20;
    uint16_t flags = 0;
    uint16_t method = kMethodStored;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc32 = 0;             // offset 14
    uint32_t compressed_size = 0;   // offset 18
    uint32_t uncompressed_size = 0; // offset 22
    uint16_t name_length = 0;       // offset 26
    uint16_t extra_length = 0;      // offset 28
};
inline constexpr size_t kLocalCrcOffset = 14;

struct CentralRecord {
    uint16_t version_made_by = 20;
    uint16_t version_needed = 20;
    uint16_t flags = 0;
    uint16_t method = kMethodStored;
    uint16_t dos_time = 0;          // offset 12
    uint16_t dos_date = 0;          // offset 14
    uint32_t crc32 = 0;             // offset 16
    uint32_t compressed_size = 0;   // offset 20
    uint32_t uncompressed_size = 0; // offset 24
    uint16_t name_length = 0;       // offset 28
    uint16_t extra_length = 0;      // offset 30
    uint16_t comment_length = 0;    // offset 32
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0x80;
    uint32_t local_header_offset = 0; // offset 42
};
inline constexpr size_t kCentralOffsetField = 42;

struct EndRecord {
    uint16_t this_disk = 0;
    uint16_t directory_disk = 0;
    uint16_t entries_this_disk = 0; // offset 8
    uint16_t entries_total = 0;     // offset 10
    uint32_t directory_size = 0;    // offset 12
    uint32_t directory_offset = 0;  // offset 16
    uint16_t comment_length = 0;    // offset 20
};

// Decoding: each returns false when the signature does not match; the caller
// supplies exactly the fixed-size part of the record.
bool decode_local_header(const uint8_t (&bytes)[kLocalHeaderSize], LocalHeader& out);
bool decode_central_record(const uint8_t (&bytes)[kCentralRecordSize], CentralRecord& out);
bool decode_end_record(const uint8_t (&bytes)[kEndRecordSize], EndRecord& out);

// Encoding: the fixed-size part followed by the variable fields given.  The
// length fields are taken from the strings, not from the record.
std::string encode_local_header(LocalHeader header, std::string_view name,
                                std::string_view extra = {});
std::string encode_central_record(CentralRecord record, std::string_view name,
                                  std::string_view extra = {}, std::string_view comment = {});
std::array<uint8_t, kEndRecordSize> encode_end_record(const EndRecord& end);

// The central record of the entry whose local header is `local`, written at
// `local_header_offset`: version needed, flags, method, time, CRC-32 and
// sizes are the local header's; the other fields keep CentralRecord's
// defaults (made by version 2.0, external attributes 0x80).
CentralRecord central_record_for(const LocalHeader& local, uint32_t local_header_offset);

// The end record after a directory of `entries` records, `directory_size`
// bytes long, that starts at `directory_offset` (one disk, no comment).  A
// value that does not fit its field is written as all ones (the ZIP64 end
// record holds it).
EndRecord end_record_for(uint64_t entries, uint64_t directory_size, uint64_t directory_offset);

// ---------------------------------------------------------------------------
// ZIP64 records.

struct Zip64End {
    uint16_t version_made_by = kVersionZip64;
    uint16_t version_needed = kVersionZip64;
    uint32_t this_disk = 0;
    uint32_t directory_disk = 0;
    uint64_t entries_this_disk = 0;
    uint64_t entries_total = 0;
    uint64_t directory_size = 0;
    uint64_t directory_offset = 0;
    uint64_t record_size = kZip64EndSize - 12; // bytes after the size field
};

struct Zip64Locator {
    uint32_t end_disk = 0;
    uint64_t end_offset = 0; // position of the ZIP64 end record
    uint32_t total_disks = 1;
};

bool decode_zip64_end(const uint8_t (&bytes)[kZip64EndSize], Zip64End& out);
bool decode_zip64_locator(const uint8_t (&bytes)[kZip64LocatorSize], Zip64Locator& out);
std::string encode_zip64_end(const Zip64End& end);
std::string encode_zip64_locator(const Zip64Locator& locator);

// True when a directory of these dimensions needs the ZIP64 end record:
// more than 65,535 entries, or a size or offset of 0xffffffff or more.
bool needs_zip64_end(uint64_t entries, uint64_t directory_size, uint64_t directory_offset);

// What follows a directory of `entries` records, `directory_size` bytes
// long, that starts at `directory_offset`: the end record, after the ZIP64
// end record and locator when the values need them.
std::string encode_directory_tail(uint64_t entries, uint64_t directory_size,
                                  uint64_t directory_offset);

// The ZIP64 extra-field block holding the values given, in the order the
// format fixes (uncompressed size, compressed size, local-header offset).
std::string zip64_extra(std::optional<uint64_t> size, std::optional<uint64_t> compressed_size,
                        std::optional<uint64_t> local_header_offset);

// `extra` without its ZIP64 blocks.
std::string without_zip64(std::string_view extra);

// Full values of the 32-bit fields of a header: each field that is all ones
// is read from the ZIP64 block of `extra`.  False when a value needed is
// not there.
struct Sizes64 {
    uint64_t size = 0;
    uint64_t compressed_size = 0;
    uint64_t local_header_offset = 0;
};
bool resolve_zip64(std::string_view extra, uint32_t size, uint32_t compressed_size,
                   uint32_t local_header_offset, bool with_offset, Sizes64& out);

// The central record, with its name, extra field and comment, of an entry
// of these full sizes whose local header lies at `local_header_offset`:
// values that do not fit their fields go into a ZIP64 block at the front
// of the extra field (whose own ZIP64 block, if any, it replaces), and the
// version needed becomes at least 4.5.  Without such values the record is
// exactly encode_central_record's.
std::string encode_central_record64(CentralRecord record, std::string_view name,
                                    std::string_view extra, std::string_view comment, uint64_t size,
                                    uint64_t compressed_size, uint64_t local_header_offset);

// ---------------------------------------------------------------------------
// Entry names.  A name is stored as bytes: pure ASCII as it stands, any
// other as UTF-8 with the general-purpose flag bit 11 set.  Reading, a name
// with bit 11 is UTF-8; one without it is taken as UTF-8 when its bytes are
// valid UTF-8 and as ISO 8859-1 otherwise (the form older writers, this
// system's own among them, gave such names).

// True when every byte is below 0x80.
bool is_ascii(std::string_view bytes);
// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);
// The name as UTF-8 text, by the rule above (a name whose bit 11 is set is
// valid UTF-8 unless it is damaged, and then reads as ISO 8859-1 too).
std::string decode_name(std::string_view bytes);

// "Version made by" for an entry without Unix metadata whose name is
// UTF-8: host NTFS, whose names readers take as they stand (Info-ZIP unzip
// converts the names of MS-DOS entries from the OEM code page, bit 11 or
// not); its attributes are the same MS-DOS ones.
inline uint16_t utf8_version_made_by(uint16_t version_needed) {
    return static_cast<uint16_t>((kHostNtfs << 8) | (version_needed & 0xff));
}

// ---------------------------------------------------------------------------
// Extra fields and Unix metadata.  An extra field is a run of blocks, each a
// 16-bit tag, a 16-bit length and that many bytes.

// The data of the first block tagged `tag`, or none.  A block that runs past
// the end of `extra` ends the search.
std::optional<std::string_view> find_extra(std::string_view extra, uint16_t tag);

// The extended-timestamp block Info-ZIP zip writes into both headers when
// only the modification time is recorded (flags 1, the time as a 32-bit
// count of seconds); empty when `mtime` does not fit 32 bits.
std::string timestamp_extra(int64_t mtime);

// The modification time of an extended-timestamp block in `extra`, or none.
// The 32-bit value is signed, except that a negative one whose DOS date
// (`dos_date`, the entry's) lies in 2038 or later is read as unsigned.
std::optional<int64_t> timestamp_mtime(std::string_view extra, uint16_t dos_date);

// "Version made by" for an entry of host Unix that needs `version_needed`.
inline uint16_t unix_version_made_by(uint16_t version_needed) {
    return static_cast<uint16_t>((kHostUnix << 8) | (version_needed & 0xff));
}
// External attributes that record a Unix mode: the mode in the high 16
// bits, and the MS-DOS directory bit for a directory.
uint32_t unix_external_attributes(uint32_t mode);
// The Unix mode a central record holds (host Unix and a mode other than
// 0 in the high bits of the external attributes), or none.
std::optional<uint16_t> unix_mode(const CentralRecord& record);

// ---------------------------------------------------------------------------
// MS-DOS date and time.  The date is the high half of the 32-bit value the
// archive file system handles, the time the low half.

struct DosDateTime {
    uint16_t date = 0;
    uint16_t time = 0;
};

// Seconds since the epoch for a DOS date and time read as local time, with
// daylight saving decided by the C library.
int64_t dos_to_unix_local(uint16_t date, uint16_t time);
// The same fields read as UTC.
int64_t dos_to_unix_utc(uint16_t date, uint16_t time);
// UTC calendar time packed into DOS fields; the second is rounded down to an
// even value.  Times before 1980 are clamped to 1980-01-01 00:00:00 and times
// after 2107 to the last representable second.
DosDateTime unix_to_dos_utc(int64_t seconds);

// ---------------------------------------------------------------------------
// Reading.  A source delivers bytes at absolute positions; every read asks for
// exactly the bytes about to be decoded.

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Total length in bytes, or -1 when it cannot be determined.
    virtual int64_t size() = 0;
    // Reads exactly n bytes at offset into buffer; false when fewer are there
    // or the read fails.
    virtual bool read_at(uint64_t offset, void* buffer, size_t n) = 0;
};

// A source over bytes held in memory (tests, fuzzing).
class MemorySource final : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int64_t size() override { return static_cast<int64_t>(size_); }
    bool read_at(uint64_t offset, void* buffer, size_t n) override;

  private:
    const uint8_t* data_;
    size_t size_;
};

// A source over an open file descriptor, read with pread(2).  The descriptor
// stays owned by the caller.
class FdSource final : public ByteSource {
  public:
    explicit FdSource(int fd) : fd_(fd) {}
    int64_t size() override;
    bool read_at(uint64_t offset, void* buffer, size_t n) override;

  private:
    int fd_;
};

enum class ReadStatus {
    ok,
    not_zip,       // the last 22 bytes are not an end record (or the file is shorter)
    bad_directory, // the directory does not fit in the file
    bad_central,   // a directory record lacks its signature or runs past the directory
    bad_local,     // no local header signature where the directory points
    io_error,      // the source could not be read
};

// Short English text for a status, for messages that have no fixed wording.
const char* describe(ReadStatus status);

struct CentralEntry {
    CentralRecord record;
    std::string name;
    std::string extra;
    std::string comment;
    uint64_t record_offset = 0; // position of this record in the file
    // The record's sizes and local-header offset in full (from its ZIP64
    // block where the fields are all ones).
    uint64_t size = 0;
    uint64_t compressed_size = 0;
    uint64_t local_header_offset = 0;
};

// Bytes of name, extra field and comment that follow a central record's
// fixed part, by the lengths the record gives.
size_t central_fields_length(const CentralRecord& record);
// Sets entry.name, entry.extra and entry.comment from `fields`, which holds
// central_fields_length(entry.record) bytes, and the full sizes and offset;
// false when a ZIP64 value the record needs is missing.
bool assign_central_fields(CentralEntry& entry, const char* fields);

// Length of the data in front of an archive whose directory really starts at
// `directory_start` while its records give `recorded_offset`.  When the
// two agree, offsets are absolute and the prefix is the first entry's
// local-header offset `first_local_header` (0 without entries); otherwise
// it is their difference, negative for a damaged archive whose recorded
// offset lies beyond the real start.
int64_t prefix_length(uint64_t directory_start, uint64_t recorded_offset,
                      uint64_t first_local_header);
// directory_start - recorded_offset, held within the range of int64_t.
int64_t directory_shift(uint64_t directory_start, uint64_t recorded_offset);

// Where an archive's directory is, from the records at its end.
struct DirectoryPlace {
    EndRecord end;
    uint64_t end_offset = 0;       // position of the end record
    bool zip64 = false;            // a ZIP64 end record gives the values below
    uint64_t zip64_end_offset = 0; // its real position
    uint64_t entry_count = 0;      // records on this disk
    uint64_t directory_size = 0;
    uint64_t recorded_offset = 0; // the directory's offset as recorded
    uint64_t directory_start = 0; // its real start

    bool offsets_absolute() const { return directory_start == recorded_offset; }
};

struct Directory : DirectoryPlace {
    std::vector<CentralEntry> entries;

    // Length of the data in front of the archive (see prefix_length above).
    int64_t prefix_length() const;
};

// Reads the end record (only the last 22 bytes of the source).
ReadStatus read_end_record(ByteSource& source, EndRecord& end, uint64_t& end_offset);

// Reads the end record and, when a ZIP64 locator lies before it, the ZIP64
// end record, and places the directory.  not_zip without an end record;
// bad_directory when the directory (or the ZIP64 end record that the end
// record needs) is not inside the file.
ReadStatus read_directory_place(ByteSource& source, DirectoryPlace& out);

// Reads the central directory record by record in pieces (so that memory
// stays bounded by the largest record, whatever the directory's size) and
// hands each to `each`, which returns false to stop.  Records are read in
// order up to the count of entries on this disk; a bad record ends the
// reading with bad_central after the records before it.  Every name, extra
// field and comment is checked to lie inside the directory.
ReadStatus read_central_records(ByteSource& source, const DirectoryPlace& place,
                                const std::function<bool(CentralEntry&)>& each);

// Both, keeping the records in `out` (on a bad record the entries read
// before it are kept and bad_central is returned).
ReadStatus read_directory(ByteSource& source, Directory& out);

// Reads the local header at `offset`.  On success `data_start` is the
// position of the entry's first data byte (after name and extra field), which
// is checked to lie inside the source.
ReadStatus read_local_header(ByteSource& source, uint64_t offset, LocalHeader& header,
                             uint64_t& data_start);

// The CRC-32 and sizes of an entry's data.
struct DataSizes {
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
};

// An entry's data as its local header places it.
struct EntryData {
    LocalHeader header;
    uint64_t start = 0; // position of the first data byte
    // The local header's CRC-32 and sizes (in full, from its ZIP64 block
    // where the fields are all ones), or the central directory's when the
    // local header defers them to a data descriptor (flag bit 3) or lacks
    // the ZIP64 block its fields call for.
    DataSizes sizes;
    // The local header has a ZIP64 block: a data descriptor after the data
    // then holds 8-byte sizes.
    bool zip64 = false;
};

// Reads the local header at `offset` as read_local_header does and places
// the entry's data; `central` holds the CRC-32 and full sizes of the entry's
// central record.  The data itself is not checked to lie inside the source.
ReadStatus read_entry_data(ByteSource& source, uint64_t offset, const DataSizes& central,
                           EntryData& out);

} // namespace quarrion::zip
