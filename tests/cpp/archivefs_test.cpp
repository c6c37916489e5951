// Tests of the archive file system's Tcl-free core: path canonicalisation,
// the mount table with its shadow chains, and reading/seeking entries.

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "entry_reader.h"
#include "mount_table.h"
#include "test_support.h"
#include "zip_builder.h"

using namespace quarrion;
using namespace quarrion::archivefs;

namespace {

// One row of the canonical_path table: label names the case, input is the raw path, and expected
// is the exact string canonical_path must return.
struct PathCase {
    const char* label;
    const char* input;
    const char* expected;
};
QUARRION_PRINTS_LABEL(PathCase)

class CanonicalPath : public ::testing::TestWithParam<PathCase> {};

// Each row below is checked on its own. "." and doubled slashes vanish, and ".." drops the
// previous component but stops at the root, so "/../../x" gives "/x". A trailing slash survives,
// and a path without a leading slash stays relative.
TEST_P(CanonicalPath, Resolves) {
    EXPECT_EQ(canonical_path(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CanonicalPath,
    ::testing::Values(PathCase{"plain", "/tcl/init.tcl", "/tcl/init.tcl"},
                      PathCase{"doubled slashes", "//tcl//init.tcl", "/tcl/init.tcl"},
                      PathCase{"dot inside", "/tcl/./init.tcl", "/tcl/init.tcl"},
                      PathCase{"trailing slash kept", "/tcl/", "/tcl/"},
                      PathCase{"dot dot", "/a/b/../c", "/a/c"},
                      PathCase{"dot dot at the end", "/a/b/..", "/a"},
                      PathCase{"dot dot above the root", "/../../x", "/x"},
                      PathCase{"root", "/", "/"}, PathCase{"root with dots", "/./.", "/"},
                      PathCase{"relative stays relative", "zvfs/tcl", "zvfs/tcl"}),
    test::CaseName());

// In each case here the result has one slash between mount point and name. With "/" as the mount
// point, only one leading slash remains whether or not the name brings its own. A trailing slash
// on the name, as for a directory entry, is kept.
TEST(JoinEntryPath, MountPointAndName) {
    EXPECT_EQ(join_entry_path("/zvfs", "tcl/init.tcl"), "/zvfs/tcl/init.tcl");
    EXPECT_EQ(join_entry_path("/", "tcl/init.tcl"), "/tcl/init.tcl");
    EXPECT_EQ(join_entry_path("/", "/usr/local/Baylock/lib/common.tcl"),
              "/usr/local/Baylock/lib/common.tcl");
    EXPECT_EQ(join_entry_path("/zvfs", "tcl/"), "/zvfs/tcl/");
    // ".." inside a name cannot climb out of the mount point.
    EXPECT_EQ(join_entry_path("/mnt", "../../etc/passwd"), "/mnt/etc/passwd");
    // A relative mount point gives relative paths, which no lookup matches.
    EXPECT_EQ(join_entry_path("rel", "a.txt"), "rel/a.txt");
}

// A relative path is joined to the given working directory and then canonicalised: "a/./b" under
// "/work" gives "/work/a/b". An absolute path ignores the directory and is only canonicalised.
TEST(AbsolutePath, JoinsRelativeToCwd) {
    EXPECT_EQ(absolute_path("a/./b", "/work"), "/work/a/b");
    EXPECT_EQ(absolute_path("/x/../y", "/work"), "/y");
}

// Mounting from memory.
struct MemoryArchive {
    // Owns the archive bytes. source() hands MemorySource a pointer to them and their size, so a
    // source must not outlive its MemoryArchive. A source taken after an edit to bytes, as in the
    // changed-bytes test, reads the edited archive.
    explicit MemoryArchive(std::string b) : bytes(std::move(b)) {}
    zip::MemorySource source() const {
        return zip::MemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::string bytes;
};

TEST(StoredPath, ComparesWithoutReadingPastItsEnd) {
    // The stored text sits at the very end of its block, so a comparison
    // that read past its NUL would be caught by the address sanitizer.
    std::unique_ptr<char[]> block(new char[5]);
    std::memcpy(block.get(), "/a/b", 5);
    // StoredPath reads the NUL-terminated text where it lies; size() counts up to the NUL, giving
    // 4 here.
    StoredPath p(block.get());
    EXPECT_EQ(p.size(), 4u);
    EXPECT_EQ(p.back(), 'b');
    EXPECT_EQ(std::string(p), "/a/b");
    // Only the exact "/a/b" may compare equal. "/a/bc" is longer, "/a/" is shorter and "" is
    // empty. The six-byte view matches up to the stored NUL and then carries "x", so a comparison
    // that stopped at the NUL would wrongly call it equal.
    for (std::string_view other :
         {std::string_view("/a/b"), std::string_view("/a/bc"), std::string_view("/a/"),
          std::string_view(""), std::string_view("/a/b\0x", 6), std::string_view("/a/c")}) {
        EXPECT_EQ(p == other, other == "/a/b") << other;
    }
}

TEST(MountTable, ShadowingAndUnmount) {
    MountTable table;
    MemoryArchive first(test::build_archive({{"same.txt", "first"}, {"only1.txt", "1"}}).bytes);
    MemoryArchive second(test::build_archive({{"same.txt", "second"}}).bytes);
    auto s1 = first.source();
    auto s2 = second.source();
    // Both archives mount at "/m", and the later one shadows the earlier for "same.txt".
    // Unmounting it uncovers the earlier entry rather than losing the name, and a second unmount
    // of the same archive path returns false.
    ASSERT_EQ(table.mount(s1, "/a.zip", "/m").status, MountStatus::ok);
    ASSERT_EQ(table.mount(s2, "/b.zip", "/m").status, MountStatus::ok);
    EXPECT_EQ(table.lookup("/m/same.txt")->archive_path(), "/b.zip");
    EXPECT_TRUE(table.unmount("/b.zip"));
    EXPECT_EQ(table.lookup("/m/same.txt")->archive_path(), "/a.zip");
    EXPECT_FALSE(table.unmount("/b.zip"));
    EXPECT_TRUE(table.unmount("/a.zip"));
    EXPECT_EQ(table.lookup("/m/same.txt"), nullptr);
    EXPECT_EQ(table.size(), 0u);
}

TEST(MountTable, AlreadyMountedKeepsTheEarlierMount) {
    MountTable table;
    MemoryArchive a(test::build_archive({{"x", "1"}}).bytes);
    auto s = a.source();
    ASSERT_EQ(table.mount(s, "/a.zip", "/zvfs").status, MountStatus::ok);
    // Mounting an archive path that is already mounted is refused with already_mounted and reports
    // where it is mounted. Only the first mount remains, so nothing appears under "/".
    MountResult again = table.mount(s, "/a.zip", "/");
    EXPECT_EQ(again.status, MountStatus::already_mounted);
    EXPECT_EQ(again.earlier_mount_point, "/zvfs");
    EXPECT_NE(table.lookup("/zvfs/x"), nullptr);
    EXPECT_EQ(table.lookup("/x"), nullptr);
}

// What a mounted table shows of a path: missing, or size, offset and mtime.
std::string shown(const MountTable& table, std::string_view path) {
    // Formats a found entry as "size offset mtime archive". An entry holding "12345" starts with
    // "5 ", which the tests below check with substr(0, 2).
    EntryPtr e = table.lookup(path);
    if (!e) {
        return "missing";
    }
    return std::to_string(e->size) + " " + std::to_string(e->local_header_offset) + " " +
           std::to_string(e->mtime()) + " " + e->archive_path();
}

// Unmounting the only archive empties the index at once; with another one
// mounted beside it, only its own entries go.  Either way the table finds
// exactly what is still mounted, and mounts again.
TEST(MountTable, UnmountAloneAndBesideAnother) {
    MemoryArchive a(test::build_archive({{"x", "1"}, {"d/y", "2"}}).bytes);
    MemoryArchive b(test::build_archive({{"z", "3"}}).bytes);
    // With beside false there is one archive, so size falls to 0 after the unmount. With beside
    // true, "/b.zip" at "/n" keeps its one entry "z". Remounting "/a.zip" at "/" adds its two
    // entries x and d/y, giving 2 or 3.
    for (bool beside : {false, true}) {
        MountTable table;
        auto sa = a.source();
        auto sb = b.source();
        ASSERT_EQ(table.mount(sa, "/a.zip", "/m").status, MountStatus::ok);
        if (beside) {
            ASSERT_EQ(table.mount(sb, "/b.zip", "/n").status, MountStatus::ok);
        }
        EXPECT_TRUE(table.unmount("/a.zip"));
        EXPECT_EQ(table.lookup("/m/x"), nullptr);
        EXPECT_EQ(table.lookup("/m/d/y"), nullptr);
        EXPECT_EQ(table.size(), beside ? 1u : 0u);
        EXPECT_EQ(table.lookup("/n/z") != nullptr, beside);
        ASSERT_EQ(table.mount(sa, "/a.zip", "/").status, MountStatus::ok);
        // "d/y" holds "2", so its size is 1 and the shown string starts "1 ".
        EXPECT_EQ(shown(table, "/d/y").substr(0, 2), "1 ");
        EXPECT_EQ(table.lookup("/m/x"), nullptr);
        EXPECT_EQ(table.size(), beside ? 3u : 2u);
    }
}

TEST(MountTable, KeptDirectoryMovesToAnotherMountPoint) {
    test::BuiltEntry timed{"t/timed.txt", "12345"};
    timed.extra = std::string("UT\x05\x00\x01\x10\x32\x54\x76", 9);
    test::BuiltArchive built = test::build_archive(
        {{"x.txt", "one"}, {"t/", "", false}, timed, {"/y.txt", "yy"}, {"n\xfc.txt", "l"}});
    MemoryArchive a(built.bytes);
    MemoryArchive other(test::build_archive({{"z", "1"}}).bytes);
    // Names as looked up under each mount point: a plain file, a directory entry, the entry
    // carrying the extra field built above, "/y.txt" stored with a leading slash, a non-ASCII name
    // in the form listed, and "no.txt", which the archive lacks.
    const char* paths[] = {"x.txt", "t/", "t/timed.txt", "y.txt", "n\xc3\xbc.txt", "no.txt"};

    // Mounted fresh at each point, for comparison.
    std::vector<std::string> fresh;
    // fresh gets six results for "/zvfs" and then six for "/", twelve in all. This is the order
    // seen is filled below, so one vector comparison checks both mount points.
    for (const char* point : {"/zvfs", "/"}) {
        MountTable table;
        auto s = a.source();
        ASSERT_EQ(table.mount(s, "/a.zip", point).status, MountStatus::ok);
        for (const char* p : paths) {
            fresh.push_back(shown(table, join_entry_path(point, p)));
        }
    }
    // Index 2 is "t/timed.txt", whose five-byte content gives size 5; index 5 is "no.txt", which
    // is absent.
    EXPECT_EQ(fresh[2].substr(0, 2), "5 ");
    EXPECT_EQ(fresh[5], "missing");

    // Kept, then moved (and a second move, which decodes again); an
    // unrelated mount between drops what was kept.
    for (bool between : {false, true}) {
        MountTable table;
        auto s = a.source();
        // The fourth argument true marks this mount's decoded directory to be kept after unmount,
        // so the remount below can take those records instead of decoding the archive again.
        ASSERT_EQ(table.mount(s, "/a.zip", "/zvfs", true).status, MountStatus::ok);
        std::vector<std::string> seen;
        for (const char* p : paths) {
            seen.push_back(shown(table, join_entry_path("/zvfs", p)));
        }
        EXPECT_TRUE(table.unmount("/a.zip"));
        EXPECT_EQ(table.size(), 0u);
        // An unrelated mount in between drops the kept records, so this pass must reach the same
        // results by a fresh decode.
        if (between) {
            auto o = other.source();
            ASSERT_EQ(table.mount(o, "/o.zip", "/o").status, MountStatus::ok);
        }
        ASSERT_EQ(table.mount(s, "/a.zip", "/").status, MountStatus::ok);
        for (const char* p : paths) {
            seen.push_back(shown(table, join_entry_path("/", p)));
        }
        // seen holds the six "/zvfs" results from the kept mount and then the six "/" results from
        // the remount. These must equal fresh element for element, whether the records were reused
        // or decoded anew.
        EXPECT_EQ(seen, fresh) << between;
        // Nothing of the old "/zvfs" mount may remain once its records serve "/".
        EXPECT_EQ(table.lookup("/zvfs/x.txt"), nullptr);
        EXPECT_TRUE(table.unmount("/a.zip"));
        // The kept records were taken by the remount, so this mount at "/again" decodes the
        // archive again and must still find the nested entry.
        ASSERT_EQ(table.mount(s, "/a.zip", "/again").status, MountStatus::ok);
        EXPECT_NE(table.lookup("/again/t/timed.txt"), nullptr);
    }
}

// The kept records move in place when nothing holds the archive, and are
// copied when an entry is still held (an open channel): either way the new
// mount shows what a fresh mount shows, reads count from the move, and a
// held entry keeps its path.
TEST(MountTable, KeptDirectoryMovesWhetherOrNotAnEntryIsHeld) {
    test::BuiltEntry timed{"t/timed.txt", "12345"};
    timed.extra = std::string("UT\x05\x00\x01\x10\x32\x54\x76", 9);
    MemoryArchive a(test::build_archive({{"x.txt", "one"}, {"t/", "", false}, timed}).bytes);
    const char* paths[] = {"x.txt", "t/", "t/timed.txt", "none"};
    struct Case {
        const char* target;
        bool hold;
    };
    // Each case remounts at a target with or without an entry held across the unmount. The "/zvfs"
    // case remounts at the very point the kept mount used.
    for (const Case& c : {Case{"/", false}, Case{"/", true}, Case{"/deeper/point", false},
                          Case{"/deeper/point", true}, Case{"/zvfs", false}}) {
        std::vector<std::string> fresh, seen;
        {
            // The reference results come from a table that mounts at the target directly; it is
            // destroyed before the kept-and-moved table is built.
            MountTable table;
            auto s = a.source();
            ASSERT_EQ(table.mount(s, "/a.zip", c.target).status, MountStatus::ok);
            for (const char* p : paths) {
                fresh.push_back(shown(table, join_entry_path(c.target, p)));
            }
        }
        MountTable table;
        auto s = a.source();
        ASSERT_EQ(table.mount(s, "/a.zip", "/zvfs", true).status, MountStatus::ok);
        // Records a read at time 1000 on the kept entry, so the atime check below can tell whether
        // it carried over.
        table.lookup("/zvfs/t/timed.txt")->note_read(1000);
        // Holding an EntryPtr keeps that entry alive through the unmount. This is the case in
        // which the kept records are copied rather than moved.
        EntryPtr held = c.hold ? table.lookup("/zvfs/x.txt") : nullptr;
        EXPECT_TRUE(table.unmount("/a.zip"));
        ASSERT_EQ(table.mount(s, "/a.zip", c.target).status, MountStatus::ok);
        for (const char* p : paths) {
            seen.push_back(shown(table, join_entry_path(c.target, p)));
        }
        EXPECT_EQ(seen, fresh) << c.target << " " << c.hold;
        EntryPtr moved = table.lookup(join_entry_path(c.target, "t/timed.txt"));
        ASSERT_NE(moved, nullptr);
        // At mount an entry's atime equals its mtime, as the Unix-mode test shows. Equality here
        // means the read at 1000 did not survive the move.
        EXPECT_EQ(moved->atime(), moved->mtime()) << c.target << " " << c.hold;
        // The moved entry's full_path now names the new mount point, while the held entry, outside
        // the table, still reads "/zvfs/x.txt".
        EXPECT_EQ(std::string_view(moved->full_path), join_entry_path(c.target, "t/timed.txt"));
        if (held) {
            EXPECT_EQ(std::string_view(held->full_path), "/zvfs/x.txt");
        }
        if (std::string_view(c.target) != "/zvfs") {
            EXPECT_EQ(table.lookup("/zvfs/x.txt"), nullptr);
        }
        // Three entries: "x.txt", "t/" and "t/timed.txt". "none" is not in the archive, and no
        // record of the kept mount is left over.
        EXPECT_EQ(table.list().size(), 3u) << c.target;
    }
}

TEST(MountTable, KeptDirectoryIsNotTakenOverWhenItsBytesChanged) {
    test::BuiltArchive built = test::build_archive({{"x.txt", "one"}, {"y.txt", "two"}});
    MemoryArchive a(built.bytes);
    MountTable table;
    {
        auto s = a.source();
        ASSERT_EQ(table.mount(s, "/a.zip", "/zvfs", true).status, MountStatus::ok);
    }
    EXPECT_TRUE(table.unmount("/a.zip"));
    // The second record's name, same length and place: y.txt becomes q.txt.
    size_t at = a.bytes.find("y.txt", built.directory_offset);
    ASSERT_NE(at, std::string::npos);
    // One changed byte keeps every length and offset valid, so the archive still mounts. Because
    // its directory now differs from the kept one, the table decodes it afresh.
    a.bytes[at] = 'q';
    auto s = a.source();
    ASSERT_EQ(table.mount(s, "/a.zip", "/").status, MountStatus::ok);
    EXPECT_NE(table.lookup("/q.txt"), nullptr);
    EXPECT_EQ(table.lookup("/y.txt"), nullptr);
    EXPECT_NE(table.lookup("/x.txt"), nullptr);
    // Another archive at the same path is decoded too.
    EXPECT_TRUE(table.unmount("/a.zip"));
    MemoryArchive b(test::build_archive({{"b.txt", "b"}}).bytes);
    auto sb = b.source();
    // Under the same archive path "/a.zip", only the new archive's own entries appear; "/x.txt"
    // from the kept records does not.
    ASSERT_EQ(table.mount(sb, "/a.zip", "/").status, MountStatus::ok);
    EXPECT_NE(table.lookup("/b.txt"), nullptr);
    EXPECT_EQ(table.lookup("/x.txt"), nullptr);
}

TEST(MountTable, DirectoryProbeAndLongNames) {
    MountTable table;
    MemoryArchive a(
        test::build_archive(
            {{"tcl/", "", false}, {"tcl/init.tcl", "x"}, {std::string(1024, 'n'), "skipped"}})
            .bytes);
    auto s = a.source();
    ASSERT_EQ(table.mount(s, "/a.zip", "/").status, MountStatus::ok);
    // is_directory accepts the directory name with or without its trailing slash, but lookup finds
    // the entry only under its stored name "tcl/".
    EXPECT_TRUE(table.is_directory("/tcl"));
    EXPECT_TRUE(table.is_directory("/tcl/"));
    EXPECT_FALSE(table.is_directory("/tcl/init.tcl"));
    EXPECT_EQ(table.lookup("/tcl"), nullptr);
    EXPECT_NE(table.lookup("/tcl/"), nullptr);
    EXPECT_EQ(table.size(), 2u); // the 1024-byte name is skipped
}

TEST(MountTable, BadRecordKeepsTheEntriesBeforeIt) {
    MountTable table;
    test::BuiltArchive built = test::build_archive({{"a", "1"}, {"b", "2"}});
    // The first directory record's 46 fixed bytes plus its one-byte name "a" reach the start of
    // the second record, so this write spoils the second record's signature.
    built.bytes[built.directory_offset + 46 + 1] = 'Z'; // second record's signature
    MemoryArchive a(built.bytes);
    auto s = a.source();
    // The mount reports bad_central yet stays in place with the entries decoded before the bad
    // record: "/a" is found and "/b" is not.
    EXPECT_EQ(table.mount(s, "/a.zip", "/").status, MountStatus::bad_central);
    EXPECT_NE(table.lookup("/a"), nullptr);
    EXPECT_EQ(table.lookup("/b"), nullptr);
    EXPECT_TRUE(table.is_mounted("/a.zip"));
}

TEST(MountTable, UnixModeAndExactTime) {
    MountTable table;
    test::BuiltEntry plain{"plain.txt", "x"};
    test::BuiltEntry unix{"prog", "#!/bin/sh\n"};
    // 0100750 in octal is a regular file with permissions 750. The plain entry carries no Unix
    // mode and reads as 0.
    unix.unix_mode = 0100750;
    unix.extra = zip::timestamp_extra(1234567891);
    MemoryArchive a(test::build_archive({plain, unix}).bytes);
    auto s = a.source();
    ASSERT_EQ(table.mount(s, "/a.zip", "/").status, MountStatus::ok);
    EntryPtr p = table.lookup("/plain.txt");
    EntryPtr u = table.lookup("/prog");
    ASSERT_TRUE(p && u);
    EXPECT_EQ(p->unix_mode, 0);
    // Without an extended timestamp, mtime comes from the DOS date and time, taken as local time.
    EXPECT_EQ(p->mtime(), zip::dos_to_unix_local(p->dos_date, p->dos_time));
    EXPECT_EQ(u->unix_mode, 0100750);
    EXPECT_EQ(u->mtime(), 1234567891); // the odd second the DOS time cannot hold
    EXPECT_EQ(u->atime(), 1234567891);
}

TEST(MountTable, Zip64ArchiveBehindAStub) {
    MountTable table;
    std::string text(50000, 't');
    // The 5000 'S' bytes sit before the archive, so every offset in it lies past that prefix. The
    // entry must still be found and read through to its end.
    MemoryArchive a(test::build_archive({{"a.txt", "hello", false}, {"b.txt", text}},
                                        std::string(5000, 'S'), {true, true, true})
                        .bytes);
    auto s = a.source();
    ASSERT_EQ(table.mount(s, "/a.zip", "/").status, MountStatus::ok);
    EntryPtr b = table.lookup("/b.txt");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size, text.size());
    zip::ReadStatus status;
    // The reader gets its own MemorySource over the same bytes. The loop keeps reading because one
    // call may return fewer bytes than asked, and each call must deliver at least one byte until
    // all 50000 are in.
    auto reader = EntryReader::open(std::make_unique<zip::MemorySource>(a.source()), b, &status);
    ASSERT_TRUE(reader) << zip::describe(status);
    std::string out(text.size(), '\0');
    int error = 0;
    size_t got = 0;
    while (got < out.size()) {
        ptrdiff_t n =
            reader->read(reinterpret_cast<uint8_t*>(out.data()) + got, out.size() - got, &error);
        ASSERT_GT(n, 0) << error;
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(out, text);
}

// Reading entries.
std::string sample_text(size_t n) {
    std::string s;
    // The fixed seed gives the same text on every run, and the repeated words make it compress for
    // the deflated cases. resize cuts the last word so the text is exactly n bytes.
    std::mt19937 rng(42);
    static const char* words[] = {"archive ", "entry ", "stream ", "deflate ", "tcl\n", "zvfs "};
    while (s.size() < n) {
        s += words[rng() % 6];
    }
    s.resize(n);
    return s;
}

// The reader's MemorySource points into bytes, so the two travel together and the bytes live as
// long as the reader.
struct Opened {
    std::string bytes;
    std::unique_ptr<EntryReader> reader;
};

Opened open_entry(const std::string& data, bool deflate, std::string* bytes_out = nullptr,
                  void (*damage)(std::string&, const test::BuiltArchive&) = nullptr,
                  uint64_t whole_limit = kWholeEntryLimit) {
    Opened o;
    test::BuiltArchive built = test::build_archive({{"e", data, deflate}});
    o.bytes = built.bytes;
    // Damage is applied after building, so the offsets recorded in built still point at the header
    // and data it alters.
    if (damage) {
        damage(o.bytes, built);
    }
    if (bytes_out) {
        *bytes_out = o.bytes;
    }
    // The entry is made by hand with the size and CRC-32 of the intact data, so whatever the
    // reader delivers is checked against the undamaged content.
    auto entry = std::make_shared<Entry>();
    entry->full_path = "/e";
    entry->size = static_cast<uint32_t>(data.size());
    entry->crc32 = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    auto source = std::make_unique<zip::MemorySource>(
        reinterpret_cast<const uint8_t*>(o.bytes.data()), o.bytes.size());
    zip::ReadStatus status;
    // whole_limit passes through to open. The streaming tests give 0 so that even small entries
    // are streamed rather than held whole.
    o.reader = EntryReader::open(std::move(source), entry, &status, whole_limit);
    return o;
}

// Reads piece-sized chunks until read returns 0 at the end or a negative value on failure. A
// failure appends "<error>" to what was delivered, so callers can tell a clean read from a failed
// one.
std::string read_all(EntryReader& r, size_t piece, int* error) {
    std::string out;
    std::string buf(piece, '\0');
    for (;;) {
        ptrdiff_t got = r.read(reinterpret_cast<uint8_t*>(buf.data()), piece, error);
        if (got <= 0) {
            if (got < 0) {
                out += "<error>";
            }
            return out;
        }
        out.append(buf, 0, static_cast<size_t>(got));
    }
}

class ReadInPieces : public ::testing::TestWithParam<std::tuple<bool, size_t>> {};

// Each piece size, from one byte to beyond the 100000-byte entry, stored and deflated, must give
// back exactly the original text with no error set.
TEST_P(ReadInPieces, DeliversTheEntryExactly) {
    auto [deflate, piece] = GetParam();
    std::string data = sample_text(100000);
    Opened o = open_entry(data, deflate);
    ASSERT_NE(o.reader, nullptr);
    int error = 0;
    EXPECT_EQ(read_all(*o.reader, piece, &error), data);
    EXPECT_EQ(error, 0);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ReadInPieces,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(1, 7, 100, 4096, 8192, 8193, 65536,
                                                              200000)));

TEST(EntryReader, SeeksOnStoredAndDeflated) {
    std::string data = sample_text(50000);
    for (bool deflate : {false, true}) {
        Opened o = open_entry(data, deflate);
        int error = 0;
        uint8_t buf[10];
        // Reading 10 bytes from 30000 leaves the position at 30010, so the relative seek of -20
        // below lands on 29990.
        EXPECT_EQ(o.reader->seek(30000, SEEK_SET, &error), 30000);
        ASSERT_EQ(o.reader->read(buf, 10, &error), 10);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), data.substr(30000, 10));
        EXPECT_EQ(o.reader->seek(-20, SEEK_CUR, &error), 29990); // backwards: restart
        ASSERT_EQ(o.reader->read(buf, 10, &error), 10);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), data.substr(29990, 10));
        EXPECT_EQ(o.reader->seek(-10, SEEK_END, &error), 49990);
        ASSERT_EQ(o.reader->read(buf, 10, &error), 10);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), data.substr(49990, 10));
        // The previous read ended at 50000, the entry's end, so a further read returns 0.
        EXPECT_EQ(o.reader->read(buf, 10, &error), 0);
        // Past either end: refused, position unchanged.
        EXPECT_EQ(o.reader->seek(1, SEEK_END, &error), -1);
        EXPECT_EQ(error, EINVAL);
        EXPECT_EQ(o.reader->seek(-1, SEEK_SET, &error), -1);
        EXPECT_EQ(o.reader->position(), 50000u);
        // Back to the start: a full read is verified again.
        EXPECT_EQ(o.reader->seek(0, SEEK_SET, &error), 0);
        // Read again from 0 in 999-byte pieces, the whole text must come back.
        EXPECT_EQ(read_all(*o.reader, 999, &error), data);
    }
}

