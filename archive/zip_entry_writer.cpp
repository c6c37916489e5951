// zip_entry_writer.cpp -- appending entries from bytes, channels and other
// archives (see zip_entry_writer.h).

#include "zip_entry_writer.h"

#include <ctime>
#include <vector>

#include "deflate.h"

namespace quarrion::archive {

namespace qd = quarrion::deflate;

namespace {

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

void check_name(const std::string& name) {
    if (name.size() > 0xffff) {
        throw ZipError(
            "entry name too long: " + std::to_string(name.size()) + " bytes (at most 65535)",
            "ZIP NAME");
    }
}

[[noreturn]] void too_large(const char* action, const std::string& name) {
    throw ZipError(std::string("cannot ") + action + " \"" + name +
                       "\": archive sizes and offsets are limited to 4 GiB",
                   "ZIP LIMIT");
}

// Reads the next piece of `source` into `buffer`: the count, 0 at the end.
// `label` names the source in the ZipError "ZIP IO" of a failed read.
size_t read_piece(Tcl_Channel source, std::vector<char>& buffer, const std::string& label) {
    int n = Tcl_Read(source, buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) {
        throw ZipError("error reading \"" + label + "\": " + Tcl_ErrnoMsg(Tcl_GetErrno()),
                       "ZIP IO");
    }
    if (n == 0 && !Tcl_Eof(source)) {
        throw ZipError("error reading \"" + label + "\": channel would block", "ZIP IO");
    }
    return static_cast<size_t>(n);
}

zip::LocalHeader local_header(const NewEntry& e, uint32_t crc, uint64_t csize, uint64_t size) {
    zip::DosDateTime when = zip::unix_to_dos_utc(e.date);
    zip::LocalHeader h;
    h.method = e.method;
    h.dos_date = when.date;
    h.dos_time = when.time;
    h.crc32 = crc;
    h.compressed_size = static_cast<uint32_t>(csize);
    h.uncompressed_size = static_cast<uint32_t>(size);
    return h;
}

} // namespace

uint16_t method_for_level(int level) {
    return level == 0 ? zip::kMethodStored : zip::kMethodDeflated;
}

void check_level(int level) {
    if (level < -1 || level > 9) {
        throw ZipError(qd::describe(Z_STREAM_ERROR), "ZLIB STREAM");
    }
}

std::string NewEntry::extra() const {
    return unix_mode ? zip::timestamp_extra(date) : std::string();
}

uint64_t NewEntry::header_size() const {
    return zip::kLocalHeaderSize + name.size() + extra().size();
}

// ---------------------------------------------------------------------------
// Steps.

uint64_t EntryWriter::begin_entry(const NewEntry& entry, uint64_t size) {
    check_name(entry.name);
    directory_.check_room();
    if (size > zip::kMaxField || directory_.entries_end() > zip::kMaxField) {
        too_large("add", entry.name);
    }
    return directory_.entries_end();
}

void EntryWriter::write_local_header(uint64_t position, const NewEntry& entry, uint32_t crc,
                                     uint64_t csize, uint64_t size) {
    channel_.seek(position);
    channel_.write(
        zip::encode_local_header(local_header(entry, crc, csize, size), entry.name, entry.extra()));
}

void EntryWriter::check_fits(const NewEntry& entry, uint64_t header_position, uint64_t csize,
                             uint64_t size) const {
    uint64_t end = header_position + entry.header_size() + csize;
    if (size > zip::kMaxField || csize > zip::kMaxField || end > zip::kMaxField) {
        too_large("add", entry.name);
    }
}

void EntryWriter::finish_entry(const NewEntry& entry, uint64_t header_position, uint32_t crc,
                               uint64_t csize, uint64_t size, bool header_has_sizes) {
    check_fits(entry, header_position, csize, size);
    uint64_t end = header_position + entry.header_size() + csize;
    if (!header_has_sizes) {
        uint8_t fields[12];
        zip::put_u32(fields, crc);
        zip::put_u32(fields + 4, static_cast<uint32_t>(csize));
        zip::put_u32(fields + 8, static_cast<uint32_t>(size));
        channel_.seek(header_position + zip::kLocalCrcOffset);
        channel_.write(fields, sizeof fields);
        channel_.seek(end);
    }
    zip::LocalHeader header = local_header(entry, crc, csize, size);
    directory_.record(Entry::written(entry.name, header, static_cast<uint32_t>(header_position),
                                     entry.date, entry.extra(), entry.unix_mode),
                      end);
}

NewEntry EntryWriter::new_entry(const std::string& name, const Options& o) const {
    NewEntry e;
    e.name = name;
    e.method = method_for_level(o.level);
    e.date = o.date.value_or(now());
    e.unix_mode = o.unix_mode;
    return e;
}

// ---------------------------------------------------------------------------
// Whole entries.

bool EntryWriter::add_data(const std::string& name, std::string_view data, const Options& o) {
    if (directory_.contains(name)) {
        return false;
    }
    check_level(o.level);
    NewEntry entry = new_entry(name, o);
    uint64_t position = begin_entry(entry, data.size());
    uint32_t crc = qd::crc32_of(data.data(), data.size());
    std::string packed;
    std::string_view body = data;
    if (entry.method == zip::kMethodDeflated) {
        int code = qd::deflate_raw(data, o.level, packed);
        if (code != Z_STREAM_END) {
            throw ZipError(qd::describe(code), "ZLIB");
        }
        body = packed;
    }
    check_fits(entry, position, body.size(), data.size());
    write_local_header(position, entry, crc, body.size(), data.size());
    channel_.write(body);
    finish_entry(entry, position, crc, body.size(), data.size(), true);
    return true;
}

bool EntryWriter::add_channel(const std::string& name, Tcl_Channel source, const Options& o,
                              std::optional<uint64_t> expected_size,
                              const std::string& source_label) {
    if (directory_.contains(name)) {
        return false;
    }
    check_level(o.level);
    std::string label = source_label.empty() ? Tcl_GetChannelName(source) : source_label;
    NewEntry entry = new_entry(name, o);
    uint64_t position = begin_entry(entry, expected_size.value_or(0));
    constexpr size_t kBuffer = 64 * 1024;
    qd::DeflatingWriter deflater;
    if (entry.method == zip::kMethodDeflated) {
        int code = deflater.start(o.level, qd::kRawWindowBits, kBuffer);
        if (code != Z_OK) {
            throw ZipError(qd::describe(code), "ZLIB");
        }
    }
    write_local_header(position, entry, 0, 0, 0);

    std::vector<char> in(kBuffer);
    uint32_t crc = 0;
    uint64_t size = 0, csize = 0;
    auto emit = [&](const uint8_t* p, size_t n) {
        csize += n;
        check_fits(entry, position, csize, size);
        channel_.write(p, n);
        return true;
    };
    auto check = [](int code, int success) {
        if (code != success) {
            throw ZipError("unexpected zlib deflate error", "ZLIB");
        }
    };
    while (size_t n = read_piece(source, in, label)) {
        crc = qd::crc32_of(in.data(), n, crc);
        size += n;
        if (entry.method == zip::kMethodStored) {
            emit(reinterpret_cast<const uint8_t*>(in.data()), n);
        } else {
            check(deflater.write(in.data(), n, emit), Z_OK);
        }
    }
    if (entry.method == zip::kMethodDeflated) {
        check(deflater.finish(emit), Z_STREAM_END);
    }
    if (expected_size && size != *expected_size) {
        throw ZipError("file \"" + label + "\" " + (size > *expected_size ? "grew" : "shrank") +
                           " while it was added",
                       "ZIP CHANGED");
    }
    finish_entry(entry, position, crc, csize, size, false);
    return true;
}

void EntryWriter::copy(EntryReader& source, std::string_view key) {
    const Entry* found = source.directory().find(key);
    if (!found) {
        return;
    }
    Entry e = *found;
    LocalEntry l = source.locate(e);
    uint64_t total = (l.data.start - e.ino) + l.data.sizes.compressed_size + l.descriptor;
    directory_.check_room();
    uint64_t position = directory_.entries_end();
    if (position > zip::kMaxField || position + total > zip::kMaxField) {
        too_large("copy", e.key);
    }
    copy_bytes(source.channel(), e.ino, channel_, position, total, "entry data");
    e.move_to(static_cast<uint32_t>(position));
    directory_.record(std::move(e), position + total);
}

} // namespace quarrion::archive
