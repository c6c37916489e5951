// zip_handle.cpp -- opening, reading, appending to and closing an archive.
//
// Entries are only ever appended at `toc_offset_`; the directory is rewritten
// there at close.  Every record is encoded and decoded with zipformat, and
// every limit of the format (65,535 entries, 32-bit sizes and offsets) is
// checked before the bytes that would break it are written.

#include "zip_handle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "deflate.h"

namespace quarrion::archive {

namespace qd = quarrion::deflate;

std::string bytes_of(Tcl_Obj* obj) {
    int length;
    const unsigned char* p = Tcl_GetByteArrayFromObj(obj, &length);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
}

Tcl_Obj* new_bytes(std::string_view bytes) {
    return Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
}

std::string lower_latin1(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 0xc0 && u <= 0xde && u != 0xd7)) {
            c = static_cast<char>(u + 32);
        }
    }
    return out;
}

namespace {

// Reads through the handle's channel for zipformat's reader.
class ChannelSource final : public zip::ByteSource {
  public:
    explicit ChannelSource(ZipHandle& h) : h_(h) {}
    int64_t size() override {
        try {
            return static_cast<int64_t>(h_.file_size());
        } catch (const ZipError&) {
            return -1;
        }
    }
    bool read_at(uint64_t offset, void* buffer, size_t n) override {
        try {
            h_.seek(offset);
            h_.read_exact(buffer, n, "record");
            return true;
        } catch (const ZipError&) {
            return false;
        }
    }

  private:
    ZipHandle& h_;
};

std::string hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", v);
    return buffer;
}

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

void check_level(int level) {
    if (level < -1 || level > 9) {
        throw ZipError(qd::describe(Z_STREAM_ERROR), "ZLIB STREAM");
    }
}

void check_name(const std::string& name) {
    if (name.size() > 0xffff) {
        throw ZipError("entry name too long: " + std::to_string(name.size()) +
                           " bytes (at most 65535)",
                       "ZIP NAME");
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Life cycle.

ZipHandle::ZipHandle(Tcl_Interp* interp, Tcl_Channel channel)
    : interp_(interp), channel_(channel), name_(Tcl_GetChannelName(channel)) {}

ZipHandle* ZipHandle::open(Tcl_Interp* interp, Tcl_Obj* path, const char* access,
                           int permissions) {
    bool existed = Tcl_FSAccess(path, F_OK) == 0;
    Tcl_Channel channel = Tcl_FSOpenFileChannel(interp, path, access, permissions);
    if (!channel) {
        throw ZipError(Tcl_GetStringResult(interp), "POSIX");
    }
    Tcl_RegisterChannel(interp, channel);
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    Tcl_SetChannelBufferSize(channel, 256 * 1024);
    auto* h = new ZipHandle(interp, channel);
    Tcl_CreateCloseHandler(channel, channel_closed, h);
    h->readonly_ = std::strcmp(access, "r") == 0;
    h->existed_ = existed;
    if (existed) {
        try {
            h->read_directory();
        } catch (...) {
            h->abandon();
            throw;
        }
    }
    std::string command = "::" + h->name_;
    h->command_ = Tcl_CreateObjCommand(interp, command.c_str(), HandleObjCmd, h, command_deleted);
    return h;
}

void ZipHandle::read_directory() {
    ChannelSource source(*this);
    zip::Directory directory;
    zip::ReadStatus status = zip::read_directory(source, directory);
    switch (status) {
    case zip::ReadStatus::ok:
        break;
    case zip::ReadStatus::not_zip:
        throw ZipError("bad end of central directory record", "ZIP FORMAT");
    case zip::ReadStatus::io_error:
        throw ZipError(channel_error("reading"), "ZIP IO");
    default: {
        // A ZIP64 locator right before the end record: the directory does
        // not lie where this format puts it.
        uint8_t locator[4];
        constexpr uint64_t kLocatorSize = 20;
        if (directory.end_offset >= kLocatorSize &&
            source.read_at(directory.end_offset - kLocatorSize, locator, sizeof locator) &&
            zip::get_u32(locator) == 0x07064b50) {
            throw ZipError("unsupported ZIP64 archive", "ZIP FORMAT");
        }
        throw ZipError("bad central file header", "ZIP FORMAT");
    }
    }
    end_ = directory.end;
    directory_start_ = directory.directory_start;
    toc_offset_ = directory_start_;
    for (zip::CentralEntry& ce : directory.entries) {
        Entry e;
        e.key = lower_latin1(ce.name);
        e.record = ce.record;
        e.raw = zip::encode_central_record(ce.record, ce.name, ce.extra, ce.comment);
        e.name = std::move(ce.name);
        e.extra = std::move(ce.extra);
        e.comment = std::move(ce.comment);
        e.mtime = zip::dos_to_unix_utc(ce.record.dos_date, ce.record.dos_time);
        e.ino = ce.record.local_header_offset;
        e.read_at_open = true;
        record_entry(std::move(e));
    }
    toc_size_ = entries_.size();
}

ZipHandle* ZipHandle::lookup(Tcl_Interp* interp, Tcl_Obj* name) {
    std::string command = Tcl_GetString(name);
    if (command.rfind("::", 0) != 0) {
        command = "::" + command;
    }
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, command.c_str(), &info) ||
        info.deleteProc != command_deleted || !info.objClientData) {
        throw ZipError("not an archive handle: \"" + std::string(Tcl_GetString(name)) + "\"",
                       "ZIP HANDLE");
    }
    return static_cast<ZipHandle*>(info.objClientData);
}

