// zlib_command.cpp -- the `zlib` command.
//
//   zlib adler32|crc32 data ?start?
//   zlib compress|deflate data ?level?
//   zlib decompress|inflate data ?bufferSize?
//   zlib fcopy ?options? inchan outchan
//
// Checksums come back as signed 32-bit integers.  Whole-buffer subcommands
// report zlib's own text for a failing code; fcopy streams through two
// buffers of -buffersize bytes whatever the input's length.

#include "zlib_command.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "deflate.h"

namespace {

namespace qd = quarrion::deflate;

struct ZlibState {
    Tcl_CmdInfo previous{};  // the command registered before ours
    bool has_previous = false;
};

const char* const kSubcommands[] = {"adler32", "crc32",   "compress", "deflate",
                                    "decompress", "inflate", "fcopy",    nullptr};
enum Subcommand { kAdler32, kCrc32, kCompress, kDeflate, kDecompress, kInflate, kFcopy };

// Subcommands of Tcl's own zlib command that its http package uses.
const char* const kHandedOn[] = {"stream", "push", "gzip", "gunzip"};

const char* const kFcopyUsage[] = {
    "Usage: zlib fcopy ", "?-compress? ?-level <1-9>? ?-size bytes? ",
    "?-buffersize bytes? ?-command callback? ", "?-in varName? ?-out varName? ",
    "?-crc32 varName? ?-adler32 varName? ", "inchan outchan"};

const char* code_name(int code) {
    switch (code) {
    case Z_STREAM_ERROR: return "STREAM";
    case Z_DATA_ERROR: return "DATA";
    case Z_MEM_ERROR: return "MEMORY";
    case Z_BUF_ERROR: return "BUFFER";
    case Z_VERSION_ERROR: return "VERSION";
    case Z_NEED_DICT: return "NEED_DICT";
    default: return "UNKNOWN";
    }
}

int zlib_error(Tcl_Interp* interp, int code) {
    Tcl_SetResult(interp, const_cast<char*>(qd::describe(code)), TCL_STATIC);
    Tcl_SetErrorCode(interp, "ZLIB", code_name(code), nullptr);
    return TCL_ERROR;
}

int message_error(Tcl_Interp* interp, const std::string& message, const char* code) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    Tcl_SetErrorCode(interp, "ZLIB", code, nullptr);
    return TCL_ERROR;
}

Tcl_Obj* signed32(uint32_t value) {
    return Tcl_NewIntObj(static_cast<int32_t>(value));
}

// ---------------------------------------------------------------------------

int ChecksumCmd(Tcl_Interp* interp, Subcommand which, int objc, Tcl_Obj* const objv[]) {
    long start = which == kAdler32 ? 1 : 0;
    if (objc > 3 && Tcl_GetLongFromObj(interp, objv[3], &start) != TCL_OK) {
        return TCL_ERROR;
    }
    int length;
    const unsigned char* data = Tcl_GetByteArrayFromObj(objv[2], &length);
    uLong sum = static_cast<uint32_t>(start);
    sum = which == kAdler32 ? adler32(sum, data, static_cast<uInt>(length))
                            : crc32(sum, data, static_cast<uInt>(length));
    Tcl_SetObjResult(interp, signed32(static_cast<uint32_t>(sum)));
    return TCL_OK;
}