TEST(EntryReader, EmptyEntryEndsAtOnce) {
    Opened o = open_entry("", false);
    uint8_t buf[4];
    int error = 0;
    // A zero-length entry returns 0 on its first read rather than an error.
    EXPECT_EQ(o.reader->read(buf, 4, &error), 0);
}

struct CorruptCase {
    const char* label;
    bool deflate;
    void (*damage)(std::string&, const test::BuiltArchive&);
    int error; // 0: EIO or EPERM, whichever the damage leads to
};
QUARRION_PRINTS_LABEL(CorruptCase)

class CorruptData : public ::testing::TestWithParam<CorruptCase> {};

// Each case damages the one entry's data or sizes; reading it through must
// fail rather than deliver wrong bytes as a whole entry.
TEST_P(CorruptData, ReadFails) {
    const CorruptCase& c = GetParam();
    std::string data = sample_text(20000);
    // The damage still leaves the reader openable; what must fail is reading the entry through.
    Opened o = open_entry(data, c.deflate, nullptr, c.damage);
    ASSERT_NE(o.reader, nullptr);
    int error = 0;
    std::string got = read_all(*o.reader, 4096, &error);
    EXPECT_NE(got.find("<error>"), std::string::npos) << c.label;
    if (c.error) {
        EXPECT_EQ(error, c.error) << c.label;
    } else {
        EXPECT_TRUE(error == EIO || error == EPERM) << c.label;
    }
    // And it stays failed.
    uint8_t buf[1];
    EXPECT_EQ(o.reader->read(buf, 1, &error), got.size() == data.size() ? 0 : -1);
}