void ZipHandle::channel_closed(ClientData data) {
    auto* h = static_cast<ZipHandle*>(data);
    h->channel_ = nullptr;
    if (h->command_) {
        Tcl_Command command = h->command_;
        h->command_ = nullptr;
        Tcl_DeleteCommandFromToken(h->interp_, command);
    }
    Tcl_EventuallyFree(h, free_handle);
}

void ZipHandle::command_deleted(ClientData data) {
    static_cast<ZipHandle*>(data)->command_ = nullptr;
}

void ZipHandle::free_handle(char* data) {
    delete reinterpret_cast<ZipHandle*>(data);
}

void ZipHandle::abandon() {
    if (channel_) {
        Tcl_UnregisterChannel(interp_, channel_);  // runs channel_closed
    }
}

void ZipHandle::close() {
    std::string failure;
    if (!readonly_ && (entries_.empty() || entries_.size() != toc_size_ || force_write_)) {
        try {
            std::string directory;
            for (const Entry& e : entries_) {
                directory += e.raw;
            }
            if (toc_offset_ > kMaxField || directory.size() > kMaxField) {
                throw ZipError("archive too large: offsets and sizes are limited to 4 GiB",
                               "ZIP LIMIT");
            }
            zip::EndRecord end;
            end.entries_this_disk = end.entries_total = static_cast<uint16_t>(entries_.size());
            end.directory_size = static_cast<uint32_t>(directory.size());
            end.directory_offset = static_cast<uint32_t>(toc_offset_);
            auto end_bytes = zip::encode_end_record(end);
            seek(toc_offset_);
            write(directory);
            write(end_bytes.data(), end_bytes.size());
            uint64_t length = toc_offset_ + directory.size() + end_bytes.size();
            // Whatever lies beyond (the rest of a failed entry) would hide
            // the end record from readers.
            if (file_size() > length &&
                Tcl_TruncateChannel(channel_, static_cast<Tcl_WideInt>(length)) != TCL_OK) {
                throw ZipError(channel_error("truncating"), "ZIP IO");
            }
        } catch (const ZipError& e) {
            failure = e.what();
        }
    }
    Tcl_Channel channel = channel_;
    Tcl_Interp* interp = interp_;
    std::string name = name_;
    // Unregistering closes the channel; channel_closed frees this object.
    Tcl_ResetResult(interp);
    if (Tcl_UnregisterChannel(interp, channel) != TCL_OK && failure.empty()) {
        failure = Tcl_GetStringResult(interp);
        if (failure.empty()) {
            failure = "error closing \"" + name + "\": " + Tcl_ErrnoMsg(Tcl_GetErrno());
        }
    }
    if (!failure.empty()) {
        throw ZipError(failure, "ZIP IO");
    }
}

