// Tests of the ZIP record module: the exact bytes written, DOS time, and
// bounds-checked reading of damaged archives.

#include <gtest/gtest.h>

#include "test_support.h"
#include "zip_builder.h"
#include "zipformat.h"

using namespace quarrion;
using zip::get_u16;
using zip::get_u32;

namespace {

// Views a string's bytes as unsigned bytes for get_u16, get_u32 and MemorySource; the pointer
// holds only while the string lives and is not resized.
const uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

} // namespace

// The encoder writes a fixed 30-byte header followed directly by the name; each expectation checks
// one little-endian field at its byte offset, with the version needed defaulting to 20 and the
// flags to 0.
TEST(ZipRecords, LocalHeaderFieldsAtTheirOffsets) {
    zip::LocalHeader h;
    h.method = 8;
    h.dos_time = 0x1234;
    h.dos_date = 0x5678;
    h.crc32 = 0xdeadbeef;
    h.compressed_size = 10;
    h.uncompressed_size = 20;
    std::string out = zip::encode_local_header(h, "a/b.txt");
    // 30 fixed bytes plus the 7 bytes of "a/b.txt"; no extra field, so the extra length at offset
    // 28 stays 0.
    ASSERT_EQ(out.size(), 30u + 7);
    const uint8_t* b = bytes_of(out);
    EXPECT_EQ(get_u32(b), 0x04034b50u);
    EXPECT_EQ(get_u16(b + 4), 20);
    EXPECT_EQ(get_u16(b + 6), 0);
    EXPECT_EQ(get_u16(b + 8), 8);
    EXPECT_EQ(get_u16(b + 10), 0x1234);
    EXPECT_EQ(get_u16(b + 12), 0x5678);
    EXPECT_EQ(get_u32(b + 14), 0xdeadbeefu);
    EXPECT_EQ(get_u32(b + 18), 10u);
    EXPECT_EQ(get_u32(b + 22), 20u);
    EXPECT_EQ(get_u16(b + 26), 7);
    EXPECT_EQ(get_u16(b + 28), 0);
    EXPECT_EQ(out.substr(30), "a/b.txt");
}

// With only the offset set, the encoder fills in its defaults: made-by and needed both 20, no
// extra and no comment, external attributes 0x80. The offset lands at byte 42 of the 46-byte fixed
// part.
TEST(ZipRecords, CentralRecordDefaultsAreTheEditors) {
    zip::CentralRecord c;
    c.local_header_offset = 1207452;
    std::string out = zip::encode_central_record(c, "x");
    const uint8_t* b = bytes_of(out);
    EXPECT_EQ(get_u32(b), 0x02014b50u);
    EXPECT_EQ(get_u16(b + 4), 20); // version made by: 2.0, MS-DOS
    EXPECT_EQ(get_u16(b + 6), 20);
    EXPECT_EQ(get_u16(b + 30), 0); // no extra field
    EXPECT_EQ(get_u16(b + 32), 0); // no comment
    EXPECT_EQ(get_u32(b + 38), 0x80u);
    EXPECT_EQ(get_u32(b + 42), 1207452u);
    // decode_central_record takes only the fixed part, so the name "x" is not copied in; its
    // length 1 still comes back from the name-length field.
    uint8_t fixed[zip::kCentralRecordSize];
    std::copy(b, b + sizeof fixed, fixed);
    zip::CentralRecord back;
    ASSERT_TRUE(zip::decode_central_record(fixed, back));
    EXPECT_EQ(back.local_header_offset, 1207452u);
    EXPECT_EQ(back.name_length, 1);
}

// Encodes and decodes a full end record; then altering the last signature byte makes
// decode_end_record refuse the same bytes.
TEST(ZipRecords, EndRecordRoundTrip) {
    zip::EndRecord e;
    e.entries_this_disk = e.entries_total = 54;
    e.directory_size = 3000;
    e.directory_offset = 123456;
    auto bytes = zip::encode_end_record(e);
    uint8_t raw[zip::kEndRecordSize];
    std::copy(bytes.begin(), bytes.end(), raw);
    zip::EndRecord back;
    ASSERT_TRUE(zip::decode_end_record(raw, back));
    EXPECT_EQ(back.entries_total, 54);
    EXPECT_EQ(back.directory_size, 3000u);
    EXPECT_EQ(back.directory_offset, 123456u);
    // Index 3 is the fourth signature byte, so the record no longer starts with the end signature.
    raw[3] = 7; // damaged signature
    EXPECT_FALSE(zip::decode_end_record(raw, back));
}

// central_record_for copies every field a local header has, adds made-by 20, disk 0, internal
// attributes 0 and external 0x80, and takes the local header's offset from its second argument.
TEST(ZipRecords, CentralRecordForLocalHeader) {
    zip::LocalHeader h;
    h.flags = zip::kFlagUtf8Names;
    h.method = zip::kMethodDeflated;
    h.dos_time = 0x1234;
    h.dos_date = 0x5678;
    h.crc32 = 0xdeadbeef;
    h.compressed_size = 10;
    h.uncompressed_size = 20;
    zip::CentralRecord c = zip::central_record_for(h, 4242);
    EXPECT_EQ(c.version_made_by, 20);
    EXPECT_EQ(c.version_needed, 20);
    EXPECT_EQ(c.flags, zip::kFlagUtf8Names);
    EXPECT_EQ(c.method, zip::kMethodDeflated);
    EXPECT_EQ(c.dos_time, 0x1234);
    EXPECT_EQ(c.dos_date, 0x5678);
    EXPECT_EQ(c.crc32, 0xdeadbeefu);
    EXPECT_EQ(c.compressed_size, 10u);
    EXPECT_EQ(c.uncompressed_size, 20u);
    EXPECT_EQ(c.disk_start, 0);
    EXPECT_EQ(c.internal_attributes, 0);
    EXPECT_EQ(c.external_attributes, 0x80u);
    EXPECT_EQ(c.local_header_offset, 4242u);
    // The shared fields land in the central record's bytes as they stand in
    // the local header's (shifted by the two bytes of "version made by").
    std::string local = zip::encode_local_header(h, "n");
    std::string central = zip::encode_central_record(c, "n");
    // The 24 bytes run from version needed through the name length: local bytes 4..27 against
    // central bytes 6..29, both with the one-byte name "n".
    EXPECT_EQ(central.substr(6, 24), local.substr(4, 24));
}

