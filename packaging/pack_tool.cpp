// pack_tool.cpp -- build-time tool that writes the runtime's archives.
//
//   quarrion-pack zip OUT MANIFEST
//       Writes a plain ZIP archive (offsets from its own start) that begins
//       with an unsealed integrity record naming the entries MANIFEST lists,
//       then those entries, one per line: "NAME<TAB>SOURCE" for a file
//       (deflated at level 9), "NAME<TAB>SOURCE<TAB>stored" for a file stored
//       as it is (the scripts every start reads: no inflating), "NAME/" for
//       a directory entry.
//   quarrion-pack join STUB ZIP OUT [--init SCRIPT REVISION]
//       Writes STUB followed by ZIP and makes every offset absolute, so the
//       result is a wrapped executable; with --init, an init record naming
//       SCRIPT, with REVISION ("quarrion 5.2") as its second line and the
//       stub size as its third, is added as the last entry.  When ZIP begins
//       with an integrity record, it is sealed.  OUT gets mode 0755.
//
// The records are exactly those the archive editor writes; runtime entries
// carry their source file's modification time.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "deflate.h"
#include "integrity.h"
#include "zipformat.h"

namespace zip = quarrion::zip;

namespace {

[[noreturn]] void die(const std::string& message) {
    throw std::runtime_error(message);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        die("cannot read " + path + ": " + std::strerror(errno));
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& data, mode_t mode) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) {
            die("cannot write " + tmp);
        }
    }
    if (chmod(tmp.c_str(), mode) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        die("cannot write " + path + ": " + std::strerror(errno));
    }
}

std::string raw_deflate(const std::string& data) {
    std::string out;
    if (quarrion::deflate::deflate_raw(data, 9, out) != Z_STREAM_END) {
        die("deflate failed");
    }
    return out;
}

// Appends entries to an archive image held in memory.
class ArchiveImage {
  public:
    explicit ArchiveImage(std::string bytes = {}, uint64_t base = 0)
        : bytes_(std::move(bytes)), base_(base) {}

    // Adds an entry (a directory entry when `directory`; `store` keeps the
    // data as it is instead of deflating it).  Returns the entry's offset in
    // the image.
    uint64_t add(const std::string& name, const std::string& data, int64_t mtime, bool directory,
                 bool store = false) {
        zip::DosDateTime dos = zip::unix_to_dos_utc(mtime);
        bool stored_as_is = directory || store;
        std::string stored = directory ? std::string() : store ? data : raw_deflate(data);
        zip::LocalHeader local;
        local.method = stored_as_is ? zip::kMethodStored : zip::kMethodDeflated;
        local.dos_time = dos.time;
        local.dos_date = dos.date;
        local.crc32 = quarrion::deflate::crc32_of(data.data(), data.size());
        local.compressed_size = static_cast<uint32_t>(stored.size());
        local.uncompressed_size = static_cast<uint32_t>(data.size());
        zip::CentralRecord central =
            zip::central_record_for(local, static_cast<uint32_t>(base_ + bytes_.size()));
        if (directory) {
            central.external_attributes = 0x10;
        }
        uint64_t offset = base_ + bytes_.size();
        bytes_ += zip::encode_local_header(local, name);
        bytes_ += stored;
        directory_ += zip::encode_central_record(central, name);
        ++count_;
        return offset;
    }

    // Replaces the data of the stored entry at `offset` (added first, so
    // its central record is the directory's first) by `data` of the same
    // length, with its CRC-32.
    void replace_first_stored(uint64_t offset, const std::string& data) {
        size_t at = static_cast<size_t>(offset - base_);
        uint16_t name_length = zip::get_u16(reinterpret_cast<uint8_t*>(&bytes_[at + 26]));
        uint16_t extra_length = zip::get_u16(reinterpret_cast<uint8_t*>(&bytes_[at + 28]));
        size_t start = at + zip::kLocalHeaderSize + name_length + extra_length;
        bytes_.replace(start, data.size(), data);
        uint32_t crc = quarrion::deflate::crc32_of(data.data(), data.size());
        zip::put_u32(reinterpret_cast<uint8_t*>(&bytes_[at + zip::kLocalCrcOffset]), crc);
        zip::put_u32(reinterpret_cast<uint8_t*>(&directory_[16]), crc);
    }

    uint64_t end() const { return base_ + bytes_.size(); }

