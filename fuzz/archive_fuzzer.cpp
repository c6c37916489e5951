// archive_fuzzer.cpp -- libFuzzer target for the archive file system.
//
// The input is mounted as an archive; every visible entry is opened (held
// whole and verified first, and streamed), read through in pieces, seeked
// about and left.  The whole directory is also read as the archive editor
// reads it (ZIP64 records, extra fields, names), and every entry placed by
// its local header.  Mounted at "/zvfs" keeping its directory and moved to
// "/", it must show what a mount at "/" shows.  Any crash, hang, leak or read
// out of bounds (the sanitizers watch), or a moved mount that differs, is a
// finding; errors are expected.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "entry_reader.h"
#include "mount_table.h"

using namespace quarrion;
using namespace quarrion::archivefs;

namespace {

// Entries may claim gigabytes; reading stops here so each input stays fast.
constexpr uint64_t kReadLimit = 1 << 20;

void exercise(const uint8_t* data, size_t size, const EntryPtr& entry, uint64_t whole_limit) {
    auto source = std::make_unique<zip::MemorySource>(data, size);
    zip::ReadStatus status;
    std::unique_ptr<EntryReader> reader =
        EntryReader::open(std::move(source), entry, &status, whole_limit);
    if (!reader) {
        return;
    }
    uint8_t buffer[1000];
    int error = 0;
    uint64_t total = 0;
    while (total < kReadLimit) {
        ptrdiff_t got = reader->read(buffer, sizeof buffer, &error);
        if (got <= 0) {
            break;
        }
        total += static_cast<uint64_t>(got);
    }
    uint64_t reachable = reader->size() < kReadLimit ? reader->size() : kReadLimit;
    for (int64_t target : {int64_t(0), int64_t(reachable / 2), int64_t(reachable), int64_t(-1),
                           static_cast<int64_t>(reader->size() + 1)}) {
        if (reader->seek(target, SEEK_SET, &error) >= 0) {
            reader->read(buffer, sizeof buffer, &error);
        }
    }
    reader->verify_rest();
}

} // namespace

// The directory as the editor reads it, each entry's data placed, and the
// text of each name and its Unix metadata.
void read_as_editor(const uint8_t* data, size_t size) {
    zip::MemorySource source(data, size);
    zip::Directory directory;
    zip::read_directory(source, directory);
    directory.prefix_length();
    for (const zip::CentralEntry& e : directory.entries) {
        zip::decode_name(e.name);
        zip::timestamp_mtime(e.extra, e.record.dos_date);
        zip::unix_mode(e.record);
        zip::EntryData placed;
        zip::read_entry_data(source, e.local_header_offset,
                             {e.record.crc32, e.compressed_size, e.size}, placed);
    }
}

// Every visible path with what a lookup gives of it.
std::vector<std::string> shown(const MountTable& table) {
    std::vector<std::string> out;
    for (const std::string& path : table.list()) {
        EntryPtr e = table.lookup(path);
        out.push_back(path + " " + std::to_string(e->size) + " " +
                      std::to_string(e->local_header_offset) + " " + std::to_string(e->crc32));
    }
    return out;
}

// Kept at "/zvfs", then moved to "/" as the runtime's start-up does (in
// place, and copied while an entry is still held): the same as a mount at
// "/".
void move_kept(const uint8_t* data, size_t size) {
    std::vector<std::string> fresh;
    {
        MountTable table;
        zip::MemorySource source(data, size);
        if (table.mount(source, "/fuzz.zip", "/").status != MountStatus::ok) {
            return;
        }
        fresh = shown(table);
    }
    for (bool hold : {false, true}) {
        MountTable table;
        zip::MemorySource source(data, size);
        if (table.mount(source, "/fuzz.zip", "/zvfs", true).status != MountStatus::ok) {
            return;
        }
        std::vector<std::string> paths = table.list();
        EntryPtr held = hold && !paths.empty() ? table.lookup(paths.front()) : nullptr;
        table.unmount("/fuzz.zip");
        if (table.mount(source, "/fuzz.zip", "/").status != MountStatus::ok ||
            shown(table) != fresh) {
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_as_editor(data, size);
    MountTable table;
    zip::MemorySource source(data, size);
    table.mount(source, "/fuzz.zip", "/m");
    for (const std::string& path : table.list()) {
        if (EntryPtr entry = table.lookup(path)) {
            // Held whole and verified first, and streamed.
            exercise(data, size, entry, kWholeEntryLimit);
            exercise(data, size, entry, 0);
        }
        table.is_directory(path);
    }
    table.unmount("/fuzz.zip");
    move_kept(data, size);
    return 0;
}
