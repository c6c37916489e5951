// Tests of the integrity record: the XXH64 sum, the record's and the init
// record's text, the ELF length rule, and sealing and checking small
// programs built in memory, byte by byte.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "integrity.h"
#include "zip_builder.h"

using namespace quarrion;
namespace integ = quarrion::integrity;

namespace {

// Feeds the whole string to one hasher in a single update; the piecewise test compares its own
// sums against this one.
uint64_t xxh64(const std::string& data, uint64_t seed = 0) {
    integ::Xxh64 h(seed);
    h.update(data.data(), data.size());
    return h.digest();
}

// A 64-bit ELF header whose section-header table (2 entries of 64 bytes)
// ends exactly at `size`, padded with a pattern.
std::string fake_stub(size_t size) {
    // The filler never leaves a long run of zero bytes, so any header field not set below holds a
    // non-zero value.
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>(i * 7 + 3);
    }
    auto* b = reinterpret_cast<uint8_t*>(s.data());
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
    std::copy(std::begin(ident), std::end(ident), b);
    // Two 64-byte section headers end exactly at `size`: for 4096 the table starts at 3968 and
    // 3968 + 2 * 64 = 4096.
    uint64_t shoff = size - 128;
    for (int i = 0; i < 8; ++i) {
        // The program-header offset field (0x20) is zeroed in the same loop that writes the
        // section-header offset (0x28) little-endian.
        b[0x20 + i] = 0; // no program headers
        b[0x28 + i] = static_cast<uint8_t>(shoff >> (8 * i));
    }
    // In the ELF64 header layout these set the header size, the program-header entry size, the
    // program-header count (0), the section-header entry size (64) and the section-header count
    // (2).
    zip::put_u16(b + 0x34, 64);
    zip::put_u16(b + 0x36, 56);
    zip::put_u16(b + 0x38, 0);
    zip::put_u16(b + 0x3a, 64);
    zip::put_u16(b + 0x3c, 2);
    return s;
}

// `bytes` is the program that gets sealed or damaged. `archive` keeps the offsets from building
// it, and sealing patches bytes in place without moving them, so those offsets stay valid. `stub`
// is the length of the fake runtime in front of the archive.
struct Program {
    std::string bytes;
    uint64_t stub = 0;
    test::BuiltArchive archive;
};

// The entries at indices 1 to 3 of `entries()`: "tcl/", "tcl/init.tcl" and "quarrionCmds.tcl".
constexpr size_t kRuntimeEntries = 3;

// Fixed order: record at 0, runtime entries at 1 to 3, application script at 4, and the init
// record at 5 when `with_init` is set.
std::vector<test::BuiltEntry> entries(const integ::Record& record, bool with_init,
                                      uint64_t init_stub) {
    std::vector<test::BuiltEntry> e;
    e.emplace_back(std::string(integ::kRecordName), integ::format_record(record), false);
    e.emplace_back("tcl/", "", false);
    e.emplace_back("tcl/init.tcl", "# init\nset x 1\n");
    e.emplace_back("quarrionCmds.tcl", "namespace eval ::quarrion {}\n");
    e.emplace_back("/app/main.tcl", "puts hello\n");
    // The init record has three lines: script path, revision and the stub size it claims.
    // `init_stub` lets a test make that size disagree with the real runtime.
    if (with_init) {
        e.emplace_back("_quarrion_init.txt",
                       "/app/main.tcl\nquarrion 5.2\n" + std::to_string(init_stub) + "\n");
    }
    return e;
}