TEST(ZipRecords, EndRecordFor) {
    // A single-disk archive: both disk numbers are 0, both entry counts take the one count given,
    // and the comment is empty.
    zip::EndRecord e = zip::end_record_for(3, 138, 5000);
    EXPECT_EQ(e.this_disk, 0);
    EXPECT_EQ(e.directory_disk, 0);
    EXPECT_EQ(e.entries_this_disk, 3);
    EXPECT_EQ(e.entries_total, 3);
    EXPECT_EQ(e.directory_size, 138u);
    EXPECT_EQ(e.directory_offset, 5000u);
    EXPECT_EQ(e.comment_length, 0);
}

// central_fields_length adds name, extra and comment lengths, 3 + 2 + 4 = 9; assign_central_fields
// cuts the string in that order, so "abc", "XY", "note" are taken and " and more" after byte 9 is
// ignored.
TEST(ZipRecords, CentralFieldsFollowTheRecord) {
    zip::CentralEntry e;
    e.record.name_length = 3;
    e.record.extra_length = 2;
    e.record.comment_length = 4;
    ASSERT_EQ(zip::central_fields_length(e.record), 9u);
    zip::assign_central_fields(e, "abcXYnote and more");
    EXPECT_EQ(e.name, "abc");
    EXPECT_EQ(e.extra, "XY");
    EXPECT_EQ(e.comment, "note");
}

// One row of the DOS-time table: Unix seconds and the packed date and time expected. Date is (year
// - 1980) << 9 | month << 5 | day; time is hour << 11 | minute << 5 | seconds / 2.
struct DosCase {
    const char* label;
    int64_t seconds;
    uint16_t date;
    uint16_t time;
};

// Lets GoogleTest print a case by its label alone.
QUARRION_PRINTS_LABEL(DosCase)

class DosTime : public ::testing::TestWithParam<DosCase> {};

// unix_to_dos_utc packs the seconds as UTC; both packed halves must match the row.
TEST_P(DosTime, PacksUtcAndBack) {
    const DosCase& c = GetParam();
    zip::DosDateTime d = zip::unix_to_dos_utc(c.seconds);
    EXPECT_EQ(d.date, c.date) << c.label;
    EXPECT_EQ(d.time, c.time) << c.label;
}

// Seconds are stored in halves, so both 10 and 11 s give 5. Time 0 (1970) clamps up to 1980-01-01
// 00:00:00, date (1 << 5) | 1 = 33; past 2107 clamps to year field 127, December 31, 23:59:58 (29
// halves). CaseName turns "odd second" into "odd_second".
INSTANTIATE_TEST_SUITE_P(Table, DosTime,
                         ::testing::Values(
                             // 2020-06-15 12:30:10 UTC
                             DosCase{"even second", 1592224210,
                                     ((2020 - 1980) << 9) | (6 << 5) | 15,
                                     (12 << 11) | (30 << 5) | 5},
                             // 2020-06-15 12:30:11 UTC: the odd second is rounded down
                             DosCase{"odd second", 1592224211, ((2020 - 1980) << 9) | (6 << 5) | 15,
                                     (12 << 11) | (30 << 5) | 5},
                             DosCase{"1980 itself", 315532800, (1 << 5) | 1, 0},
                             DosCase{"before 1980 clamps", 0, (1 << 5) | 1, 0},
                             DosCase{"after 2107 clamps", 5000000000LL, (127 << 9) | (12 << 5) | 31,
                                     (23 << 11) | (59 << 5) | 29}),
                         test::CaseName());

// The round trip is exact only because 1592224210 has an even second; an odd one would come back
// one second earlier.
TEST(DosTime, UtcRoundTrip) {
    zip::DosDateTime d = zip::unix_to_dos_utc(1592224210);
    EXPECT_EQ(zip::dos_to_unix_utc(d.date, d.time), 1592224210);
}