// An entry within the whole-entry limit is verified before anything is
// delivered: its very first read fails.
TEST_P(CorruptData, FirstReadFailsWhenHeldWhole) {
    const CorruptCase& c = GetParam();
    std::string data = sample_text(20000);
    Opened o = open_entry(data, c.deflate, nullptr, c.damage);
    ASSERT_NE(o.reader, nullptr);
    uint8_t buf[100];
    int error = 0;
    EXPECT_EQ(o.reader->read(buf, sizeof buf, &error), -1) << c.label;
    EXPECT_TRUE(error == EIO || error == EPERM) << c.label;
    EXPECT_STRNE(o.reader->failure_reason(), "") << c.label;
    // The failure was reported by the read: closing adds nothing.
    EXPECT_EQ(o.reader->verify_rest(), 0);
}

// A streamed entry left before its end is checked when it is closed.
TEST_P(CorruptData, StreamedEntryLeftEarlyFailsAtClose) {
    const CorruptCase& c = GetParam();
    std::string data = sample_text(20000);
    // With a limit of 0 the entry is streamed. If the first 100-byte read already fails, the
    // failure counts as reported; otherwise verify_rest must check the unread rest and return the
    // damage's error code.
    Opened o = open_entry(data, c.deflate, nullptr, c.damage, 0);
    ASSERT_NE(o.reader, nullptr);
    uint8_t buf[100];
    int error = 0;
    ptrdiff_t got = o.reader->read(buf, sizeof buf, &error);
    if (got < 0) {
        EXPECT_EQ(o.reader->verify_rest(), 0) << c.label; // already reported
        return;
    }
    int code = o.reader->verify_rest();
    if (c.error) {
        EXPECT_EQ(code, c.error) << c.label;
    } else {
        EXPECT_TRUE(code == EIO || code == EPERM) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CorruptData,
    ::testing::Values(CorruptCase{"stored byte flipped", false,
                                  [](std::string& b, const test::BuiltArchive& a) {
                                      // Flips one bit 500 bytes into the stored data while sizes
                                      // and headers stay intact, so the damage is in the content
                                      // alone.
                                      b[a.data_offsets[0] + 500] ^= 1;
                                  },
                                  EIO},
                      CorruptCase{"deflated literal flipped", true,
                                  [](std::string& b, const test::BuiltArchive& a) {
                                      // A flipped bit inside deflated data leads to EIO or to
                                      // EPERM depending on where it lands, so either is accepted.
                                      b[a.data_offsets[0] + 200] ^= 0x20;
                                  },
                                  0},
                      CorruptCase{"deflated data cut short", true,
                                  [](std::string& b, const test::BuiltArchive& a) {
                                      // compressed size in the local header halved
                                      uint8_t* h =
                                          reinterpret_cast<uint8_t*>(&b[a.local_offsets[0]]);
                                      zip::put_u32(h + 18, zip::get_u32(h + 18) / 2);
                                  },
                                  EPERM},
                      CorruptCase{"stored size beyond the data", false,
                                  [](std::string& b, const test::BuiltArchive& a) {
                                      uint8_t* h =
                                          reinterpret_cast<uint8_t*>(&b[a.local_offsets[0]]);
                                      // The stored entry holds 20000 bytes, but its local header
                                      // now claims a compressed size of 100.
                                      zip::put_u32(h + 18, 100);
                                  },
                                  EIO}),
    test::CaseName());

TEST(EntryReader, StreamedEntryLeftEarlyVerifiesWhenWhole) {
    std::string data = sample_text(50000);
    for (bool deflate : {false, true}) {
        uint8_t buf[100];
        int error = 0;
        // Read a little and leave: the rest is checked, and it is whole.
        Opened o = open_entry(data, deflate, nullptr, nullptr, 0);
        ASSERT_EQ(o.reader->read(buf, sizeof buf, &error), 100);
        EXPECT_EQ(o.reader->verify_rest(), 0);
        // After a seek the stored reader has no running CRC: checked from
        // the start.
        Opened p = open_entry(data, deflate, nullptr, nullptr, 0);
        EXPECT_EQ(p.reader->seek(30000, SEEK_SET, &error), 30000);
        ASSERT_EQ(p.reader->read(buf, sizeof buf, &error), 100);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 100), data.substr(30000, 100));
        EXPECT_EQ(p.reader->verify_rest(), 0);
        // Nothing delivered, nothing to check.
        Opened q = open_entry(data, deflate, nullptr, nullptr, 0);
        EXPECT_EQ(q.reader->verify_rest(), 0);
        EXPECT_EQ(q.reader->position(), 0u);
    }
}