// A program: a fake runtime of `stub` bytes, then an archive that begins with
// an unsealed record naming three runtime entries, an application script
// and (optionally) an init record.
Program make_program(size_t stub = 4096, bool with_init = true, int64_t init_stub = -1) {
    Program p;
    p.stub = stub;
    // A negative `init_stub` names the real stub size; any other value is written as given.
    uint64_t named = init_stub < 0 ? stub : static_cast<uint64_t>(init_stub);
    integ::Record record;
    // The first build only measures offsets. The record's text is always kRecordSize long, so the
    // second build lays every entry out at the same places.
    test::BuiltArchive first =
        test::build_archive(entries(record, with_init, named), fake_stub(stub));
    record.entries = kRuntimeEntries;
    // The record's byte count runs from the first runtime entry's local header to the application
    // script's local header, so it covers runtime entries 1 to 3 with their headers.
    record.bytes = first.local_offsets[1 + kRuntimeEntries] - first.local_offsets[1];
    // Rebuilt with the filled-in but still unsealed record; `stub` stays the runtime's length.
    p.archive = test::build_archive(entries(record, with_init, named), fake_stub(stub));
    p.bytes = p.archive.bytes;
    return p;
}

// seal_patches reads the whole source and collects every patch before any is written. Only then
// are the patches copied over `bytes` at their offsets, with the same lengths, so the program
// keeps its size.
integ::SealStatus seal(std::string& bytes, std::string* message = nullptr) {
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::vector<integ::Patch> patches;
    std::string m;
    integ::SealStatus status = integ::seal_patches(source, patches, m);
    for (const integ::Patch& patch : patches) {
        bytes.replace(patch.offset, patch.bytes.size(), patch.bytes);
    }
    if (message) {
        *message = m;
    }
    return status;
}

// `stub` is the runtime length the caller claims. check_program weighs it against the archive it
// finds behind it.
integ::Verdict check(const std::string& bytes, uint64_t stub) {
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return integ::check_program(source, stub);
}

} // namespace

TEST(Xxh64, KnownSums) {
    struct Case {
        std::string data;
        uint64_t seed;
        uint64_t sum;
    };
    // 768 bytes running 0 to 255 three times, so one input spans many 32-byte stripes.
    std::string ramp;
    for (int i = 0; i < 768; ++i) {
        ramp += static_cast<char>(i & 0xff);
    }
    // Fixed expected sums. The empty input checks the zero-length path, and the last case shows
    // that the seed changes the result for the same data.
    const Case cases[] = {
        {"", 0, 0xef46db3751d8e999ULL},
        {"a", 0, 0xd24ec4f1a98c6e5bULL},
        {"abc", 0, 0x44bc2cf5ad770999ULL},
        {"0123456789abcdefghijklmnopqrstuvwxyz", 0, 0x69196c1b3af0bff9ULL},
        {ramp, 0, 0x8e03c838c596036fULL},
        {"abc", 1, 0xbea9ca8199328908ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xxh64(c.data, c.seed), c.sum) << c.data.size() << " bytes";
    }
}

TEST(Xxh64, PiecesGiveTheSumOfTheWhole) {
    std::string data;
    for (int i = 0; i < 5000; ++i) {
        data += static_cast<char>(i * 31 + 7);
    }
    // The sizes fall on both sides of the 32-byte stripe and of odd boundaries. With 4999 the data
    // arrives as one large update and then a single byte.
    for (size_t piece : {1u, 3u, 7u, 31u, 32u, 33u, 100u, 4999u}) {
        integ::Xxh64 h;
        // The last piece can be shorter than `piece` (5000 is not a multiple of most sizes), so
        // substr is cut at the end of the data.
        for (size_t at = 0; at < data.size(); at += piece) {
            std::string part = data.substr(at, piece);
            h.update(part.data(), part.size());
        }
        EXPECT_EQ(h.digest(), xxh64(data)) << "pieces of " << piece;
    }
}

