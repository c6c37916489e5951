// zlib_command.cpp -- the `zlib` command.
//
//   zlib adler32|crc32 data ?start?
//   zlib compress|deflate data ?level?
//   zlib decompress|inflate data ?bufferSize?
//   zlib fcopy ?options? inchan outchan
//
// Checksums come back as signed 32-bit integers.  Whole-buffer subcommands
// report zlib's own text for a failing code; fcopy (zlib_fcopy.cpp) streams
// from channel to channel.

#include "zlib_command.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "deflate.h"
#include "zlib_subcommands.h"

namespace quarrion::compress {

const char* code_name(int code) {
    switch (code) {
    case Z_STREAM_ERROR:
        return "STREAM";
    case Z_DATA_ERROR:
        return "DATA";
    case Z_MEM_ERROR:
        return "MEMORY";
    case Z_BUF_ERROR:
        return "BUFFER";
    case Z_VERSION_ERROR:
        return "VERSION";
    case Z_NEED_DICT:
        return "NEED_DICT";
    default:
        return "UNKNOWN";
    }
}

int zlib_error(Tcl_Interp* interp, int code) {
    Tcl_SetResult(interp, const_cast<char*>(deflate::describe(code)), TCL_STATIC);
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

} // namespace quarrion::compress

namespace {

using namespace quarrion::compress;
namespace qd = quarrion::deflate;

struct ZlibState {
    Tcl_CmdInfo previous{}; // the command registered before ours
    bool has_previous = false;
};

const char* const kSubcommands[] = {"adler32",    "crc32",   "compress", "deflate",
                                    "decompress", "inflate", "fcopy",    nullptr};
enum Subcommand { kAdler32, kCrc32, kCompress, kDeflate, kDecompress, kInflate, kFcopy };

// Subcommands of Tcl's own zlib command that its http package uses.
const char* const kHandedOn[] = {"stream", "push", "gzip", "gunzip"};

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

// The most bytes `length` bytes of deflate data can inflate to: a length
// and a distance code of one bit each give 258 bytes, so 1032 per byte,
// plus room for the stream's last partial byte.
size_t inflated_bound(size_t length) {
    return length > (SIZE_MAX - 1032) / 1032 ? SIZE_MAX : (length + 1) * 1032;
}

// Decompresses into a buffer of the given size, doubling it while the
// output does not fit.  Input that ends before the stream does is an error.
// The buffer never starts larger than the input can inflate to, so a size
// taken from a damaged or hostile archive costs no memory the data does not
// need.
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
    if (static_cast<size_t>(size) > inflated_bound(in.size())) {
        size = static_cast<long>(inflated_bound(in.size()));
    }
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
                return state->previous.objProc(state->previous.objClientData, interp, objc, objv);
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