    // The entries, then the directory and the end record.
    std::string finish() {
        if (count_ > zip::kMaxEntries) {
            die("too many entries");
        }
        auto tail = zip::encode_end_record(
            zip::end_record_for(count_, directory_.size(), base_ + bytes_.size()));
        return bytes_ + directory_ + std::string(tail.begin(), tail.end());
    }

    // Adopts the entries of an existing archive (as read), keeping their
    // records, so that more entries can follow them.
    void adopt(const zip::Directory& dir, uint64_t entries_end) {
        bytes_.resize(entries_end - base_);
        for (const zip::CentralEntry& e : dir.entries) {
            directory_ += zip::encode_central_record(e.record, e.name, e.extra, e.comment);
        }
        count_ = dir.entries.size();
    }

  private:
    std::string bytes_;
    std::string directory_;
    uint64_t base_;
    size_t count_ = 0;
};

int make_zip(const std::string& out, const std::string& manifest) {
    std::ifstream in(manifest);
    if (!in) {
        die("cannot read " + manifest);
    }
    namespace integrity = quarrion::integrity;
    ArchiveImage image;
    // The record first: what follows it is known only at the end.
    uint64_t record_at = image.add(std::string(integrity::kRecordName),
                                   integrity::format_record({}), 315532800, false, true);
    uint64_t runtime_start = image.end();
    uint64_t entries = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            if (line.back() != '/') {
                die("manifest line without source: " + line);
            }
            image.add(line, {}, 315532800, true);
            ++entries;
            continue;
        }
        std::string name = line.substr(0, tab);
        std::string source = line.substr(tab + 1);
        bool store = false;
        if (size_t flag = source.find('\t'); flag != std::string::npos) {
            if (source.substr(flag + 1) != "stored") {
                die("unknown manifest flag: " + line);
            }
            store = true;
            source.resize(flag);
        }
        struct stat st;
        if (stat(source.c_str(), &st) != 0) {
            die("cannot stat " + source + ": " + std::strerror(errno));
        }
        image.add(name, read_file(source), st.st_mtime, false, store);
        ++entries;
    }
    integrity::Record record;
    record.entries = entries;
    record.bytes = image.end() - runtime_start;
    image.replace_first_stored(record_at, integrity::format_record(record));
    write_file(out, image.finish(), 0644);
    return 0;
}

// Bootstrap only: the first shell must be joined before a runtime can run ::quarrion::reconnect.
int join(const std::string& stub_path, const std::string& zip_path, const std::string& out,
         const std::string& init_script, const std::string& revision) {
    std::string stub = read_file(stub_path);
    std::string archive = read_file(zip_path);
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
    zip::Directory dir;
    if (zip::read_directory(source, dir) != zip::ReadStatus::ok) {
        die(zip_path + ": not a ZIP archive this tool can join");
    }
    if (dir.end.directory_offset != dir.directory_start) {
        die(zip_path + ": offsets do not count from its own start");
    }
    const uint64_t shift = stub.size();
    for (zip::CentralEntry& e : dir.entries) {
        e.record.local_header_offset = static_cast<uint32_t>(e.record.local_header_offset + shift);
    }
    ArchiveImage image(stub + archive, 0);
    image.adopt(dir, shift + dir.directory_start);
    if (!init_script.empty()) {
        std::string record = init_script + "\n" + revision + "\n" + std::to_string(shift) + "\n";
        image.add("_quarrion_init.txt", record, time(nullptr), false);
    }
    std::string program = image.finish();
    zip::MemorySource joined(reinterpret_cast<const uint8_t*>(program.data()), program.size());
    std::vector<quarrion::integrity::Patch> patches;
    std::string message;
    if (quarrion::integrity::seal_patches(joined, patches, message) ==
        quarrion::integrity::SealStatus::failed) {
        die(out + ": cannot seal: " + message);
    }
    for (const quarrion::integrity::Patch& p : patches) {
        program.replace(static_cast<size_t>(p.offset), p.bytes.size(), p.bytes);
    }
    write_file(out, program, 0755);
    return 0;
}

int usage() {
    std::cerr << "usage: quarrion-pack zip OUT MANIFEST\n"
                 "       quarrion-pack join STUB ZIP OUT [--init SCRIPT REVISION]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "zip") {
            return make_zip(args[1], args[2]);
        }
        if (args.size() == 4 && args[0] == "join") {
            return join(args[1], args[2], args[3], {}, {});
        }
        if (args.size() == 7 && args[0] == "join" && args[4] == "--init") {
            return join(args[1], args[2], args[3], args[5], args[6]);
        }
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "quarrion-pack: " << e.what() << "\n";
        return 1;
    }
}