TEST(IntegrityRecord, FormatsAndParsesBothForms) {
    integ::Record unsealed;
    unsealed.entries = 315;
    unsealed.bytes = 849136;
    std::string text = integ::format_record(unsealed);
    ASSERT_EQ(text.size(), integ::kRecordSize);
    // 21 bytes of version line, 12 of entries line and the first 8 of the bytes line; the rest is
    // padding up to kRecordSize.
    EXPECT_EQ(text.substr(0, 41), "quarrion-integrity 1\nentries 315\nbytes 84");
    EXPECT_EQ(text.back(), '\n');
    integ::Record back;
    ASSERT_TRUE(integ::parse_record(text, back));
    EXPECT_EQ(back.entries, 315u);
    EXPECT_EQ(back.bytes, 849136u);
    EXPECT_FALSE(back.sealed);

    integ::Record sealed = unsealed;
    sealed.sealed = true;
    sealed.stub = 3360680;
    sealed.init = true;
    sealed.sum = 0x0123456789abcdefULL;
    text = integ::format_record(sealed);
    ASSERT_EQ(text.size(), integ::kRecordSize);
    // A sealed record adds stub, init and an xxh64 line of 16 lowercase hex digits, and the text
    // still fits in kRecordSize.
    EXPECT_NE(text.find("\nstub 3360680\ninit 1\nxxh64 0123456789abcdef\n"), std::string::npos);
    ASSERT_TRUE(integ::parse_record(text, back));
    EXPECT_TRUE(back.sealed);
    EXPECT_EQ(back.stub, 3360680u);
    EXPECT_TRUE(back.init);
    EXPECT_EQ(back.sum, 0x0123456789abcdefULL);
}

TEST(IntegrityRecord, RejectsMalformedTexts) {
    // Pads with spaces to kRecordSize - 1 and ends with a line feed, so each bad text below fails
    // on its content, not on its size.
    auto padded = [](std::string lines) {
        lines.resize(integ::kRecordSize - 1, ' ');
        return lines + "\n";
    };
    const std::string good = "quarrion-integrity 1\nentries 2\nbytes 10\n";
    integ::Record r;
    // An unknown key with a value is skipped when the required lines are present.
    EXPECT_TRUE(integ::parse_record(padded(good + "future 7\n"), r)) << "unknown keys are skipped";
    // Unmarked cases: a sum of only 4 digits, an uppercase sum, a sealed record with no stub line,
    // an init value other than 0 or 1, a line with no value, and a non-ASCII byte inside a number.
    const char* bad[] = {
        "quarrion-integrity 2\nentries 2\nbytes 10\n",                   // another version
        "entries 2\nbytes 10\n",                                         // no version line
        "quarrion-integrity 1\nentries 2\n",                             // no bytes
        "quarrion-integrity 1\nentries 2\nentries 3\nbytes 10\n",        // repeated
        "quarrion-integrity 1\nentries -2\nbytes 10\n",                  // not a number
        "quarrion-integrity 1\nentries 99999999999999999999\nbytes 1\n", // too large
        "quarrion-integrity 1\nentries 2\nbytes 10\nxxh64 0123\nstub 1\ninit 0\n",
        "quarrion-integrity 1\nentries 2\nbytes 10\nxxh64 0123456789ABCDEF\nstub 1\ninit 0\n",
        "quarrion-integrity 1\nentries 2\nbytes 10\nxxh64 0123456789abcdef\ninit 0\n",
        "quarrion-integrity 1\nentries 2\nbytes 10\nxxh64 0123456789abcdef\nstub 1\ninit 2\n",
        "quarrion-integrity 1\nentries 2\nbytes 10\nnokey\n",
        "quarrion-integrity 1\nentries 2\nbytes 1\xe9\n",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(integ::parse_record(padded(text), r)) << text;
    }
    // The unpadded good text is rejected only because its length is not kRecordSize.
    EXPECT_FALSE(integ::parse_record(good, r)) << "not the record's size";
    std::string no_end = padded(good);
    // The size is right, but the last byte is a space instead of a line feed.
    no_end.back() = ' ';
    EXPECT_FALSE(integ::parse_record(no_end, r)) << "no final line feed";
}