// ---------------------------------------------------------------------------
// Channel access.

std::string ZipHandle::channel_error(const char* what) const {
    return std::string("error ") + what + " \"" + name_ + "\": " + Tcl_ErrnoMsg(Tcl_GetErrno());
}

void ZipHandle::seek(uint64_t position) {
    if (Tcl_Seek(channel_, static_cast<Tcl_WideInt>(position), SEEK_SET) < 0) {
        throw ZipError(channel_error("seeking"), "ZIP IO");
    }
}

uint64_t ZipHandle::file_size() {
    Tcl_WideInt p = Tcl_Seek(channel_, 0, SEEK_END);
    if (p < 0) {
        throw ZipError(channel_error("seeking"), "ZIP IO");
    }
    return static_cast<uint64_t>(p);
}

void ZipHandle::read_exact(void* buffer, size_t n, const char* what) {
    auto* out = static_cast<char*>(buffer);
    while (n > 0) {
        int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
        int got = Tcl_Read(channel_, out, chunk);
        if (got < 0) {
            throw ZipError(channel_error("reading"), "ZIP IO");
        }
        if (got == 0) {
            throw ZipError(std::string(what) + " runs past the end of the archive", "ZIP FORMAT");
        }
        out += got;
        n -= static_cast<size_t>(got);
    }
}

void ZipHandle::write(const void* bytes, size_t n) {
    // Whatever is written may cover the old directory: close rewrites it.
    force_write_ = true;
    const auto* p = static_cast<const char*>(bytes);
    while (n > 0) {
        int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
        if (Tcl_Write(channel_, p, chunk) != chunk) {
            throw ZipError(channel_error("writing"), "ZIP IO");
        }
        p += chunk;
        n -= static_cast<size_t>(chunk);
    }
}

// ---------------------------------------------------------------------------
// Directory.

const Entry* ZipHandle::find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

void ZipHandle::record_entry(Entry entry) {
    index_[entry.key] = entries_.size();
    entries_.push_back(std::move(entry));
}

uint64_t ZipHandle::begin_entry(const std::string& name, uint64_t size) {
    check_name(name);
    if (entries_.size() >= zip::kMaxEntries) {
        throw ZipError("too many entries: an archive holds at most 65535", "ZIP LIMIT");
    }
    if (size > kMaxField || toc_offset_ > kMaxField) {
        throw ZipError("cannot add \"" + name +
                           "\": archive sizes and offsets are limited to 4 GiB",
                       "ZIP LIMIT");
    }
    return toc_offset_;
}

void ZipHandle::write_local_header(uint64_t position, const std::string& name, uint16_t method,
                                   zip::DosDateTime when, uint32_t crc, uint64_t csize,
                                   uint64_t size) {
    zip::LocalHeader h;
    h.method = method;
    h.dos_date = when.date;
    h.dos_time = when.time;
    h.crc32 = crc;
    h.compressed_size = static_cast<uint32_t>(csize);
    h.uncompressed_size = static_cast<uint32_t>(size);
    seek(position);
    write(zip::encode_local_header(h, name));
}

void ZipHandle::check_fits(const std::string& name, uint64_t header_position, uint64_t csize,
                           uint64_t size) const {
    uint64_t end = header_position + zip::kLocalHeaderSize + name.size() + csize;
    if (size > kMaxField || csize > kMaxField || end > kMaxField) {
        throw ZipError("cannot add \"" + name +
                           "\": archive sizes and offsets are limited to 4 GiB",
                       "ZIP LIMIT");
    }
}