int CompressCmd(Tcl_Interp* interp, int window_bits, int objc, Tcl_Obj* const objv[]) {
    long level = Z_DEFAULT_COMPRESSION;
    if (objc > 3 && Tcl_GetLongFromObj(interp, objv[3], &level) != TCL_OK) {
        return TCL_ERROR;
    }
    if (level < INT_MIN || level > INT_MAX) {
        return zlib_error(interp, Z_STREAM_ERROR);
    }
    int length;
    const unsigned char* data = Tcl_GetByteArrayFromObj(objv[2], &length);
    size_t capacity = qd::compress_bound(static_cast<size_t>(length), window_bits);
    if (capacity > INT_MAX) {
        return zlib_error(interp, Z_MEM_ERROR);
    }
    Tcl_Obj* result = Tcl_NewByteArrayObj(nullptr, 0);
    unsigned char* out = Tcl_SetByteArrayLength(result, static_cast<int>(capacity));
    qd::Result r = qd::compress_into(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
        static_cast<int>(level), window_bits, out, capacity);
    if (r.code != Z_STREAM_END) {
        Tcl_DecrRefCount(result);
        return zlib_error(interp, r.code);
    }
    Tcl_SetByteArrayLength(result, static_cast<int>(r.produced));
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// Decompresses into a buffer of the given size, doubling it while the
// output does not fit.  Input that ends before the stream does is an error.
int DecompressCmd(Tcl_Interp* interp, int window_bits, int objc, Tcl_Obj* const objv[]) {
    long size = 16384;
    if (objc > 3 && Tcl_GetLongFromObj(interp, objv[3], &size) != TCL_OK) {
        return TCL_ERROR;
    }
    if (size < 1 || size > INT_MAX) {
        return message_error(interp,
                             "bad buffer size \"" + std::string(Tcl_GetString(objv[3])) +
                                 "\": must be a positive integer",
                             "BUFFERSIZE");
    }
    int length;
    const unsigned char* data = Tcl_GetByteArrayFromObj(objv[2], &length);
    std::string_view in(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    Tcl_Obj* result = Tcl_NewByteArrayObj(nullptr, 0);
    for (;;) {
        unsigned char* out = Tcl_SetByteArrayLength(result, static_cast<int>(size));
        qd::Result r = qd::decompress_into(in, window_bits, out, static_cast<size_t>(size));
        if (r.code == Z_STREAM_END) {
            Tcl_SetByteArrayLength(result, static_cast<int>(r.produced));
            Tcl_SetObjResult(interp, result);
            return TCL_OK;
        }
        Tcl_SetByteArrayLength(result, 0);
        if (r.code == Z_BUF_ERROR && r.input_ended) {
            Tcl_DecrRefCount(result);
            return message_error(interp, "unexpected end of compressed data", "TRUNCATED");
        }
        if (r.code != Z_BUF_ERROR || size > INT_MAX / 2) {
            Tcl_DecrRefCount(result);
            return zlib_error(interp, r.code == Z_BUF_ERROR ? Z_MEM_ERROR : r.code);
        }
        size *= 2;
    }
}

// ---------------------------------------------------------------------------
// fcopy

int fcopy_usage(Tcl_Interp* interp) {
    for (const char* part : kFcopyUsage) {
        Tcl_AppendResult(interp, part, nullptr);
    }
    Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
    return TCL_ERROR;
}

int channel_error(Tcl_Interp* interp, const char* what, Tcl_Obj* channel_name) {
    std::string message = std::string("error ") + what + " \"" + Tcl_GetString(channel_name) +
                          "\": " + Tcl_ErrnoMsg(Tcl_GetErrno());
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    Tcl_SetErrorCode(interp, "POSIX", Tcl_ErrnoId(), Tcl_ErrnoMsg(Tcl_GetErrno()), nullptr);
    return TCL_ERROR;
}

struct FcopyOptions {
    bool zlib_format = false;
    long level = Z_DEFAULT_COMPRESSION;
    long buffer_size = 32768;
    Tcl_Obj* in_var = nullptr;
    Tcl_Obj* out_var = nullptr;
    Tcl_Obj* crc_var = nullptr;
    Tcl_Obj* adler_var = nullptr;
};

// Parses the options from objv[2] on; `first_channel` receives the index of
// the input channel's word.
int parse_fcopy_options(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], FcopyOptions& o,
                        int& first_channel) {
    int i = 2;
    while (i < objc) {
        const char* word = Tcl_GetString(objv[i]);
        if (word[0] != '-') {
            break;
        }
        if (std::strcmp(word, "-compress") == 0) {
            o.zlib_format = true;
            ++i;
            continue;
        }
        static const char* const kValued[] = {"-level", "-size", "-buffersize", "-in", "-out",
                                              "-crc32", "-adler32", "-command"};
        int which = -1;
        for (int k = 0; k < 8; ++k) {
            if (std::strcmp(word, kValued[k]) == 0) {
                which = k;
            }
        }
        if (which < 0) {
            Tcl_AppendResult(interp, "In-valid option '", word, "'", nullptr);
            Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "OPTION", word, nullptr);
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return fcopy_usage(interp);
        }
        Tcl_Obj* value = objv[i + 1];
        long ignored;
        switch (which) {
        case 0:
            if (Tcl_GetLongFromObj(interp, value, &o.level) != TCL_OK) {
                return TCL_ERROR;
            }
            if (o.level != -1 && (o.level < 1 || o.level > 9)) {
                Tcl_SetResult(interp, const_cast<char*>("Bad -level.  Must be between 1 and 9."),
                              TCL_STATIC);
                Tcl_SetErrorCode(interp, "ZLIB", "LEVEL", nullptr);
                return TCL_ERROR;
            }
            break;
        case 1:
            if (Tcl_GetLongFromObj(interp, value, &ignored) != TCL_OK) {
                return TCL_ERROR;
            }
            break;
        case 2:
            if (Tcl_GetLongFromObj(interp, value, &o.buffer_size) != TCL_OK) {
                return TCL_ERROR;
            }
            if (o.buffer_size < 1 || o.buffer_size > INT_MAX) {
                Tcl_SetResult(interp,
                              const_cast<char*>("Bad -buffersize.  Must be a positive number."),
                              TCL_STATIC);
                Tcl_SetErrorCode(interp, "ZLIB", "BUFFERSIZE", nullptr);
                return TCL_ERROR;
            }
            break;
        case 3: o.in_var = value; break;
        case 4: o.out_var = value; break;
        case 5: o.crc_var = value; break;
        case 6: o.adler_var = value; break;
        default: break;  // -command: accepted, no effect
        }
        i += 2;
    }
    if (objc - i < 2) {
        return fcopy_usage(interp);
    }
    first_channel = i;
    return TCL_OK;
}

int FcopyCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    FcopyOptions o;
    int first;
    if (parse_fcopy_options(interp, objc, objv, o, first) != TCL_OK) {
        return TCL_ERROR;
    }
    int mode;
    Tcl_Channel in = Tcl_GetChannel(interp, Tcl_GetString(objv[first]), &mode);
    if (!in) {
        return TCL_ERROR;
    }
    Tcl_Channel out = Tcl_GetChannel(interp, Tcl_GetString(objv[first + 1]), &mode);
    if (!out) {
        return TCL_ERROR;
    }
    size_t size = static_cast<size_t>(o.buffer_size);
    std::unique_ptr<unsigned char[]> inbuf(new (std::nothrow) unsigned char[size]);
    std::unique_ptr<unsigned char[]> outbuf(new (std::nothrow) unsigned char[size]);
    if (!inbuf || !outbuf) {
        return zlib_error(interp, Z_MEM_ERROR);
    }
    qd::Deflater deflater;
    int code = deflater.init(static_cast<int>(o.level),
                             o.zlib_format ? qd::kZlibWindowBits : qd::kRawWindowBits);
    if (code != Z_OK) {
        return zlib_error(interp, code);
    }
    z_stream& s = deflater.stream();
    uint32_t crc = 0;
    Tcl_WideInt total_in = 0, total_out = 0;
    auto flush_output = [&]() {
        int n = static_cast<int>(size - s.avail_out);
        if (n > 0 && Tcl_Write(out, reinterpret_cast<const char*>(outbuf.get()), n) != n) {
            return false;
        }
        total_out += n;
        s.next_out = outbuf.get();
        s.avail_out = static_cast<uInt>(size);
        return true;
    };
    s.next_out = outbuf.get();
    s.avail_out = static_cast<uInt>(size);
    for (;;) {
        if (s.avail_in == 0) {
            int n = Tcl_Read(in, reinterpret_cast<char*>(inbuf.get()), static_cast<int>(size));
            if (n < 0) {
                return channel_error(interp, "reading", objv[first]);
            }
            if (n == 0) {
                if (!Tcl_Eof(in)) {
                    // A non-blocking channel with nothing to read yet: the
                    // copy cannot wait for it.
                    Tcl_SetErrno(EAGAIN);
                    return channel_error(interp, "reading", objv[first]);
                }
                break;
            }
            if (o.crc_var) {
                crc = qd::crc32_of(inbuf.get(), static_cast<size_t>(n), crc);
            }
            total_in += n;
            s.next_in = inbuf.get();
            s.avail_in = static_cast<uInt>(n);
        }
        code = deflater.run(Z_NO_FLUSH);
        if (code != Z_OK && code != Z_BUF_ERROR) {
            return message_error(interp, "unexpected zlib deflate error", code_name(code));
        }
        if (s.avail_out == 0 && !flush_output()) {
            return channel_error(interp, "writing", objv[first + 1]);
        }
    }
    do {
        code = deflater.run(Z_FINISH);
        if (!flush_output()) {
            return channel_error(interp, "writing", objv[first + 1]);
        }
    } while (code == Z_OK);
    if (code != Z_STREAM_END) {
        return message_error(interp, "unexpected zlib deflate error", code_name(code));
    }
    struct {
        Tcl_Obj* name;
        Tcl_Obj* value;
    } results[] = {{o.crc_var, signed32(crc)},
                   {o.adler_var, signed32(static_cast<uint32_t>(s.adler))},
                   {o.in_var, Tcl_NewWideIntObj(total_in)},
                   {o.out_var, Tcl_NewWideIntObj(total_out)}};
    int status = TCL_OK;
    for (auto& r : results) {
        Tcl_IncrRefCount(r.value);
        if (status == TCL_OK && r.name &&
            !Tcl_ObjSetVar2(interp, r.name, nullptr, r.value, TCL_LEAVE_ERR_MSG)) {
            status = TCL_ERROR;
        }
        Tcl_DecrRefCount(r.value);
    }
    if (status == TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(total_out));
    }
    return status;
}