TEST(InitRecord, LinesByTheStartUpRules) {
    struct Case {
        std::string text;
        bool parsed;
        std::string script;
        bool scrambled;
        std::string revision;
        bool has_stub;
        uint64_t stub;
    };
    // Traces: a leading space sets `scrambled` and is dropped. A "C:" prefix and CRLF endings are
    // stripped, and spaces around the stub are trimmed. A bare name gains a leading slash.
    // Trailing spaces after the script are trimmed. A stub of 0 or "12x" leaves `has_stub` false
    // while the record still parses. One line with no line feed is enough, and only empty text
    // fails.
    const Case cases[] = {
        {"/app/main.tcl\nquarrion 5.2\n3360680\n", true, "/app/main.tcl", false, "quarrion 5.2",
         true, 3360680},
        {" /app/main.tcl\nquarrion 5.2\n12\n", true, "/app/main.tcl", true, "quarrion 5.2", true,
         12},
        {"C:/app/main.tcl\r\nquarrion 5.2\r\n 12 \r\n", true, "/app/main.tcl", false,
         "quarrion 5.2", true, 12},
        {"unpack.tcl\n", true, "/unpack.tcl", false, "", false, 0},
        {"/a b/d\xc3\xa9.tcl   \nq 1\n0\n", true, "/a b/d\xc3\xa9.tcl", false, "q 1", false, 0},
        {"/m.tcl\nq 1\n12x\n", true, "/m.tcl", false, "q 1", false, 0},
        {"/m.tcl", true, "/m.tcl", false, "", false, 0},
        {"", false, "", false, "", false, 0},
    };
    for (const Case& c : cases) {
        integ::InitRecord r;
        ASSERT_EQ(integ::parse_init_record(c.text, r), c.parsed) << c.text;
        if (!c.parsed) {
            continue;
        }
        EXPECT_EQ(r.script, c.script) << c.text;
        EXPECT_EQ(r.scrambled, c.scrambled) << c.text;
        EXPECT_EQ(r.revision, c.revision) << c.text;
        EXPECT_EQ(r.has_stub, c.has_stub) << c.text;
        EXPECT_EQ(r.stub, c.stub) << c.text;
    }
}

TEST(ElfImage, LengthFromTheHeaders) {
    std::string stub = fake_stub(5000);
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(stub.data()), stub.size());
    // The length comes from the section-header table's end: 3872 + 2 * 64 = 5000.
    EXPECT_EQ(integ::elf_image_size(source), 5000u);
    std::string text = "#!/bin/sh\necho not a program, but long enough to be read as one\n";
    zip::MemorySource other(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Text without the ELF ident gives 0, even though it is long enough to hold a header.
    EXPECT_EQ(integ::elf_image_size(other), 0u);
}

// The program headers count as far as they can be read: a file cut inside
// the table ends where the headers before the cut say, whatever their
// stride.
TEST(ElfImage, ProgramHeadersReadAsFarAsTheyGo) {
    // 56 is the standard ELF64 program-header size; 64 checks that the reader steps by the
    // header's stated entry size.
    for (uint16_t stride : {56, 64}) {
        std::string bytes(8000, '\0');
        auto* b = reinterpret_cast<uint8_t*>(bytes.data());
        const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
        std::copy(std::begin(ident), std::end(ident), b);
        // The section-header offset and count stay zero from the buffer, so only program headers
        // give the length.
        b[0x20] = 64; // program headers at 64, no section headers
        zip::put_u16(b + 0x34, 64);
        zip::put_u16(b + 0x36, stride);
        zip::put_u16(b + 0x38, 3);
        // Each row is {file offset, file size}, written at 8 and 0x20 of each header. The ends are
        // 1000, 4000 and 6000, and the largest end is the image length.
        const uint64_t segments[3][2] = {{0, 1000}, {1000, 3000}, {4000, 2000}};
        for (int i = 0; i < 3; ++i) {
            uint8_t* ph = b + 64 + i * stride;
            ph[0] = 1; // PT_LOAD
            for (int k = 0; k < 8; ++k) {
                ph[8 + k] = static_cast<uint8_t>(segments[i][0] >> (8 * k));
                ph[0x20 + k] = static_cast<uint8_t>(segments[i][1] >> (8 * k));
            }
        }
        zip::MemorySource whole(b, bytes.size());
        EXPECT_EQ(integ::elf_image_size(whole), 6000u) << stride;
        // Cut inside the third header: the first two count.
        zip::MemorySource cut(b, 64 + 2 * stride + 20);
        // The source ends 20 bytes into the third header, so only the first two are read and the
        // largest end is 1000 + 3000 = 4000.
        EXPECT_EQ(integ::elf_image_size(cut), 4000u) << stride;
    }
}

