// zlib_fcopy.cpp -- `zlib fcopy`: deflating one channel into another.
//
//   zlib fcopy ?-compress? ?-level <1-9>? ?-size bytes? ?-buffersize bytes?
//              ?-command callback? ?-in varName? ?-out varName?
//              ?-crc32 varName? ?-adler32 varName? inchan outchan
//
// The copy streams through two buffers of -buffersize bytes whatever the
// input's length.  The output is a raw deflate stream, or with -compress a
// zlib-format one.  -size and -command are accepted and have no effect.

#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <string>

#include "deflate.h"
#include "zlib_subcommands.h"

namespace quarrion::compress {
namespace {

namespace qd = quarrion::deflate;

const char* const kOptions[] = {"-compress", "-level", "-size",    "-buffersize", "-in",
                                "-out",      "-crc32", "-adler32", "-command",    nullptr};
enum Option { kCompress, kLevel, kSize, kBufferSize, kIn, kOut, kCrc32, kAdler32, kCommand };

const char* const kUsage[] = {"Usage: zlib fcopy ",
                              "?-compress? ?-level <1-9>? ?-size bytes? ",
                              "?-buffersize bytes? ?-command callback? ",
                              "?-in varName? ?-out varName? ",
                              "?-crc32 varName? ?-adler32 varName? ",
                              "inchan outchan"};

struct FcopyOptions {
    bool zlib_format = false;
    long level = Z_DEFAULT_COMPRESSION;
    long buffer_size = 32768;
    Tcl_Obj* in_var = nullptr;
    Tcl_Obj* out_var = nullptr;
    Tcl_Obj* crc_var = nullptr;
    Tcl_Obj* adler_var = nullptr;
};

// What the copy counted.
struct FcopyTotals {
    uint32_t crc = 0; // kept only when -crc32 asks for it
    uint32_t adler = 0;
    Tcl_WideInt in = 0;
    Tcl_WideInt out = 0;
};

int usage(Tcl_Interp* interp) {
    for (const char* part : kUsage) {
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

// The options that name variables, from kIn on in the order of Option.
Tcl_Obj* FcopyOptions::*const kVariableOptions[] = {
    &FcopyOptions::in_var,
    &FcopyOptions::out_var,
    &FcopyOptions::crc_var,
    &FcopyOptions::adler_var,
};

// Reads a number option's value into `out`; a number that `valid` refuses
// is the error `message`, with the error code ZLIB `code`.
template <typename Valid>
int number_option(Tcl_Interp* interp, Tcl_Obj* value, long& out, Valid valid, const char* message,
                  const char* code) {
    if (Tcl_GetLongFromObj(interp, value, &out) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!valid(out)) {
        Tcl_SetResult(interp, const_cast<char*>(message), TCL_STATIC);
        Tcl_SetErrorCode(interp, "ZLIB", code, nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Sets the value of one valued option.
int set_option(Tcl_Interp* interp, Option option, Tcl_Obj* value, FcopyOptions& o) {
    long ignored;
    switch (option) {
    case kLevel:
        return number_option(
            interp, value, o.level,
            [](long level) { return level == -1 || (level >= 1 && level <= 9); },
            "Bad -level.  Must be between 1 and 9.", "LEVEL");
    case kSize:
        return Tcl_GetLongFromObj(interp, value, &ignored);
    case kBufferSize:
        return number_option(
            interp, value, o.buffer_size, [](long size) { return size >= 1 && size <= INT_MAX; },
            "Bad -buffersize.  Must be a positive number.", "BUFFERSIZE");
    case kIn:
    case kOut:
    case kCrc32:
    case kAdler32:
        o.*kVariableOptions[option - kIn] = value;
        return TCL_OK;
    case kCompress:
    case kCommand:
        return TCL_OK;
    }
    return TCL_OK;
}

// Parses the options from objv[2] on, up to the first word that does not
// begin with "-"; `first_channel` receives the index of the input channel's
// word, which must be followed by the output channel's.
int parse_options(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], FcopyOptions& o,
                  int& first_channel) {
    int i = 2;
    while (i < objc && Tcl_GetString(objv[i])[0] == '-') {
        int index;
        if (Tcl_GetIndexFromObj(nullptr, objv[i], kOptions, "option", TCL_EXACT, &index) !=
            TCL_OK) {
            const char* word = Tcl_GetString(objv[i]);
            Tcl_AppendResult(interp, "In-valid option '", word, "'", nullptr);
            Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "OPTION", word, nullptr);
            return TCL_ERROR;
        }
        if (index == kCompress) {
            o.zlib_format = true;
            ++i;
            continue;
        }
        if (i + 1 >= objc) {
            return usage(interp);
        }
        if (set_option(interp, static_cast<Option>(index), objv[i + 1], o) != TCL_OK) {
            return TCL_ERROR;
        }
        i += 2;
    }
    if (objc - i < 2) {
        return usage(interp);
    }
    first_channel = i;
    return TCL_OK;
}

// Deflates everything `in` yields into `out`.  `names` are the two channels'
// words, for messages.
int copy_deflated(Tcl_Interp* interp, Tcl_Channel in, Tcl_Channel out, Tcl_Obj* const names[2],
                  const FcopyOptions& o, FcopyTotals& totals) {
    size_t size = static_cast<size_t>(o.buffer_size);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
        return zlib_error(interp, Z_MEM_ERROR);
    }
    qd::DeflatingWriter writer;
    int code = writer.start(static_cast<int>(o.level),
                            o.zlib_format ? qd::kZlibWindowBits : qd::kRawWindowBits, size);
    if (code != Z_OK) {
        return zlib_error(interp, code);
    }
    auto sink = [&](const uint8_t* bytes, size_t n) {
        int length = static_cast<int>(n);
        if (Tcl_Write(out, reinterpret_cast<const char*>(bytes), length) != length) {
            return false;
        }
        totals.out += length;
        return true;
    };
    auto writer_error = [&](int code) {
        if (code == Z_ERRNO) {
            return channel_error(interp, "writing", names[1]);
        }
        return message_error(interp, "unexpected zlib deflate error", code_name(code));
    };
    for (;;) {
        int n = Tcl_Read(in, buffer.get(), static_cast<int>(size));
        if (n < 0) {
            return channel_error(interp, "reading", names[0]);
        }
        if (n == 0) {
            if (!Tcl_Eof(in)) {
                // A non-blocking channel with nothing to read yet: the copy
                // cannot wait for it.
                Tcl_SetErrno(EAGAIN);
                return channel_error(interp, "reading", names[0]);
            }
            break;
        }
        if (o.crc_var) {
            totals.crc = qd::crc32_of(buffer.get(), static_cast<size_t>(n), totals.crc);
        }
        totals.in += n;
        code = writer.write(buffer.get(), static_cast<size_t>(n), sink);
        if (code != Z_OK) {
            return writer_error(code);
        }
    }
    code = writer.finish(sink);
    if (code != Z_STREAM_END) {
        return writer_error(code);
    }
    totals.adler = writer.adler();
    return TCL_OK;
}

// Sets the variables the options named; stops at the first that fails.
int set_variables(Tcl_Interp* interp, const FcopyOptions& o, const FcopyTotals& totals) {
    struct {
        Tcl_Obj* name;
        Tcl_Obj* value;
    } results[] = {{o.crc_var, signed32(totals.crc)},
                   {o.adler_var, signed32(totals.adler)},
                   {o.in_var, Tcl_NewWideIntObj(totals.in)},
                   {o.out_var, Tcl_NewWideIntObj(totals.out)}};
    int status = TCL_OK;
    for (auto& r : results) {
        Tcl_IncrRefCount(r.value);
        if (status == TCL_OK && r.name &&
            !Tcl_ObjSetVar2(interp, r.name, nullptr, r.value, TCL_LEAVE_ERR_MSG)) {
            status = TCL_ERROR;
        }
        Tcl_DecrRefCount(r.value);
    }
    return status;
}

} // namespace

int FcopyCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    FcopyOptions o;
    int first;
    if (parse_options(interp, objc, objv, o, first) != TCL_OK) {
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
    FcopyTotals totals;
    if (copy_deflated(interp, in, out, objv + first, o, totals) != TCL_OK ||
        set_variables(interp, o, totals) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(totals.out));
    return TCL_OK;
}

} // namespace quarrion::compress