// decode_name keeps names that are valid UTF-8 and otherwise reads each byte as Latin-1 and writes
// it as UTF-8: 0xe9 becomes c3 a9. In the cut-short case 0xe6 becomes c3 a6 and 0x97 becomes c2
// 97.
TEST(EntryNames, Utf8KeptLatin1Converted) {
    EXPECT_EQ(zip::decode_name("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(zip::decode_name("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(zip::decode_name("\xe6\x97\xa5\xe6\x9c\xac.txt"), "\xe6\x97\xa5\xe6\x9c\xac.txt");
    EXPECT_EQ(zip::decode_name("a\xe6\x97"), "a\xc3\xa6\xc2\x97"); // cut short: not UTF-8
    EXPECT_TRUE(zip::is_ascii("plain/name.txt"));
    EXPECT_FALSE(zip::is_ascii("caf\xc3\xa9"));
    // c0 80 spells zero in two bytes, an overlong form, so is_utf8 rejects it.
    EXPECT_FALSE(zip::is_utf8("\xc0\x80")); // overlong
}

// Unix metadata: the extended-timestamp block and the mode in the external
// attributes.
TEST(UnixMetadata, TimestampBlockAsInfoZipWritesIt) {
    // The block is 9 bytes: header id 0x5455, data length 5, flag byte 1 (modification time only),
    // then the time as 32 bits.
    std::string block = zip::timestamp_extra(1234567891);
    ASSERT_EQ(block.size(), 9u);
    const uint8_t* b = bytes_of(block);
    EXPECT_EQ(get_u16(b), 0x5455);
    EXPECT_EQ(get_u16(b + 2), 5);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(get_u32(b + 5), 1234567891u);
    // 2^33 cannot be held in the 32-bit time field, so no block is written at all.
    EXPECT_EQ(zip::timestamp_extra(int64_t{1} << 33), "");
}

// One way of reading a time from an extra field: the field, a DOS date given alongside, and the
// time expected, or none.
struct TimestampCase {
    const char* label;
    std::string extra;
    uint16_t dos_date;
    std::optional<int64_t> expected;
};
// Prints each timestamp case by its label.
QUARRION_PRINTS_LABEL(TimestampCase)

class TimestampMtime : public ::testing::TestWithParam<TimestampCase> {};

// timestamp_mtime gets the whole extra field and the DOS date, and must return the expected time
// or nullopt.
TEST_P(TimestampMtime, Reads) {
    EXPECT_EQ(zip::timestamp_mtime(GetParam().extra, GetParam().dos_date), GetParam().expected);
}

// Only the year bits of a DOS date are set here; month and day stay 0.
const uint16_t kDos2009 = (2009 - 1980) << 9;
const uint16_t kDos2100 = (2100 - 1980) << 9;
const uint16_t kDos1980 = 0;

// The reader walks blocks by their lengths, so the time is found past a foreign 4-byte block. With
// flags 3 it takes the first time, 16, not the access time 32. The same 32 bits give -100 beside a
// 1980 date and 4102444800 beside a 2100 date. Flags 2, a length of 3, or a block cut to 8 of its
// 9 bytes all give no time.
INSTANTIATE_TEST_SUITE_P(
    Table, TimestampMtime,
    ::testing::Values(
        TimestampCase{"alone", zip::timestamp_extra(1234567891), kDos2009, 1234567891},
        TimestampCase{"after another block",
                      std::string("\x01\x00\x04\x00"
                                  "abcd",
                                  8) +
                          zip::timestamp_extra(77),
                      kDos1980, 77},
        TimestampCase{"local form with access time",
                      std::string("UT\x09\x00\x03\x10\x00\x00\x00\x20\x00\x00\x00", 13), kDos1980,
                      16},
        TimestampCase{"before 1970", zip::timestamp_extra(-100), kDos1980, -100},
        TimestampCase{"after 2038 by the DOS date", zip::timestamp_extra(4102444800), kDos2100,
                      4102444800},
        TimestampCase{"no modification time flag", std::string("UT\x05\x00\x02\x01\x00\x00\x00", 9),
                      kDos2009, std::nullopt},
        TimestampCase{"block too short", std::string("UT\x03\x00\x01\x01\x00", 7), kDos2009,
                      std::nullopt},
        TimestampCase{"block runs past the field", zip::timestamp_extra(5).substr(0, 8), kDos2009,
                      std::nullopt},
        TimestampCase{"none", "", kDos2009, std::nullopt}),
    test::CaseName());

// unix_mode answers only for records made by host Unix that carry a mode: made-by 0x0314 is host 3
// in the high byte and version 20 in the low byte, and the mode sits in the upper 16 bits of the
// external attributes.
TEST(UnixMetadata, ModeInTheExternalAttributes) {
    zip::CentralRecord r;
    EXPECT_EQ(zip::unix_mode(r), std::nullopt); // made by MS-DOS, attributes 0x80
    r.version_made_by = zip::unix_version_made_by(20);
    EXPECT_EQ(r.version_made_by, 0x0314);
    r.external_attributes = zip::unix_external_attributes(0100750);
    EXPECT_EQ(r.external_attributes, 0100750u << 16);
    EXPECT_EQ(zip::unix_mode(r), 0100750);
    // 040711 has the directory bit, so the attributes also get 0x10 in the low bits; the regular
    // file 0100750 above gets no low bits.
    EXPECT_EQ(zip::unix_external_attributes(040711), (040711u << 16) | 0x10);
    r.external_attributes = 0x10;
    // Attributes 0x10 leave the upper 16 bits zero, so there is no mode to return even though the
    // host is Unix.
    EXPECT_EQ(zip::unix_mode(r), std::nullopt); // host Unix, but no mode recorded
}

// An extra field goes straight after the name: its length 9 is at offset 28, and its bytes start
// at 30 + 1.
TEST(ZipRecords, LocalHeaderWithExtraField) {
    zip::LocalHeader h;
    std::string extra = zip::timestamp_extra(1);
    std::string out = zip::encode_local_header(h, "n", extra);
    ASSERT_EQ(out.size(), 30u + 1 + 9);
    EXPECT_EQ(get_u16(bytes_of(out) + 28), 9);
    EXPECT_EQ(out.substr(31), extra);
}

// Malformed archives: each case damages one field of a valid two-entry
// archive and names the status the reader must give.
struct DamageCase {
    // Each case damages a copy of the bytes, using the built archive's offsets to find a field,
    // and gives the status read_directory must return and how many entries must be kept until it
    // stops.
    const char* label;
    void (*damage)(std::string&, const test::BuiltArchive&);
    zip::ReadStatus expected;
    size_t entries_kept;
};

QUARRION_PRINTS_LABEL(DamageCase)

class ReadDirectory : public ::testing::TestWithParam<DamageCase> {};

// The archive holds "a.txt" stored (5 bytes) and "b.txt" deflated (1000 bytes); its first central
// record is 46 + 5 bytes with no extra, so the second starts at directory_offset + 51.
TEST_P(ReadDirectory, ReportsDamage) {
    const DamageCase& c = GetParam();
    test::BuiltArchive archive =
        test::build_archive({{"a.txt", "hello", false}, {"b.txt", std::string(1000, 'x'), true}});
    std::string bytes = archive.bytes;
    c.damage(bytes, archive);
    zip::MemorySource source(bytes_of(bytes), bytes.size());
    zip::Directory dir;
    EXPECT_EQ(zip::read_directory(source, dir), c.expected) << c.label;
    EXPECT_EQ(dir.entries.size(), c.entries_kept) << c.label;
}

// Cutting 5 of the end record's 22 bytes, or giving it a 4-byte comment, leaves no end record in
// the last 22 bytes, and both must give not_zip with nothing read.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadDirectory,
    ::testing::Values(
        DamageCase{"intact", [](std::string&, const test::BuiltArchive&) {}, zip::ReadStatus::ok,
                   2},
        DamageCase{"empty file", [](std::string& b, const test::BuiltArchive&) { b.clear(); },
                   zip::ReadStatus::not_zip, 0},
        DamageCase{"truncated end record",
                   [](std::string& b, const test::BuiltArchive&) { b.resize(b.size() - 5); },
                   zip::ReadStatus::not_zip, 0},
        DamageCase{"archive comment",
                   [](std::string& b, const test::BuiltArchive&) {
                       // The comment length is the end record's last two bytes; setting the low
                       // byte to 4 matches the four bytes appended next.
                       b[b.size() - 2] = 4;
                       b += "note";
                   },
                   zip::ReadStatus::not_zip, 0},
        DamageCase{"directory larger than the file",
                   [](std::string& b, const test::BuiltArchive&) {
                       // Ten bytes from the end is the directory size field (offset 12 of 22);
                       // 0x7fffffff cannot fit inside the file, so nothing is read and the status
                       // is bad_directory.
                       zip::put_u32(reinterpret_cast<uint8_t*>(&b[b.size() - 10]), 0x7fffffff);
                   },
                   zip::ReadStatus::bad_directory, 0},
        DamageCase{"second central signature",
                   [](std::string& b, const test::BuiltArchive& a) {
                       // The first byte of the second record's signature: the first record is
                       // kept, then bad_central.
                       size_t second = a.directory_offset + 46 + 5;
                       b[second] = 'X';
                   },
                   zip::ReadStatus::bad_central, 1},
        DamageCase{"more entries than records",
                   [](std::string& b, const test::BuiltArchive&) {
                       // Fourteen bytes from the end is the entries-this-disk field (offset 8);
                       // claiming 3 when 2 records exist lets both be read before the missing
                       // third gives bad_central.
                       zip::put_u16(reinterpret_cast<uint8_t*>(&b[b.size() - 14]), 3);
                   },
                   zip::ReadStatus::bad_central, 2},
        DamageCase{"name runs past the directory",
                   [](std::string& b, const test::BuiltArchive& a) {
                       // Offset 28 of the second central record is its name length; 60000 runs
                       // past the directory, so only the first entry is kept.
                       zip::put_u16(
                           reinterpret_cast<uint8_t*>(&b[a.directory_offset + 46 + 5 + 28]), 60000);
                   },
                   zip::ReadStatus::bad_central, 1}),
    test::CaseName());

// An end record alone that claims 65,535 entries: the reader makes room for
// the records the (empty) directory can hold, not for the claim.
TEST(ReadDirectory, ReservesByTheDirectoryNotTheClaim) {
    // 22 bytes in all: an empty directory at offset 0 with both counts at 0xffff. No 46-byte
    // record fits in zero bytes, so the capacity must stay 0 while the status is bad_central.
    zip::EndRecord end = zip::end_record_for(0, 0, 0);
    end.entries_this_disk = 0xffff;
    end.entries_total = 0xffff;
    auto bytes = zip::encode_end_record(end);
    zip::MemorySource source(bytes.data(), bytes.size());
    zip::Directory dir;
    EXPECT_EQ(zip::read_directory(source, dir), zip::ReadStatus::bad_central);
    EXPECT_EQ(dir.entries.capacity(), 0u);
}

// At offset 0 the data starts after the 30-byte header and the 5-byte name, at 35. Offset 1 lacks
// the signature, size - 3 leaves fewer than 30 bytes, and 2^31 lies beyond the source; each gives
// bad_local.
TEST(ReadLocalHeader, ChecksSignatureAndBounds) {
    test::BuiltArchive a = test::build_archive({{"a.txt", "hello", false}});
    zip::MemorySource source(bytes_of(a.bytes), a.bytes.size());
    zip::LocalHeader h;
    uint64_t data = 0;
    ASSERT_EQ(zip::read_local_header(source, 0, h, data), zip::ReadStatus::ok);
    EXPECT_EQ(data, 30u + 5);
    EXPECT_EQ(zip::read_local_header(source, 1, h, data), zip::ReadStatus::bad_local);
    EXPECT_EQ(zip::read_local_header(source, a.bytes.size() - 3, h, data),
              zip::ReadStatus::bad_local);
    EXPECT_EQ(zip::read_local_header(source, 1u << 31, h, data), zip::ReadStatus::bad_local);
}

// A case for prefix_length: where the directory really starts, the offset the end record gives for
// it, the first local header's offset, and the prefix expected, which can be negative.
struct PrefixCase {
    const char* label;
    uint64_t directory_start;
    uint64_t recorded_offset;
    uint64_t first_local_header;
    int64_t expected;
};
QUARRION_PRINTS_LABEL(PrefixCase)

class PrefixLength : public ::testing::TestWithParam<PrefixCase> {};

// When directory start and recorded offset agree, the prefix is the first local header's offset
// (1000); when they differ it is start minus recorded, 6000 - 5000 = 1000, or 4000 - 5000 = -1000.
TEST_P(PrefixLength, FromTheDirectoryPositions) {
    const PrefixCase& c = GetParam();
    EXPECT_EQ(zip::prefix_length(c.directory_start, c.recorded_offset, c.first_local_header),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrefixLength,
    ::testing::Values(PrefixCase{"absolute offsets", 5000, 5000, 1000, 1000},
                      PrefixCase{"absolute without entries", 0, 0, 0, 0},
                      PrefixCase{"offsets from the archive's start", 6000, 5000, 0, 1000},
                      PrefixCase{"recorded beyond the real start", 4000, 5000, 0, -1000}),
    test::CaseName());

// Where the data of an entry lies and what bounds it: the local header's
// values, or the central directory's behind flag bit 3.
struct EntryDataCase {
    // A case for read_entry_data: the flags of the local header and the offset to read at; the
    // header itself lies at 7, behind 7 filler bytes.
    const char* label;
    uint16_t flags;
    uint64_t offset; // of the local header, which lies at 7
    zip::ReadStatus expected;
    uint32_t crc32, compressed_size, uncompressed_size;
};
QUARRION_PRINTS_LABEL(EntryDataCase)

class ReadEntryData : public ::testing::TestWithParam<EntryDataCase> {};

// The local header carries CRC 1 and sizes 2 and 3, the central values are 10, 20 and 30 in the
// order CRC, compressed, uncompressed; with flag bit 3 set the central values must win.
TEST_P(ReadEntryData, TakesTheSizesThatApply) {
    const EntryDataCase& c = GetParam();
    zip::LocalHeader h;
    h.flags = c.flags;
    h.crc32 = 1;
    h.compressed_size = 2;
    h.uncompressed_size = 3;
    std::string bytes = std::string(7, 'P') + zip::encode_local_header(h, "name") + "data";
    zip::MemorySource source(bytes_of(bytes), bytes.size());
    zip::EntryData d;
    zip::DataSizes central{10, 20, 30};
    ASSERT_EQ(zip::read_entry_data(source, c.offset, central, d), c.expected);
    // Start and sizes are checked only when the header was read.
    if (c.expected != zip::ReadStatus::ok) {
        return;
    }
    // 7 filler bytes, the 30-byte header and the 4-byte name "name" put the data at 41.
    EXPECT_EQ(d.start, 7u + 30 + 4);
    EXPECT_EQ(d.header.flags, c.flags);
    EXPECT_EQ(d.sizes.crc32, c.crc32);
    EXPECT_EQ(d.sizes.compressed_size, c.compressed_size);
    EXPECT_EQ(d.sizes.uncompressed_size, c.uncompressed_size);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadEntryData,
    ::testing::Values(EntryDataCase{"local header", 0, 7, zip::ReadStatus::ok, 1, 2, 3},
                      EntryDataCase{"data descriptor", zip::kFlagDataDescriptor, 7,
                                    zip::ReadStatus::ok, 10, 20, 30},
                      EntryDataCase{"no local header there", 0, 6, zip::ReadStatus::bad_local, 0, 0,
                                    0}),
    test::CaseName());

// Three ways the prefix shows: offsets already counted from the file's start, offsets left as they
// were behind prepended bytes, and no entries.
TEST(Directory, PrefixLength) {
    // Offsets absolute behind a 1000-byte prefix: the first local header.
    test::BuiltArchive joined = test::build_archive({{"a", "1", false}}, std::string(1000, 'P'));
    zip::MemorySource s1(bytes_of(joined.bytes), joined.bytes.size());
    zip::Directory d1;
    ASSERT_EQ(zip::read_directory(s1, d1), zip::ReadStatus::ok);
    // Built with the prefix, the recorded directory offset is where the directory really is, so
    // the prefix comes from the first local header at 1000.
    EXPECT_TRUE(d1.offsets_absolute());
    EXPECT_EQ(d1.prefix_length(), 1000);

    // A plain archive with 1000 bytes put in front, offsets never adjusted.
    test::BuiltArchive plain = test::build_archive({{"a", "1", false}});
    std::string prepended = std::string(1000, 'P') + plain.bytes;
    zip::MemorySource s2(bytes_of(prepended), prepended.size());
    zip::Directory d2;
    ASSERT_EQ(zip::read_directory(s2, d2), zip::ReadStatus::ok);
    // Here the directory lies 1000 bytes past its recorded offset, and that difference is the
    // prefix.
    EXPECT_FALSE(d2.offsets_absolute());
    EXPECT_EQ(d2.prefix_length(), 1000);

    // No entries at all.
    test::BuiltArchive empty = test::build_archive({});
    zip::MemorySource s3(bytes_of(empty.bytes), empty.bytes.size());
    zip::Directory d3;
    ASSERT_EQ(zip::read_directory(s3, d3), zip::ReadStatus::ok);
    // With no entries and no prepended bytes the prefix is 0.
    EXPECT_EQ(d3.prefix_length(), 0);
}

// ---------------------------------------------------------------------------
// ZIP64.

TEST(Zip64, EndRecordsRoundTrip) {
    // The ZIP64 end record is 56 bytes; its 8-byte size at offset 4 counts the bytes after the
    // signature and itself, 56 - 12 = 44. The decoder gives version needed 45 and a locator with
    // total_disks 1 when they were not set.
    zip::Zip64End z;
    z.entries_this_disk = z.entries_total = 70000;
    z.directory_size = 0x123456789;
    z.directory_offset = 0x987654321;
    std::string bytes = zip::encode_zip64_end(z);
    ASSERT_EQ(bytes.size(), zip::kZip64EndSize);
    EXPECT_EQ(get_u32(bytes_of(bytes)), 0x06064b50u);
    EXPECT_EQ(zip::get_u64(bytes_of(bytes) + 4), 44u);
    uint8_t raw[zip::kZip64EndSize];
    std::copy(bytes.begin(), bytes.end(), raw);
    zip::Zip64End back;
    ASSERT_TRUE(zip::decode_zip64_end(raw, back));
    EXPECT_EQ(back.entries_total, 70000u);
    EXPECT_EQ(back.directory_size, 0x123456789u);
    EXPECT_EQ(back.directory_offset, 0x987654321u);
    EXPECT_EQ(back.version_needed, 45);

    zip::Zip64Locator l;
    l.end_offset = 0x100000010;
    std::string lb = zip::encode_zip64_locator(l);
    uint8_t lraw[zip::kZip64LocatorSize];
    std::copy(lb.begin(), lb.end(), lraw);
    zip::Zip64Locator lback;
    ASSERT_TRUE(zip::decode_zip64_locator(lraw, lback));
    EXPECT_EQ(lback.end_offset, 0x100000010u);
    EXPECT_EQ(lback.total_disks, 1u);
}

struct TailCase {
    const char* label;
    uint64_t entries, size, offset;
    bool zip64;
    uint16_t count_field;
    uint32_t size_field, offset_field;
};
QUARRION_PRINTS_LABEL(TailCase)

class DirectoryTail : public ::testing::TestWithParam<TailCase> {};

// encode_directory_tail writes the 22-byte end record alone while every value fits, and otherwise
// puts a 56-byte ZIP64 end record and a 20-byte locator before it, 98 bytes in all.
TEST_P(DirectoryTail, Zip64ExactlyWhenAValueDoesNotFit) {
    const TailCase& c = GetParam();
    std::string tail = zip::encode_directory_tail(c.entries, c.size, c.offset);
    ASSERT_EQ(tail.size(), c.zip64 ? 98u : 22u);
    // The classic end record is always the last 22 bytes: entries this disk at 8, directory size
    // at 12, offset at 16.
    const uint8_t* end = bytes_of(tail) + tail.size() - 22;
    EXPECT_EQ(get_u16(end + 8), c.count_field);
    EXPECT_EQ(get_u32(end + 12), c.size_field);
    EXPECT_EQ(get_u32(end + 16), c.offset_field);
    if (c.zip64) {
        const uint8_t* z = bytes_of(tail);
        // The ZIP64 end record opens the tail: total entries at 32, size at 40, offset at 48. The
        // locator follows at 56, and its end-record offset at 8 is offset + size because the end
        // record follows the directory directly.
        EXPECT_EQ(zip::get_u64(z + 32), c.entries);
        EXPECT_EQ(zip::get_u64(z + 40), c.size);
        EXPECT_EQ(zip::get_u64(z + 48), c.offset);
        EXPECT_EQ(zip::get_u64(z + 56 + 8), c.offset + c.size); // the locator
    }
}

// Over 65535 entries the count saturates at 0xffff while size and offset stay; an offset of
// 0xffffffff already needs ZIP64, so 0xfffffffe is the largest that fits.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectoryTail,
    ::testing::Values(TailCase{"small", 3, 150, 1000, false, 3, 150, 1000},
                      TailCase{"65535 entries", 65535, 5000000, 1000, false, 65535, 5000000, 1000},
                      TailCase{"65536 entries", 65536, 5000000, 1000, true, 0xffff, 5000000, 1000},
                      TailCase{"offset of all ones", 1, 46, 0xffffffff, true, 1, 46, 0xffffffff},
                      TailCase{"offset past 4 GiB", 1, 46, 0x100000000, true, 1, 46, 0xffffffff},
                      TailCase{"largest offset that fits", 1, 46, 0xfffffffe, false, 1, 46,
                               0xfffffffe}),
    test::CaseName());

// encode_central_record64 matches the plain encoder while all values fit. With an offset of 2^32
// it sets version needed to 45, keeps both sizes in their fields, writes all ones for the offset,
// and puts a ZIP64 block holding only the offset before the given extra.
TEST(Zip64, CentralRecordGetsABlockOnlyWhenNeeded) {
    zip::CentralRecord r;
    std::string plain = zip::encode_central_record64(r, "n", "", "", 10, 5, 100);
    r.uncompressed_size = 10;
    r.compressed_size = 5;
    r.local_header_offset = 100;
    EXPECT_EQ(plain, zip::encode_central_record(r, "n"));

    std::string ut = zip::timestamp_extra(1);
    std::string big = zip::encode_central_record64(r, "n", ut, "", 10, 5, 0x100000000);
    const uint8_t* b = bytes_of(big);
    EXPECT_EQ(get_u16(b + 6), 45);  // version needed
    EXPECT_EQ(get_u32(b + 20), 5u); // sizes stay
    EXPECT_EQ(get_u32(b + 24), 10u);
    EXPECT_EQ(get_u32(b + 42), 0xffffffffu); // the offset is in the block
    // The extra field starts after the 46 fixed bytes and the one-byte name, and its length is at
    // offset 30.
    std::string extra = big.substr(46 + 1, get_u16(b + 30));
    EXPECT_EQ(extra, zip::zip64_extra(std::nullopt, std::nullopt, 0x100000000) + ut);

    // Moved back below 4 GiB: the block goes again.
    zip::CentralRecord again;
    uint8_t fixed[zip::kCentralRecordSize];
    std::copy(b, b + sizeof fixed, fixed);
    ASSERT_TRUE(zip::decode_central_record(fixed, again));
    // Version needed is set back to 20 by hand, and the extra handed in still holds the ZIP64
    // block; with offset 100 the block must go, leaving the record equal to a plain one with the
    // timestamp block.
    again.version_needed = 20;
    std::string back = zip::encode_central_record64(again, "n", extra, "", 10, 5, 100);
    EXPECT_EQ(back, zip::encode_central_record(r, "n", ut));
}

// A case for resolve_zip64: the 32-bit size, compressed size and offset, the extra field, whether
// resolving succeeds, and the full values expected.
struct ResolveCase {
    const char* label;
    uint32_t size, csize, offset;
    std::string extra;
    bool ok;
    uint64_t full_size, full_csize, full_offset;
};
QUARRION_PRINTS_LABEL(ResolveCase)

class ResolveZip64 : public ::testing::TestWithParam<ResolveCase> {};

// Fields that are all ones take their values, in order, from the ZIP64 block, which holds only
// those values; the other fields pass through.
TEST_P(ResolveZip64, TakesTheFieldsThatAreAllOnes) {
    const ResolveCase& c = GetParam();
    zip::Sizes64 full;
    ASSERT_EQ(zip::resolve_zip64(c.extra, c.size, c.csize, c.offset, true, full), c.ok);
    if (c.ok) {
        EXPECT_EQ(full.size, c.full_size);
        EXPECT_EQ(full.compressed_size, c.full_csize);
        EXPECT_EQ(full.local_header_offset, c.full_offset);
    }
}

const uint32_t kOnes = 0xffffffff;

// Nothing all ones needs no block. The block is found past a timestamp block. An all-ones field
// with no block, or a block too short for the fields that need it, two here against one value,
// makes resolving fail.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveZip64,
    ::testing::Values(ResolveCase{"nothing to resolve", 1, 2, 3, "", true, 1, 2, 3},
                      ResolveCase{"all three", kOnes, kOnes, kOnes,
                                  zip::zip64_extra(1ull << 33, 1ull << 32, 1ull << 34), true,
                                  1ull << 33, 1ull << 32, 1ull << 34},
                      ResolveCase{"offset only", 1, 2, kOnes,
                                  zip::zip64_extra(std::nullopt, std::nullopt, 1ull << 35), true, 1,
                                  2, 1ull << 35},
                      ResolveCase{"behind another block", kOnes, 2, 3,
                                  zip::timestamp_extra(9) +
                                      zip::zip64_extra(1ull << 40, std::nullopt, std::nullopt),
                                  true, 1ull << 40, 2, 3},
                      ResolveCase{"block missing", kOnes, 2, 3, zip::timestamp_extra(9), false, 0,
                                  0, 0},
                      ResolveCase{"block too short", kOnes, kOnes, 3,
                                  zip::zip64_extra(5, std::nullopt, std::nullopt), false, 0, 0, 0}),
    test::CaseName());