TEST(ElfImage, TheBuiltRuntimeEndsWhereItsHeadersSay) {
    // Reads the runtime built alongside the tests. Its whole file length must equal what its
    // headers give, so nothing follows the image in it.
    std::string path = std::string(QUARRION_BINARY_DIR) + "/bin/quarrion-runtime";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::ostringstream all;
    all << in.rdbuf();
    std::string bytes = all.str();
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(integ::elf_image_size(source), bytes.size());
}

TEST(Seal, SealedProgramChecksOut) {
    Program p = make_program();
    // The record is still unsealed, so it is read as an older, unchecked program rather than as
    // damage.
    EXPECT_EQ(check(p.bytes, p.stub).status, integ::Status::unchecked);
    std::string message;
    ASSERT_EQ(seal(p.bytes, &message), integ::SealStatus::sealed) << message;
    integ::Verdict v = check(p.bytes, p.stub);
    EXPECT_EQ(v.status, integ::Status::ok) << v.reason;
    EXPECT_TRUE(v.init);
    // Sealing again gives the same bytes.
    std::string again = p.bytes;
    // Resealing an already sealed program makes patches that write the same bytes.
    ASSERT_EQ(seal(again), integ::SealStatus::sealed);
    EXPECT_EQ(again, p.bytes);

    // Without an init record the seal still holds, and the verdict reports no init.
    Program shell = make_program(4096, false);
    ASSERT_EQ(seal(shell.bytes), integ::SealStatus::sealed);
    v = check(shell.bytes, shell.stub);
    EXPECT_EQ(v.status, integ::Status::ok);
    EXPECT_FALSE(v.init);
}

TEST(Seal, WhatCannotBeSealed) {
    std::string message;
    // The init record claims a 4000-byte stub while the runtime is 4096 bytes, so sealing fails
    // with the message checked next.
    Program wrong = make_program(4096, true, 4000);
    EXPECT_EQ(seal(wrong.bytes, &message), integ::SealStatus::failed);
    EXPECT_EQ(message,
              "its init record gives the stub size 4000 but its runtime is 4096 bytes "
              "long");

    test::BuiltArchive older =
        test::build_archive({{"tcl/init.tcl", "set x 1\n"}}, fake_stub(4096));
    // An archive with no record entry can't be sealed, and checking it gives unchecked, not
    // damaged.
    EXPECT_EQ(seal(older.bytes, &message), integ::SealStatus::no_record);
    EXPECT_EQ(check(older.bytes, 4096).status, integ::Status::unchecked);

    // A record naming more runtime bytes than there are.
    integ::Record record;
    // One entry of 5 bytes does not match the runtime entry actually present, so sealing fails.
    record.entries = 1;
    record.bytes = 5;
    test::BuiltArchive lying =
        test::build_archive({{std::string(integ::kRecordName), integ::format_record(record), false},
                             {"tcl/init.tcl", "set x 1\n"}},
                            fake_stub(4096));
    EXPECT_EQ(seal(lying.bytes, &message), integ::SealStatus::failed);
    EXPECT_EQ(message, "its runtime entries are not the ones its integrity record names");

    Program bare = make_program();
    // Only the runtime is left, so no archive follows it.
    EXPECT_EQ(check(bare.bytes.substr(0, bare.stub), bare.stub).status, integ::Status::no_archive);
    // One byte short of the length its headers give, the runtime itself counts as damaged.
    EXPECT_EQ(check(bare.bytes.substr(0, bare.stub - 1), bare.stub).status, integ::Status::damaged);
}

