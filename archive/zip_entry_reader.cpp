// zip_entry_reader.cpp -- placing, reading, inflating and extracting entry
// data (see zip_entry_reader.h).

#include "zip_entry_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "deflate.h"
#include "tcl_values.h"

namespace quarrion::archive {

namespace qd = quarrion::deflate;

namespace {

std::string hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", v);
    return buffer;
}

// True for an absolute name or one with a ".." component.
bool escapes(const std::string& name) {
    bool unsafe = name.empty() || name[0] == '/';
    for (size_t start = 0; !unsafe && start <= name.size();) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            slash = name.size();
        }
        unsafe = name.compare(start, slash - start, "..") == 0;
        start = slash + 1;
    }
    return unsafe && !name.empty();
}

} // namespace

LocalEntry EntryReader::locate(const Entry& e) {
    ChannelSource source(channel_);
    LocalEntry l;
    zip::DataSizes central{e.record().crc32, e.csize, e.size};
    zip::ReadStatus status = zip::read_entry_data(source, e.ino, central, l.data);
    if (status == zip::ReadStatus::io_error) {
        throw ZipError("error reading \"" + channel_.name() + "\"", "ZIP IO");
    }
    if (status != zip::ReadStatus::ok) {
        throw ZipError("bad local file header in " + directory_.key(e), "ZIP FORMAT");
    }
    uint64_t data_end = l.data.start + l.data.sizes.compressed_size;
    if (l.data.header.flags & zip::kFlagDataDescriptor) {
        // CRC-32 and the sizes, 8 bytes each after a ZIP64 local header,
        // behind an optional signature.
        uint8_t signature[4];
        l.descriptor = l.data.zip64 ? 20 : 12;
        if (source.read_at(data_end, signature, 4) &&
            zip::get_u32(signature) == zip::kDataDescriptorSignature) {
            l.descriptor += 4;
        }
    }
    uint64_t size = static_cast<uint64_t>(std::max<int64_t>(source.size(), 0));
    if (data_end + l.descriptor > size) {
        throw ZipError("bad local file header in " + directory_.key(e) + ": data runs past the end",
                       "ZIP FORMAT");
    }
    return l;
}

std::string EntryReader::data(std::string_view text, bool verify) {
    const Entry* e = directory_.find(text);
    if (!e) {
        return {};
    }
    LocalEntry l = locate(*e);
    // A script value holds less than 2 GiB.
    constexpr uint64_t kMaxHeld = 0x7fffffff;
    if (l.data.sizes.uncompressed_size > kMaxHeld || l.data.sizes.compressed_size > kMaxHeld) {
        throw ZipError("entry \"" + e->text + "\" is too large to read into memory", "ZIP LIMIT");
    }
    std::string out;
    if (l.data.header.method == zip::kMethodStored) {
        // locate() has checked that these bytes are in the file.
        out.resize(l.data.sizes.compressed_size);
        channel_.seek(l.data.start);
        channel_.read_exact(out.data(), out.size(), "entry data");
    } else {
        out = inflate(*e, l);
    }
    if (verify) {
        uint32_t expected = l.data.sizes.crc32;
        uint32_t got = qd::crc32_of(out.data(), out.size());
        if (got != expected) {
            throw ZipError(
                e->text + ": crc mismatch: expected 0x" + hex(expected) + ", got 0x" + hex(got),
                "ZIP CRC");
        }
        if (out.size() != l.data.sizes.uncompressed_size) {
            throw ZipError(e->text + ": size mismatch: expected " +
                               std::to_string(l.data.sizes.uncompressed_size) + ", got " +
                               std::to_string(out.size()),
                           "ZIP SIZE");
        }
    }
    return out;
}

std::string EntryReader::inflate(const Entry& e, const LocalEntry& l) {
    constexpr size_t kPiece = 64 * 1024;
    const uint64_t compressed = l.data.sizes.compressed_size;
    // The output grows with the data actually inflated (doubling), never
    // from the size the archive claims, and stops one byte past that size:
    // data longer than its entry says is damaged, and a small archive
    // cannot make the editor allocate gigabytes.
    const uint64_t recorded = l.data.sizes.uncompressed_size;
    // An input buffer no larger than the data (small entries are common).
    qd::InflatingReader reader(static_cast<size_t>(std::min<uint64_t>(kPiece, compressed + 1)));
    int code = reader.start();
    std::string out;
    if (code == Z_OK) {
        uint64_t consumed = 0;
        channel_.seek(l.data.start);
        auto fill = [&](uint8_t* buffer, size_t n) -> ptrdiff_t {
            size_t want = static_cast<size_t>(std::min<uint64_t>(n, compressed - consumed));
            channel_.read_exact(buffer, want, "entry data");
            consumed += want;
            return static_cast<ptrdiff_t>(want);
        };
        for (;;) {
            size_t have = out.size();
            uint64_t room = recorded + 1 - have;
            size_t piece = static_cast<size_t>(std::min<uint64_t>(std::max(have, kPiece), room));
            out.resize(have + piece);
            qd::InflatingReader::Step step =
                reader.read(reinterpret_cast<uint8_t*>(out.data() + have), piece, fill);
            out.resize(have + step.produced);
            if (step.status == qd::InflatingReader::Status::ended) {
                return out;
            }
            if (step.status != qd::InflatingReader::Status::filled || out.size() > recorded) {
                // Data that ends before its stream does, or runs on past
                // the entry's size, is damaged data.
                code =
                    step.status == qd::InflatingReader::Status::corrupt ? step.code : Z_DATA_ERROR;
                break;
            }
        }
    }
    throw ZipError(e.text + ": inflate error: " + qd::describe(code), "ZIP INFLATE");
}

void EntryReader::extract(Tcl_Interp* interp, std::string_view text) {
    std::string name(text);
    if (escapes(name)) {
        throw ZipError("refusing to extract \"" + name +
                           "\": the name is an absolute path or has a \"..\" component",
                       "ZIP UNSAFE");
    }
    std::string bytes = data(text, true);
    if (bytes.empty()) {
        return;
    }
    // "./" in front: Tcl expands a leading "~" or "~user" of a path to a
    // home directory, and a name from an archive is a name, nothing more.
    ObjRef path(new_text("./" + name));
    Tcl_Channel out = Tcl_FSOpenFileChannel(interp, path.get(), "w", 0666);
    if (!out) {
        throw ZipError(Tcl_GetStringResult(interp), "POSIX");
    }
    Tcl_SetChannelOption(nullptr, out, "-translation", "binary");
    bool ok = Tcl_Write(out, bytes.data(), static_cast<int>(bytes.size())) ==
              static_cast<int>(bytes.size());
    int errno_saved = Tcl_GetErrno();
    if (Tcl_Close(nullptr, out) != TCL_OK || !ok) {
        throw ZipError(
            "error writing \"" + name + "\": " + Tcl_ErrnoMsg(ok ? Tcl_GetErrno() : errno_saved),
            "ZIP IO");
    }
}

} // namespace quarrion::archive