// without_zip64 drops every ZIP64 block wherever it lies and keeps other blocks in order; an empty
// field stays empty.
TEST(Zip64, WithoutZip64KeepsTheOtherBlocks) {
    std::string ut = zip::timestamp_extra(7);
    std::string block = zip::zip64_extra(1, 2, 3);
    EXPECT_EQ(zip::without_zip64(block + ut + block), ut);
    EXPECT_EQ(zip::without_zip64(ut), ut);
    EXPECT_EQ(zip::without_zip64(""), "");
}

// Which ZIP64 records the archive gets although nothing needs them, and how many filler bytes
// precede it.
struct Zip64ArchiveCase {
    const char* label;
    test::Zip64Use use;
    size_t prefix;
};
QUARRION_PRINTS_LABEL(Zip64ArchiveCase)

class ReadZip64Archive : public ::testing::TestWithParam<Zip64ArchiveCase> {};

// The 100000-byte entry is deflated; the reader must find the directory whether through the
// classic or the ZIP64 end record, and resolve sizes and offsets from any ZIP64 blocks, so the
// values equal those of a plain archive.
TEST_P(ReadZip64Archive, FindsTheDirectoryAndTheFullValues) {
    const Zip64ArchiveCase& c = GetParam();
    std::string big(100000, 'z');
    test::BuiltArchive a = test::build_archive({{"a.txt", "hello", false}, {"b.txt", big, true}},
                                               std::string(c.prefix, 'P'), c.use);
    zip::MemorySource source(bytes_of(a.bytes), a.bytes.size());
    zip::Directory d;
    ASSERT_EQ(zip::read_directory(source, d), zip::ReadStatus::ok);
    EXPECT_EQ(d.zip64, c.use.end);
    EXPECT_EQ(d.directory_start, a.directory_offset);
    // The builder counts offsets from the start of the prefix, so they are absolute and the prefix
    // comes from the first local header.
    EXPECT_TRUE(d.offsets_absolute());
    EXPECT_EQ(d.prefix_length(), static_cast<int64_t>(c.prefix));
    ASSERT_EQ(d.entries.size(), 2u);
    EXPECT_EQ(d.entries[1].size, big.size());
    EXPECT_EQ(d.entries[1].local_header_offset, a.local_offsets[1]);
    zip::EntryData data;
    zip::DataSizes central{d.entries[1].record.crc32, d.entries[1].compressed_size,
                           d.entries[1].size};
    ASSERT_EQ(zip::read_entry_data(source, d.entries[1].local_header_offset, central, data),
              zip::ReadStatus::ok);
    EXPECT_EQ(data.start, a.data_offsets[1]);
    EXPECT_EQ(data.sizes.uncompressed_size, big.size());
    EXPECT_EQ(data.sizes.compressed_size, d.entries[1].compressed_size);
    // With ZIP64 local headers the 32-bit sizes are all ones, so the sizes checked above came from
    // the local block, and data.zip64 records that.
    EXPECT_EQ(data.zip64, c.use.local);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadZip64Archive,
    ::testing::Values(Zip64ArchiveCase{"plain", {}, 0},
                      Zip64ArchiveCase{"ZIP64 end record", {true, false, false}, 0},
                      Zip64ArchiveCase{"ZIP64 end behind a stub", {true, false, false}, 777},
                      Zip64ArchiveCase{"ZIP64 local headers", {false, true, false}, 0},
                      Zip64ArchiveCase{"ZIP64 everywhere", {true, true, true}, 300}),
    test::CaseName());