void ZipHandle::finish_entry(const std::string& name, uint64_t header_position, uint16_t method,
                             int64_t date, uint32_t crc, uint64_t csize, uint64_t size,
                             bool header_has_sizes) {
    check_fits(name, header_position, csize, size);
    uint64_t end = header_position + zip::kLocalHeaderSize + name.size() + csize;
    if (!header_has_sizes) {
        uint8_t fields[12];
        zip::put_u32(fields, crc);
        zip::put_u32(fields + 4, static_cast<uint32_t>(csize));
        zip::put_u32(fields + 8, static_cast<uint32_t>(size));
        seek(header_position + zip::kLocalCrcOffset);
        write(fields, sizeof fields);
        seek(end);
    }
    zip::DosDateTime when = zip::unix_to_dos_utc(date);
    Entry e;
    e.key = name;
    e.name = name;
    e.record.method = method;
    e.record.dos_date = when.date;
    e.record.dos_time = when.time;
    e.record.crc32 = crc;
    e.record.compressed_size = static_cast<uint32_t>(csize);
    e.record.uncompressed_size = static_cast<uint32_t>(size);
    e.record.local_header_offset = static_cast<uint32_t>(header_position);
    e.raw = zip::encode_central_record(e.record, name);
    e.mtime = date;
    e.ino = static_cast<uint32_t>(header_position);
    record_entry(std::move(e));
    toc_offset_ = end;
}


bool ZipHandle::add_entry_data(const std::string& name, std::string_view data,
                               const AddOptions& o) {
    if (contains(name)) {
        return false;
    }
    check_level(o.level);
    uint64_t position = begin_entry(name, data.size());
    uint16_t method = o.level == 0 ? zip::kMethodStored : zip::kMethodDeflated;
    uint32_t crc = qd::crc32_of(data.data(), data.size());
    std::string packed;
    std::string_view body = data;
    if (method == zip::kMethodDeflated) {
        int code = qd::deflate_raw(data, o.level, packed);
        if (code != Z_STREAM_END) {
            throw ZipError(qd::describe(code), "ZLIB");
        }
        body = packed;
    }
    check_fits(name, position, body.size(), data.size());
    int64_t date = o.date.value_or(now());
    write_local_header(position, name, method, zip::unix_to_dos_utc(date), crc, body.size(),
                       data.size());
    write(body);
    finish_entry(name, position, method, date, crc, body.size(), data.size(), true);
    return true;
}

bool ZipHandle::add_entry_channel(const std::string& name, Tcl_Channel source,
                                  const AddOptions& o, std::optional<uint64_t> expected_size,
                                  const std::string& source_label) {
    if (contains(name)) {
        return false;
    }
    check_level(o.level);
    std::string label = source_label.empty() ? Tcl_GetChannelName(source) : source_label;
    uint64_t position = begin_entry(name, expected_size.value_or(0));
    uint16_t method = o.level == 0 ? zip::kMethodStored : zip::kMethodDeflated;
    qd::Deflater deflater;
    if (method == zip::kMethodDeflated) {
        int code = deflater.init(o.level, qd::kRawWindowBits);
        if (code != Z_OK) {
            throw ZipError(qd::describe(code), "ZLIB");
        }
    }
    int64_t date = o.date.value_or(now());
    write_local_header(position, name, method, zip::unix_to_dos_utc(date), 0, 0, 0);

    constexpr size_t kBuffer = 64 * 1024;
    std::vector<unsigned char> in(kBuffer), out(kBuffer);
    uint32_t crc = 0;
    uint64_t size = 0, csize = 0;
    z_stream& s = deflater.stream();
    auto emit = [&](const unsigned char* p, size_t n) {
        csize += n;
        check_fits(name, position, csize, size);
        write(p, n);
    };
    // Runs the compressor over what it holds, writing full buffers.
    auto pump = [&](int flush) {
        int code;
        do {
            s.next_out = out.data();
            s.avail_out = static_cast<uInt>(out.size());
            code = deflater.run(flush);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                throw ZipError("unexpected zlib deflate error", "ZLIB");
            }
            emit(out.data(), out.size() - s.avail_out);
        } while (flush == Z_FINISH ? code != Z_STREAM_END : s.avail_out == 0);
    };
    for (;;) {
        int n = Tcl_Read(source, reinterpret_cast<char*>(in.data()), static_cast<int>(in.size()));
        if (n < 0) {
            throw ZipError("error reading \"" + label + "\": " + Tcl_ErrnoMsg(Tcl_GetErrno()),
                           "ZIP IO");
        }
        if (n == 0) {
            if (!Tcl_Eof(source)) {
                throw ZipError("error reading \"" + label + "\": channel would block", "ZIP IO");
            }
            break;
        }
        crc = qd::crc32_of(in.data(), static_cast<size_t>(n), crc);
        size += static_cast<uint64_t>(n);
        if (method == zip::kMethodStored) {
            emit(in.data(), static_cast<size_t>(n));
        } else {
            s.next_in = in.data();
            s.avail_in = static_cast<uInt>(n);
            pump(Z_NO_FLUSH);
        }
    }
    if (method == zip::kMethodDeflated) {
        pump(Z_FINISH);
    }
    if (expected_size && size != *expected_size) {
        throw ZipError("file \"" + label + "\" " + (size > *expected_size ? "grew" : "shrank") +
                           " while it was added",
                       "ZIP CHANGED");
    }
    finish_entry(name, position, method, date, crc, csize, size, false);
    return true;
}

