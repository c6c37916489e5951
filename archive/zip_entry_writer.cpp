// zip_entry_writer.cpp -- appending entries from bytes, channels and other
// archives (see zip_entry_writer.h).

#include "zip_entry_writer.h"

#include <ctime>
#include <vector>

#include "deflate.h"
#include "tcl_values.h"

namespace quarrion::archive {

namespace qd = quarrion::deflate;

namespace {

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// The name length field of a ZIP header is 16 bits, so 65535 bytes is the most a stored name can
// hold.
void check_name(const std::string& name) {
    if (name.size() > 0xffff) {
        throw ZipError(
            "entry name too long: " + std::to_string(name.size()) + " bytes (at most 65535)",
            "ZIP NAME");
    }
}

// An entry whose size was not known when its local header was written has
// no ZIP64 block there; its sizes must then fit the 32-bit fields.
[[noreturn]] void unknown_size_too_large(const std::string& text) {
    throw ZipError(
        "cannot add \"" + text + "\": its size was not known in advance and reached 4 GiB",
        "ZIP LIMIT");
}

// The bytes left in a channel that can seek (a file), or none.
std::optional<uint64_t> remaining_size(Tcl_Channel source) {
    // Tcl_Tell gives -1 for a channel that cannot seek, which ends the check here. The channel is
    // put back where it was, so the caller reads from the same place; a failed seek to the end
    // gives -1, caught by `end < here`. Example: at offset 100 of a 1000-byte file it returns 900.
    Tcl_WideInt here = Tcl_Tell(source);
    if (here < 0) {
        return std::nullopt;
    }
    Tcl_WideInt end = Tcl_Seek(source, 0, SEEK_END);
    Tcl_Seek(source, here, SEEK_SET);
    if (end < here) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(end - here);
}

// Reads the next piece of `source` into `buffer`: the count, 0 at the end.
// `label` names the source in the ZipError "ZIP IO" of a failed read.
size_t read_piece(Tcl_Channel source, std::vector<char>& buffer, const std::string& label) {
    // A return of 0 without end of file means a non-blocking channel had nothing yet. Treating
    // that as the end would close the entry early with truncated data, so it throws instead.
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

// With `zip64_local` both 32-bit size fields hold kMaxField whatever the sizes are, sending
// readers to the ZIP64 block. add_channel first calls this with a zero CRC and zero sizes, which
// finish_entry patches later.
zip::LocalHeader local_header(const NewEntry& e, uint32_t crc, uint64_t csize, uint64_t size) {
    zip::DosDateTime when = zip::unix_to_dos_utc(e.date);
    zip::LocalHeader h;
    h.version_needed = e.version_needed;
    h.flags = e.flags;
    h.method = e.method;
    h.dos_date = when.date;
    h.dos_time = when.time;
    h.crc32 = crc;
    h.compressed_size = static_cast<uint32_t>(e.zip64_local ? zip::kMaxField : csize);
    h.uncompressed_size = static_cast<uint32_t>(e.zip64_local ? zip::kMaxField : size);
    return h;
}

// True when an entry of `size` bytes may need 8-byte sizes in its local
// header: its data, stored or deflated (deflate output exceeds its input by
// a small fraction at worst: the bound here is generous), may reach 4 GiB.
bool may_need_zip64(uint64_t size, uint16_t method) {
    // Example: 4,250,000,000 bytes. Stored, the bound stays below 4 GiB, so there is no ZIP64
    // block. Deflated, the bound is 4,317,454,826, past 4 GiB, so the local header gets one.
    uint64_t bound = method == zip::kMethodStored ? size : size + size / 64 + (1 << 20);
    return bound >= zip::kMaxField;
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

NewEntry::NewEntry(std::string name_text) : text(std::move(name_text)) {
    StoredName stored = stored_name(text);
    name = std::move(stored.bytes);
    flags = stored.utf8 ? zip::kFlagUtf8Names : 0;
}

// The timestamp extra comes from `date` and appears only with a Unix mode. Central record and
// local header carry the same field.
std::string NewEntry::extra() const {
    return unix_mode ? zip::timestamp_extra(date) : std::string();
}

// The ZIP64 block goes first, uncompressed size then compressed. finish_entry relies on that order
// and position when it patches the sizes 4 bytes into the extra field.
std::string NewEntry::local_extra(uint64_t csize, uint64_t size) const {
    return (zip64_local ? zip::zip64_extra(size, csize, std::nullopt) : std::string()) + extra();
}

// This is computed with zero sizes, yet callers use it as the distance from a header to its data
// even for headers written with the real sizes.
uint64_t NewEntry::header_size() const {
    return zip::kLocalHeaderSize + name.size() + local_extra(0, 0).size();
}

// ---------------------------------------------------------------------------
// Steps.

uint64_t EntryWriter::begin_entry(NewEntry& entry, std::optional<uint64_t> size) {
    check_name(entry.name);
    // Every new entry starts where the directory says the entries end.
    uint64_t position = directory_.entries_end();
    // With no expected size there is no ZIP64 block; check_fits then stops the entry at 4 GiB.
    entry.zip64_local = size && may_need_zip64(*size, entry.method);
    entry.version_needed =
        entry.zip64_local || position >= zip::kMaxField ? zip::kVersionZip64 : zip::kVersionDefault;
    return position;
}

void EntryWriter::write_local_header(uint64_t position, const NewEntry& entry, uint32_t crc,
                                     uint64_t csize, uint64_t size) {
    // The channel may stand anywhere after earlier reads or patches, so the write is positioned
    // explicitly.
    channel_.seek(position);
    channel_.write(zip::encode_local_header(local_header(entry, crc, csize, size), entry.name,
                                            entry.local_extra(csize, size)));
}

void EntryWriter::check_fits(const NewEntry& entry, uint64_t csize, uint64_t size) const {
    // Sizes equal to kMaxField count as too large, since that value in the 32-bit fields is what
    // marks a ZIP64 block.
    if (!entry.zip64_local && (size >= zip::kMaxField || csize >= zip::kMaxField)) {
        unknown_size_too_large(entry.text);
    }
}

void EntryWriter::finish_entry(const NewEntry& entry, uint64_t header_position, uint32_t crc,
                               uint64_t csize, uint64_t size, bool header_has_sizes) {
    check_fits(entry, csize, size);
    // No data descriptor is written, so the entry ends right after its compressed data.
    uint64_t end = header_position + entry.header_size() + csize;
    if (!header_has_sizes) {
        uint8_t fields[12];
        zip::put_u32(fields, crc);
        zip::put_u32(fields + 4, static_cast<uint32_t>(csize));
        zip::put_u32(fields + 8, static_cast<uint32_t>(size));
        channel_.seek(header_position + zip::kLocalCrcOffset);
        // With a ZIP64 block only the CRC is patched: the 32-bit size fields already hold
        // kMaxField from the first header.
        channel_.write(fields, entry.zip64_local ? 4 : sizeof fields);
        if (entry.zip64_local) {
            // The sizes in the ZIP64 block, which leads the extra field.
            uint8_t full[16];
            zip::put_u64(full, size);
            zip::put_u64(full + 8, csize);
            channel_.seek(header_position + zip::kLocalHeaderSize + entry.name.size() + 4);
            channel_.write(full, sizeof full);
        }
        // The channel is moved back to the entry's end so that the next write lands where the next
        // entry belongs.
        channel_.seek(end);
    }
    // The header is rebuilt with the final CRC and sizes for the directory record. Recording it
    // also moves the entries' end to `end`.
    zip::LocalHeader header = local_header(entry, crc, csize, size);
    directory_.record(Entry::written(entry.text, entry.name, header, header_position, size, csize,
                                     entry.date, entry.extra(), entry.unix_mode),
                      end);
}

NewEntry EntryWriter::new_entry(const std::string& text, const Options& o) const {
    NewEntry e(text);
    e.method = method_for_level(o.level);
    // When the options give no date, the current time is used.
    e.date = o.date.value_or(now());
    e.unix_mode = o.unix_mode;
    return e;
}

// ---------------------------------------------------------------------------
// Whole entries.

bool EntryWriter::add_data(const std::string& text, std::string_view data, const Options& o) {
    // Only an exact name blocks the add, so names that differ only in case may coexist. Nothing is
    // written before this returns false.
    if (directory_.contains(text)) {
        return false;
    }
    check_level(o.level);
    NewEntry entry = new_entry(text, o);
    uint64_t position = begin_entry(entry, data.size());
    uint32_t crc = qd::crc32_of(data.data(), data.size());
    std::string packed;
    std::string_view body = data;
    if (entry.method == zip::kMethodDeflated) {
        // The whole input is deflated in memory; anything but Z_STREAM_END means the stream did
        // not complete.
        int code = qd::deflate_raw(data, o.level, packed);
        if (code != Z_STREAM_END) {
            throw ZipError(qd::describe(code), "ZLIB");
        }
        body = packed;
    }
    // Checked before any byte is written, so a deflated body that outgrew the generous bound
    // leaves nothing behind.
    check_fits(entry, body.size(), data.size());
    // The header already holds the real CRC and sizes, hence `header_has_sizes` is true below.
    write_local_header(position, entry, crc, body.size(), data.size());
    channel_.write(body);
    finish_entry(entry, position, crc, body.size(), data.size(), true);
    return true;
}

bool EntryWriter::add_channel(const std::string& text, Tcl_Channel source, const Options& o,
                              std::optional<uint64_t> expected_size,
                              const std::string& source_label) {
    if (directory_.contains(text)) {
        return false;
    }
    check_level(o.level);
    std::string label = source_label.empty() ? Tcl_GetChannelName(source) : source_label;
    NewEntry entry = new_entry(text, o);
    if (!expected_size) {
        // A pipe or socket gives no size. Its entry then has no ZIP64 block and is limited to 4
        // GiB.
        expected_size = remaining_size(source);
    }
    uint64_t position = begin_entry(entry, expected_size);
    constexpr size_t kBuffer = 64 * 1024;
    qd::DeflatingWriter deflater;
    if (entry.method == zip::kMethodDeflated) {
        // Raw window bits leave out the zlib header and trailer, which ZIP data must not contain.
        int code = deflater.start(o.level, qd::kRawWindowBits, kBuffer);
        if (code != Z_OK) {
            throw ZipError(qd::describe(code), "ZLIB");
        }
    }
    // This placeholder header reserves the final header length; finish_entry writes the CRC and
    // sizes over it.
    write_local_header(position, entry, 0, 0, 0);

    std::vector<char> in(kBuffer);
    uint32_t crc = 0;
    uint64_t size = 0, csize = 0;
    // Compressed bytes are counted and checked before each write, so an oversized entry stops at 4
    // GiB rather than after it.
    auto emit = [&](const uint8_t* p, size_t n) {
        csize += n;
        check_fits(entry, csize, size);
        channel_.write(p, n);
        return true;
    };
    auto check = [](int code, int success) {
        if (code != success) {
            throw ZipError("unexpected zlib deflate error", "ZLIB");
        }
    };
    // The loop ends when read_piece returns 0, which it does only at end of file.
    while (size_t n = read_piece(source, in, label)) {
        crc = qd::crc32_of(in.data(), n, crc);
        size += n;
        check_fits(entry, csize, size);
        if (entry.method == zip::kMethodStored) {
            emit(reinterpret_cast<const uint8_t*>(in.data()), n);
        } else {
            check(deflater.write(in.data(), n, emit), Z_OK);
        }
    }
    if (entry.method == zip::kMethodDeflated) {
        check(deflater.finish(emit), Z_STREAM_END);
    }
    // A file that changed while it was read throws here. The bytes already written lie beyond the
    // entries' end and are cut off when the directory is written.
    if (expected_size && size != *expected_size) {
        throw ZipError("file \"" + label + "\" " + (size > *expected_size ? "grew" : "shrank") +
                           " while it was added",
                       "ZIP CHANGED");
    }
    finish_entry(entry, position, crc, csize, size, false);
    return true;
}

void EntryWriter::copy(EntryReader& source, std::string_view text) {
    // Lookup falls back to a name that differs only in case; an absent or ambiguous name copies
    // nothing.
    if (const Entry* found = source.directory().find(text)) {
        copy_entry(source, *found);
    }
}

void EntryWriter::copy_entry(EntryReader& source, const Entry& original) {
    Entry e = original;
    LocalEntry l = source.locate(e);
    // The span copied runs from the local header through name, extra field, data and descriptor.
    // Example: a header at 1000 with data at 1058, 500 compressed bytes and a 16-byte descriptor
    // gives 574 bytes.
    uint64_t total = (l.data.start - e.ino) + l.data.sizes.compressed_size + l.descriptor;
    uint64_t position = directory_.entries_end();
    copy_bytes(source.channel(), e.ino, channel_, position, total, "entry data");
    // Should the record be written anew (for an offset beyond 4 GiB, or
    // back below it), it needs what its local header needs.
    e.version_needed = l.data.header.version_needed;
    // The raw record gets the new offset, which turns into a ZIP64 block when it does not fit 32
    // bits.
    e.move_to(position);
    directory_.record(std::move(e), position + total);
}

bool EntryWriter::copy_data_as(EntryReader& source, const Entry& e, const std::string& text,
                               int64_t date) {
    if (directory_.contains(text)) {
        return false;
    }
    LocalEntry l = source.locate(e);
    uint16_t method = l.data.header.method;
    // Only these two methods can be written under new headers with the data passed through
    // unchanged.
    if (method != zip::kMethodStored && method != zip::kMethodDeflated) {
        throw ZipError("cannot copy the data of " + source.directory().key(e) + ": method " +
                           std::to_string(method),
                       "ZIP METHOD");
    }
    // Flags come only from the name, so no data-descriptor bit carries over; the new header holds
    // the CRC and sizes itself.
    NewEntry entry(text);
    entry.method = method;
    entry.date = date;
    const zip::DataSizes& sizes = l.data.sizes;
    uint64_t position = begin_entry(entry, sizes.uncompressed_size);
    check_fits(entry, sizes.compressed_size, sizes.uncompressed_size);
    write_local_header(position, entry, sizes.crc32, sizes.compressed_size,
                       sizes.uncompressed_size);
    // The source's compressed bytes go directly after the new header, at the offset header_size
    // gives.
    copy_bytes(source.channel(), l.data.start, channel_, position + entry.header_size(),
               sizes.compressed_size, "entry data");
    finish_entry(entry, position, sizes.crc32, sizes.compressed_size, sizes.uncompressed_size,
                 true);
    return true;
}

} // namespace quarrion::archive