TEST(Zip64, EndRecordMovedBehindAPrefix) {
    // A plain ZIP64 archive with bytes put in front: the locator's offset
    // is off by the prefix, the records are where they always are.
    test::BuiltArchive plain = test::build_archive({{"a", "1", false}}, {}, {true, false, false});
    // The locator still points 4000 bytes short of where the ZIP64 end record now lies.
    std::string prepended = std::string(4000, 'P') + plain.bytes;
    zip::MemorySource source(bytes_of(prepended), prepended.size());
    zip::Directory d;
    ASSERT_EQ(zip::read_directory(source, d), zip::ReadStatus::ok);
    EXPECT_TRUE(d.zip64);
    EXPECT_FALSE(d.offsets_absolute());
    EXPECT_EQ(d.prefix_length(), 4000);
}

// Six bytes from the end is the directory offset (offset 16); all ones there asks for a ZIP64 end
// record that this archive does not have, so the status is bad_directory.
TEST(Zip64, SaturatedEndRecordWithoutZip64IsBad) {
    test::BuiltArchive a = test::build_archive({{"a", "1", false}});
    zip::put_u32(reinterpret_cast<uint8_t*>(&a.bytes[a.bytes.size() - 6]), 0xffffffff);
    zip::MemorySource source(bytes_of(a.bytes), a.bytes.size());
    zip::Directory d;
    EXPECT_EQ(zip::read_directory(source, d), zip::ReadStatus::bad_directory);
}