// Every byte the record covers, flipped, is damage; a flipped byte of an
// entry added after the runtime entries (or of its directory record) is not.
TEST(Seal, EveryCoveredByteFlippedIsDamage) {
    Program p = make_program(512);
    ASSERT_EQ(seal(p.bytes), integ::SealStatus::sealed);
    const test::BuiltArchive& a = p.archive;
    uint64_t size = p.bytes.size();
    // Start of the record's text: the record entry is entry 0, and its local header begins at
    // p.stub.
    uint64_t record_data = a.data_offsets[0];
    // The application script's local header, where the covered runtime entries end.
    uint64_t runtime_end = a.local_offsets[1 + kRuntimeEntries];
    uint64_t directory = a.directory_offset;
    // The directory records: 46 bytes and a name each, in entry order.
    std::vector<uint64_t> records;
    // Each central record is 46 fixed bytes plus name, extra and comment lengths (read from 28, 30
    // and 32), up to the end record.
    for (uint64_t at = directory; at < size - zip::kEndRecordSize;) {
        records.push_back(at);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p.bytes.data()) + at;
        at += 46 + zip::get_u16(b + 28) + zip::get_u16(b + 30) + zip::get_u16(b + 32);
    }
    // Record, three runtime entries, script and init record.
    ASSERT_EQ(records.size(), 6u);

    std::set<uint64_t> covered;
    // Every byte of the runtime is covered.
    for (uint64_t i = 0; i < p.stub; ++i) {
        covered.insert(i);
    }
    // The record entry's local header: method, CRC-32, sizes, extra length;
    // its text.  (A local header that is not the record's, by its signature
    // or name, makes an older program, checked below.)
    for (uint64_t i : {8, 9, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 29}) {
        // In the ZIP local header: method at 8, CRC-32 at 14, the two sizes at 18 and 22, extra
        // length at 28.
        covered.insert(p.stub + i);
    }
    // The record's text and the runtime entries' local headers and data.
    for (uint64_t i = record_data; i < runtime_end; ++i) {
        covered.insert(i);
    }
    // Directory records 0 to 3: signature, method, CRC-32, sizes, name
    // length, offset, name; the flags of the runtime entries; the lengths
    // that lead to the next record.
    for (size_t r = 0; r <= kRuntimeEntries; ++r) {
        // Central record fields: signature at 0, method at 10, CRC at 16, sizes at 20 and 24, name
        // length at 28, local offset at 42.
        uint64_t at = records[r];
        std::vector<int> fields = {0,  1,  2,  3,  10, 11, 16, 17, 18, 19, 20, 21,
                                   22, 23, 24, 25, 26, 27, 28, 29, 42, 43, 44, 45};
        // The flags at 8 are covered only for the runtime entries, not for the record's own
        // central record.
        if (r > 0) {
            fields.insert(fields.end(), {8, 9});
        }
        // Extra and comment lengths decide where the next central record starts. They are covered
        // up to record 2, since record 3's lengths lead to the uncovered script record.
        if (r < kRuntimeEntries) {
            fields.insert(fields.end(), {30, 31, 32, 33});
        }
        for (int f : fields) {
            covered.insert(at + f);
        }
        // Each covered record's name and any extra or comment, up to the next record.
        for (uint64_t i = at + 46; i < records[r + 1]; ++i) {
            covered.insert(i);
        }
    }
    // The whole end-of-directory record is covered.
    for (uint64_t i = size - zip::kEndRecordSize; i < size; ++i) {
        covered.insert(i);
    }
    // A changed signature or name length makes the entry no longer read as the record, so the
    // program reads as older.
    for (uint64_t i : {0, 1, 2, 3, 26, 27}) {
        std::string older = p.bytes;
        older[p.stub + i] = static_cast<char>(older[p.stub + i] ^ 0x10);
        EXPECT_EQ(check(older, p.stub).status, integ::Status::unchecked) << "byte " << i;
    }
    // The record entry's name and extra bytes: changing them likewise makes it not the record.
    for (uint64_t i = p.stub + 30; i < record_data; ++i) {
        std::string older = p.bytes;
        older[i] = static_cast<char>(older[i] ^ 0x10);
        EXPECT_EQ(check(older, p.stub).status, integ::Status::unchecked) << "byte " << i;
    }

    // Flipping bit 0x10 of any covered byte, one byte at a time, must give damaged.
    for (uint64_t i : covered) {
        std::string damaged = p.bytes;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
        EXPECT_EQ(check(damaged, p.stub).status, integ::Status::damaged) << "byte " << i;
    }
    // The application's entry and the init record, their directory records.
    for (uint64_t i = runtime_end; i < directory; ++i) {
        // The script and init record's local headers and data are outside the sum, so the verdict
        // stays ok.
        std::string changed = p.bytes;
        changed[i] = static_cast<char>(changed[i] ^ 0x10);
        EXPECT_EQ(check(changed, p.stub).status, integ::Status::ok) << "byte " << i;
    }
    // Changes in the last two central records may change the verdict, but never to damaged.
    for (uint64_t i = records[4]; i < size - zip::kEndRecordSize; ++i) {
        std::string changed = p.bytes;
        changed[i] = static_cast<char>(changed[i] ^ 0x10);
        EXPECT_NE(check(changed, p.stub).status, integ::Status::damaged) << "byte " << i;
    }
}