TEST(EntryReader, HeldEntrySeeksBeforeItsFirstRead) {
    std::string data = sample_text(50000);
    for (bool deflate : {false, true}) {
        Opened o = open_entry(data, deflate);
        int error = 0;
        uint8_t buf[10];
        // This entry is held whole, so a seek may come before any read. Seeking back to 5 after
        // reading the end shows any position can be read.
        EXPECT_EQ(o.reader->seek(-10, SEEK_END, &error), 49990);
        ASSERT_EQ(o.reader->read(buf, 10, &error), 10);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), data.substr(49990, 10));
        EXPECT_EQ(o.reader->seek(5, SEEK_SET, &error), 5);
        ASSERT_EQ(o.reader->read(buf, 10, &error), 10);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), data.substr(5, 10));
    }
}

// A stored entry whose local header claims more than the file holds, and a
// deflated one that claims far more than its data yields: the first read
// fails, after holding no more than the data gave.
TEST(EntryReader, ClaimedSizeBeyondTheDataFails) {
    std::string data = sample_text(3000);
    for (bool deflate : {false, true}) {
        Opened o =
            open_entry(data, deflate, nullptr, [](std::string& b, const test::BuiltArchive& a) {
                uint8_t* h = reinterpret_cast<uint8_t*>(&b[a.local_offsets[0]]);
                // 3 << 20 is 3145728, far beyond the 3000 bytes the entry holds. size() reports
                // the claimed value, and the first read must still fail.
                zip::put_u32(h + 22, 3 << 20); // uncompressed size: 3 MiB
            });
        ASSERT_NE(o.reader, nullptr);
        EXPECT_EQ(o.reader->size(), 3u << 20);
        uint8_t buf[100];
        int error = 0;
        EXPECT_EQ(o.reader->read(buf, sizeof buf, &error), -1);
        EXPECT_TRUE(error == EIO || error == EPERM);
    }
}