TEST(Zip64, HugeClaimedCountReadsOnlyWhatIsThere) {
    test::BuiltArchive a = test::build_archive({{"a", "1", false}}, {}, {true, false, false});
    // The ZIP64 end record claims 2^60 entries on this disk.
    size_t z = a.bytes.size() - 22 - 20 - 56;
    zip::put_u64(reinterpret_cast<uint8_t*>(&a.bytes[z + 24]), 1ull << 60);
    zip::MemorySource source(bytes_of(a.bytes), a.bytes.size());
    zip::Directory d;
    // Only the one real record is read before reading fails.
    EXPECT_EQ(zip::read_directory(source, d), zip::ReadStatus::bad_central);
    EXPECT_EQ(d.entries.size(), 1u);
}

// 300 records, each 46 fixed bytes plus a name of its index and 20000 letters, make a directory of
// about 6 MB.
TEST(CentralRecords, ReadInPiecesBeyondTheWindow) {
    // A directory of several MiB (long names) is read through the window
    // in pieces; every record arrives, in order.
    std::vector<test::BuiltEntry> entries;
    for (int i = 0; i < 300; ++i) {
        entries.emplace_back(std::to_string(i) + std::string(20000, 'n'), "x", false);
    }
    test::BuiltArchive a = test::build_archive(entries);
    zip::MemorySource source(bytes_of(a.bytes), a.bytes.size());
    zip::DirectoryPlace place;
    // read_directory_place finds where the directory lies; read_central_records then calls back
    // once per record.
    ASSERT_EQ(zip::read_directory_place(source, place), zip::ReadStatus::ok);
    int n = 0;
    ASSERT_EQ(zip::read_central_records(source, place,
                                        [&](zip::CentralEntry& e) {
                                            // Cutting the last 20000 letters leaves the index, so
                                            // each record must arrive in the order it was written.
                                            EXPECT_EQ(e.name.substr(0, e.name.size() - 20000),
                                                      std::to_string(n));
                                            ++n;
                                            // Returns true for every record; the count checked
                                            // afterwards must reach all 300.
                                            return true;
                                        }),
              zip::ReadStatus::ok);
    EXPECT_EQ(n, 300);
}