// Entries added after sealing (a rebuilt directory, a replaced init record)
// leave the record holding.
TEST(Seal, LaterEntriesLeaveTheRecordHolding) {
    Program p = make_program();
    ASSERT_EQ(seal(p.bytes), integ::SealStatus::sealed);
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size());
    zip::Directory dir;
    ASSERT_EQ(zip::read_directory(source, dir), zip::ReadStatus::ok);
    // Keep the entries up to the application's script, then add two more.
    std::string bytes = p.bytes.substr(0, p.archive.local_offsets[5]);
    // Cuts the bytes at the old init record's local header (entry 5), keeping entries 0 to 4
    // exactly as sealed.
    std::string directory;
    for (size_t i = 0; i < 5; ++i) {
        // The first five central records are re-encoded from the sealed directory, so covered
        // fields keep their values.
        directory += zip::encode_central_record(dir.entries[i].record, dir.entries[i].name);
    }
    for (std::string name : {"/app/more.tcl", "_quarrion_init.txt"}) {
        // The new init record names the new script and the real 4096-byte stub.
        std::string data =
            name == "_quarrion_init.txt" ? "/app/more.tcl\nquarrion 5.2\n4096\n" : "puts more\n";
        zip::LocalHeader h;
        h.crc32 = deflate::crc32_of(data.data(), data.size());
        h.compressed_size = h.uncompressed_size = static_cast<uint32_t>(data.size());
        directory += zip::encode_central_record(
            zip::central_record_for(h, static_cast<uint32_t>(bytes.size())), name);
        // Each central record takes its local offset from bytes.size() before that entry's header
        // and data are appended.
        bytes += zip::encode_local_header(h, name) + data;
    }
    // Seven entries, and the directory starts where the entry data ends, which is bytes.size()
    // before the directory is appended.
    auto tail = zip::encode_end_record(zip::end_record_for(7, directory.size(), bytes.size()));
    bytes += directory;
    bytes.append(tail.begin(), tail.end());
    integ::Verdict v = check(bytes, p.stub);
    EXPECT_EQ(v.status, integ::Status::ok) << v.reason;
}

// A runtime whose headers give another length than where its archive's
// record lies (a damaged section-header offset) is damaged, not older.
TEST(Seal, RuntimeHeadersThatMissTheArchive) {
    Program p = make_program();
    ASSERT_EQ(seal(p.bytes), integ::SealStatus::sealed);
    // Below, above and far below the real length, the record isn't found where the runtime ends,
    // so the verdict names the mismatch.
    for (uint64_t stub : {p.stub - 100, p.stub + 100, uint64_t(64)}) {
        integ::Verdict v = check(p.bytes, stub);
        EXPECT_EQ(v.status, integ::Status::damaged) << stub;
        EXPECT_EQ(v.reason, "its runtime's headers do not match its archive") << stub;
    }
}