// A ZIP64 local header may claim sizes beyond what a signed 64-bit offset
// holds: seeks are computed without overflow, and a target that cannot be
// returned as an offset fails.
TEST(EntryReader, SeeksNearTheLargestClaimedSizes) {
    test::BuiltArchive built =
        test::build_archive({{"e", "hello", false}}, {}, {false, true, false});
    // Traced: with UINT64_MAX the end cannot be returned, so seeking 0 from the end gives -1,
    // while INT64_MIN from the end gives UINT64_MAX minus 2^63, which is INT64_MAX. With INT64_MAX
    // that seek goes below zero and gives -1; with 2^63 it gives 0.
    for (uint64_t claimed : {UINT64_MAX, uint64_t(INT64_MAX), uint64_t(INT64_MAX) + 1}) {
        std::string bytes = built.bytes;
        // The ZIP64 block follows the 30-byte header and the name "e": its
        // id and length, then the uncompressed size.
        zip::put_u64(reinterpret_cast<uint8_t*>(&bytes[built.local_offsets[0] + 31 + 4]), claimed);
        auto entry = std::make_shared<Entry>();
        entry->full_path = "/e";
        auto source = std::make_unique<zip::MemorySource>(
            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        zip::ReadStatus status;
        auto reader = EntryReader::open(std::move(source), entry, &status);
        ASSERT_TRUE(reader) << zip::describe(status);
        ASSERT_EQ(reader->size(), claimed);
        const int64_t end = claimed > uint64_t(INT64_MAX) ? -1 : int64_t(claimed);
        int error = 0;
        EXPECT_EQ(reader->seek(0, SEEK_END, &error), end);
        EXPECT_EQ(reader->seek(1, SEEK_END, &error), -1);
        const uint64_t half = uint64_t(1) << 63; // how far back INT64_MIN goes
        EXPECT_EQ(reader->seek(INT64_MIN, SEEK_END, &error),
                  claimed >= half ? int64_t(claimed - half) : -1);
        // INT64_MAX lies within every claimed size here. Adding INT64_MAX to it would overflow, so
        // that seek fails and the position stays put, which the -1 step shows as INT64_MAX - 1.
        // INT64_MIN from there falls below zero and fails with EINVAL.
        EXPECT_EQ(reader->seek(INT64_MAX, SEEK_SET, &error), INT64_MAX);
        EXPECT_EQ(reader->seek(INT64_MAX, SEEK_CUR, &error), -1);
        EXPECT_EQ(reader->seek(-1, SEEK_CUR, &error), INT64_MAX - 1);
        EXPECT_EQ(reader->seek(INT64_MIN, SEEK_CUR, &error), -1);
        EXPECT_EQ(error, EINVAL);
        // A valid seek still works after the refused ones.
        EXPECT_EQ(reader->seek(2, SEEK_SET, &error), 2);
    }
}

TEST(EntryReader, LocalHeaderMismatch) {
    test::BuiltArchive built = test::build_archive({{"e", "data"}});
    auto entry = std::make_shared<Entry>();
    // Offset 3 falls inside the local header rather than at its start, so open returns no reader
    // and reports bad_local.
    entry->local_header_offset = 3; // not where the header is
    auto source = std::make_unique<zip::MemorySource>(
        reinterpret_cast<const uint8_t*>(built.bytes.data()), built.bytes.size());
    zip::ReadStatus status;
    EXPECT_EQ(EntryReader::open(std::move(source), entry, &status), nullptr);
    EXPECT_EQ(status, zip::ReadStatus::bad_local);
}

} // namespace