// ---------------------------------------------------------------------------
// Reading, copying, extracting.

namespace {

struct LocalEntry {
    zip::LocalHeader header;
    uint64_t data_start = 0;
    uint64_t csize = 0;         // bytes of entry data
    uint64_t descriptor = 0;    // bytes of data descriptor after the data
    uint32_t crc = 0;
};

// Reads and checks the local header of `e`.  Sizes come from the local
// header, or from the directory when they follow the data (flag bit 3).
LocalEntry read_local(ZipHandle& h, const Entry& e) {
    ChannelSource source(h);
    LocalEntry l;
    zip::ReadStatus status = zip::read_local_header(source, e.ino, l.header, l.data_start);
    if (status == zip::ReadStatus::io_error) {
        throw ZipError("error reading \"" + h.name() + "\"", "ZIP IO");
    }
    if (status != zip::ReadStatus::ok) {
        throw ZipError("bad local file header in " + e.key, "ZIP FORMAT");
    }
    l.csize = l.header.compressed_size;
    l.crc = l.header.crc32;
    if (l.header.flags & zip::kFlagDataDescriptor) {
        l.csize = e.record.compressed_size;
        l.crc = e.record.crc32;
        uint8_t signature[4];
        l.descriptor = 12;
        if (source.read_at(l.data_start + l.csize, signature, 4) &&
            zip::get_u32(signature) == 0x08074b50) {
            l.descriptor = 16;
        }
    }
    uint64_t size = static_cast<uint64_t>(std::max<int64_t>(source.size(), 0));
    if (l.data_start + l.csize + l.descriptor > size) {
        throw ZipError("bad local file header in " + e.key + ": data runs past the end",
                       "ZIP FORMAT");
    }
    return l;
}

} // namespace

std::string ZipHandle::data(std::string_view key, bool verify) {
    const Entry* e = find(key);
    if (!e) {
        return {};
    }
    LocalEntry l = read_local(*this, *e);
    std::string raw(l.csize, '\0');
    seek(l.data_start);
    read_exact(raw.data(), raw.size(), "entry data");
    std::string out;
    if (l.header.method == zip::kMethodStored) {
        out = std::move(raw);
    } else {
        int code = qd::inflate_raw(raw, out, e->record.uncompressed_size);
        if (code != Z_STREAM_END) {
            throw ZipError(e->name + ": inflate error: " + qd::describe(code), "ZIP INFLATE");
        }
    }
    if (verify) {
        uint32_t got = qd::crc32_of(out.data(), out.size());
        if (got != l.crc) {
            throw ZipError(e->name + ": crc mismatch: expected 0x" + hex(l.crc) + ", got 0x" +
                               hex(got),
                           "ZIP CRC");
        }
    }
    return out;
}

void ZipHandle::copy_from(ZipHandle& source, std::string_view key) {
    const Entry* found = source.find(key);
    if (!found) {
        return;
    }
    Entry e = *found;
    LocalEntry l = read_local(source, e);
    uint64_t header_size = l.data_start - e.ino;
    uint64_t total = header_size + l.csize + l.descriptor;
    if (entries_.size() >= zip::kMaxEntries) {
        throw ZipError("too many entries: an archive holds at most 65535", "ZIP LIMIT");
    }
    uint64_t position = toc_offset_;
    if (position > kMaxField || position + total > kMaxField) {
        throw ZipError("cannot copy \"" + e.key +
                           "\": archive sizes and offsets are limited to 4 GiB",
                       "ZIP LIMIT");
    }
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(total, 1 << 20)));
    uint64_t done = 0;
    while (done < total) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), total - done));
        source.seek(e.ino + done);
        source.read_exact(buffer.data(), n, "entry data");
        seek(position + done);
        write(buffer.data(), n);
        done += n;
    }
    e.ino = static_cast<uint32_t>(position);
    e.record.local_header_offset = e.ino;
    zip::put_u32(reinterpret_cast<uint8_t*>(e.raw.data()) + zip::kCentralOffsetField, e.ino);
    e.read_at_open = false;
    record_entry(std::move(e));
    toc_offset_ = position + total;
}