// A record entry whose sizes are in a ZIP64 extra block (as Info-ZIP's
// zip -fz writes them) reads as the same record.
TEST(Seal, RecordWithZip64Sizes) {
    integ::Record record;
    // A ZIP64 extra block: header id 1, 16 data bytes, then the uncompressed and compressed sizes
    // as 8-byte values; their high halves stay zero.
    std::string zip64(20, '\0');
    auto* z = reinterpret_cast<uint8_t*>(zip64.data());
    zip::put_u16(z, 1);
    zip::put_u16(z + 2, 16);
    zip::put_u32(z + 4, integ::kRecordSize);
    zip::put_u32(z + 12, integ::kRecordSize);
    // Both builds put the same extra on the record entry, so offsets from the first build hold for
    // the second.
    auto build = [&](const integ::Record& r) {
        std::vector<test::BuiltEntry> e = entries(r, true, 4096);
        e[0].extra = zip64;
        return test::build_archive(e, fake_stub(4096));
    };
    test::BuiltArchive first = build(record);
    record.entries = kRuntimeEntries;
    record.bytes = first.local_offsets[1 + kRuntimeEntries] - first.local_offsets[1];
    test::BuiltArchive a = build(record);
    std::string bytes = a.bytes;
    // Local header sizes at 18 and central record 0's sizes at 20 become all ones, so readers must
    // take the sizes from the ZIP64 block. The directory starts with the record's central record.
    for (size_t at : {size_t(a.local_offsets[0]) + 18, size_t(a.directory_offset) + 20}) {
        bytes.replace(at, 8, std::string(8, '\xff'));
    }
    // Before sealing, the record read through ZIP64 sizes is still unsealed.
    EXPECT_EQ(check(bytes, 4096).status, integ::Status::unchecked);
    std::string message;
    ASSERT_EQ(seal(bytes, &message), integ::SealStatus::sealed) << message;
    integ::Verdict v = check(bytes, 4096);
    EXPECT_EQ(v.status, integ::Status::ok) << v.reason;
}

// An init record whose directory record gives its offset in a ZIP64 block
// (as in an archive whose last entries lie beyond 4 GiB) is read there.
TEST(Seal, InitRecordAtZip64Offset) {
    // Builds with a ZIP64 block on the init record that holds only an 8-byte local offset. The
    // block's size doesn't depend on `offset`, so every build lays out alike.
    auto build = [](uint64_t offset) {
        std::string zip64(12, '\0');
        auto* z = reinterpret_cast<uint8_t*>(zip64.data());
        zip::put_u16(z, 1);
        zip::put_u16(z + 2, 8);
        for (int i = 0; i < 8; ++i) {
            z[4 + i] = static_cast<uint8_t>(offset >> (8 * i));
        }
        integ::Record record;
        std::vector<test::BuiltEntry> e = entries(record, true, 4096);
        e.back().extra = zip64;
        test::BuiltArchive first = test::build_archive(e, fake_stub(4096));
        record.entries = kRuntimeEntries;
        record.bytes = first.local_offsets[1 + kRuntimeEntries] - first.local_offsets[1];
        // Only entry 0 is replaced with the filled-in record, which keeps the ZIP64 extra on the
        // last entry.
        e[0] = entries(record, true, 4096)[0];
        return test::build_archive(e, fake_stub(4096));
    };
    // build(0) measures where the init record's local header lies, and the second build stores
    // that true offset in the block.
    test::BuiltArchive a = build(build(0).local_offsets.back());
    std::string bytes = a.bytes;
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    zip::Directory dir;
    ASSERT_EQ(zip::read_directory(source, dir), zip::ReadStatus::ok);
    // The init record's 4-byte central offset at 42 is set to all ones, so it can only be found
    // through the ZIP64 value.
    bytes.replace(dir.entries.back().record_offset + 42, 4, std::string(4, '\xff'));
    std::string message;
    ASSERT_EQ(seal(bytes, &message), integ::SealStatus::sealed) << message;
    integ::Verdict v = check(bytes, 4096);
    EXPECT_EQ(v.status, integ::Status::ok) << v.reason;
    EXPECT_TRUE(v.init);
}