// ---------------------------------------------------------------------------

/*
 * ZlibObjCmd --
 *   The `zlib` command.
 * Results:
 *   A checksum, a byte array, or fcopy's count of bytes written; or an
 *   error with a message.
 * Side effects:
 *   fcopy reads and writes channels and sets the variables it was given.
 */
int ZlibObjCmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* state = static_cast<ZlibState*>(client_data);
    if (objc >= 2 && state->has_previous) {
        const char* word = Tcl_GetString(objv[1]);
        for (const char* name : kHandedOn) {
            if (std::strcmp(word, name) == 0) {
                return state->previous.objProc(state->previous.objClientData, interp, objc,
                                               objv);
            }
        }
    }
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "option data ?...?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], kSubcommands, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    try {
        switch (static_cast<Subcommand>(index)) {
        case kAdler32:
        case kCrc32:
            return ChecksumCmd(interp, static_cast<Subcommand>(index), objc, objv);
        case kCompress:
            return CompressCmd(interp, qd::kZlibWindowBits, objc, objv);
        case kDeflate:
            return CompressCmd(interp, qd::kRawWindowBits, objc, objv);
        case kDecompress:
            return DecompressCmd(interp, qd::kZlibWindowBits, objc, objv);
        case kInflate:
            return DecompressCmd(interp, qd::kRawWindowBits, objc, objv);
        case kFcopy:
            return FcopyCmd(interp, objc, objv);
        }
    } catch (const std::exception& e) {
        return message_error(interp, e.what(), "INTERNAL");
    }
    return TCL_ERROR;
}

void ZlibDeleteProc(ClientData client_data) {
    delete static_cast<ZlibState*>(client_data);
}

} // namespace

extern "C" int Zlib_Init(Tcl_Interp* interp) {
    auto* state = new ZlibState;
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, "::zlib", &info) && info.objProc) {
        if (info.objProc == ZlibObjCmd) {
            *state = *static_cast<ZlibState*>(info.objClientData);
        } else {
            state->previous = info;
            state->has_previous = true;
        }
    }
    Tcl_CreateObjCommand(interp, "::zlib", ZlibObjCmd, state, ZlibDeleteProc);
    return TCL_OK;
}