void ZipHandle::extract(std::string_view key) {
    std::string name(key);
    bool unsafe = name.empty() || name[0] == '/';
    for (size_t start = 0; !unsafe && start <= name.size();) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            slash = name.size();
        }
        unsafe = name.compare(start, slash - start, "..") == 0;
        start = slash + 1;
    }
    if (unsafe && !name.empty()) {
        throw ZipError("refusing to extract \"" + name +
                           "\": the name is an absolute path or has a \"..\" component",
                       "ZIP UNSAFE");
    }
    std::string bytes = data(key, true);
    if (bytes.empty()) {
        return;
    }
    ObjRef path(new_bytes(name));
    Tcl_Channel out = Tcl_FSOpenFileChannel(interp_, path.get(), "w", 0666);
    if (!out) {
        throw ZipError(Tcl_GetStringResult(interp_), "POSIX");
    }
    Tcl_SetChannelOption(nullptr, out, "-translation", "binary");
    bool ok = Tcl_Write(out, bytes.data(), static_cast<int>(bytes.size())) ==
              static_cast<int>(bytes.size());
    int errno_saved = Tcl_GetErrno();
    if (Tcl_Close(nullptr, out) != TCL_OK || !ok) {
        throw ZipError("error writing \"" + name + "\": " +
                           Tcl_ErrnoMsg(ok ? Tcl_GetErrno() : errno_saved),
                       "ZIP IO");
    }
}

// ---------------------------------------------------------------------------
// Prefix, times.

int64_t ZipHandle::prefix() const {
    if (!existed_) {
        return entries_.empty() ? 0 : entries_.front().ino;
    }
    if (directory_start_ == end_.directory_offset) {
        return entries_.empty() ? 0 : entries_.front().ino;
    }
    return static_cast<int64_t>(directory_start_) - static_cast<int64_t>(end_.directory_offset);
}

void ZipHandle::adjust_prefix() {
    if (!existed_) {
        return;
    }
    int64_t difference =
        static_cast<int64_t>(directory_start_) - static_cast<int64_t>(end_.directory_offset);
    if (difference == 0) {
        return;
    }
    // Only the records read at open carry offsets relative to the old start;
    // entries added since were written at absolute positions.
    for (Entry& e : entries_) {
        if (!e.read_at_open) {
            continue;
        }
        int64_t ino = static_cast<int64_t>(e.ino) + difference;
        if (ino < 0 || ino > static_cast<int64_t>(kMaxField)) {
            throw ZipError("cannot adjust offsets: entry \"" + e.key + "\" would lie at " +
                               std::to_string(ino),
                           "ZIP FORMAT");
        }
    }
    for (Entry& e : entries_) {
        if (e.read_at_open) {
            e.ino = static_cast<uint32_t>(static_cast<int64_t>(e.ino) + difference);
            e.record.local_header_offset = e.ino;
            zip::put_u32(reinterpret_cast<uint8_t*>(e.raw.data()) + zip::kCentralOffsetField,
                         e.ino);
            e.read_at_open = false;
        }
    }
    force_write_ = true;
}

int64_t ZipHandle::oldest_mtime() const {
    if (index_.empty()) {
        throw ZipError("archive \"" + name_ + "\" has no entries", "ZIP EMPTY");
    }
    int64_t oldest = INT64_MAX;
    for (const auto& [key, position] : index_) {
        oldest = std::min(oldest, entries_[position].mtime);
    }
    return oldest;
}

} // namespace quarrion::archive
