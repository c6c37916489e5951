// zvfs_extract.cpp -- the zvfs::extract command: archive entries copied to
// files by the extraction pipeline (extract.h).
//
// zvfs::extract ?-command PREFIX? ?-threads N? PAIRS
//
//   PAIRS is a flat list of entry paths and destination paths.  The entries
//   (visible entries of mounted archives) are written to their destinations
//   in that order, each under a temporary name until its data is complete
//   and matched its CRC-32.  Worker threads (N, default QUARRION_THREADS or
//   the number of cores) inflate the entries ahead of the writer.
//
//   Without -command, the first failure ends the command with an error
//   (message and error code as below); each file is renamed onto its
//   destination when complete.
//
//   With -command, PREFIX is called at global level with these words added:
//     begin INDEX          before entry INDEX (0-based) is written; the result
//                          is "skip" (leave it), an empty string (write it to a
//                          temporary file renamed onto the destination), or the
//                          path of an existing file to write into instead,
//                          which the command truncates, fills and leaves under
//                          its own name for the script to put in place;
//     progress INDEX BYTES 0 before the first chunk, then the bytes of each
//                          chunk written (at most 50000); none for an empty
//                          entry;
//     done INDEX FILE      the data is complete and checked; FILE is where it
//                          stands;
//     error INDEX MESSAGE ERRORCODE
//                          the entry could not be written; what was written is
//                          gone.  ERRORCODE is {POSIX NAME text} for a system
//                          error, {ZVFS DAMAGED text} for data that failed to
//                          inflate or to match its CRC-32.
//   A call that raises an error (or returns break, continue or return) ends the
//   extraction: the file being written is removed and the command returns
//   that code and result.
//
//   Results: the number of files written.

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "extract.h"
#include "zvfs_internal.h"

using namespace quarrion::archivefs;

namespace {

// The path in the system's encoding, as given: relative paths stay relative
// to the working directory (Tcl's, which is the process's).
bool native_path(Tcl_Interp* interp, Tcl_Obj* path, std::string& out) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(path, &length);
    if (length == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("empty destination path", -1));
        return false;
    }
    out = to_native(std::string_view(text, static_cast<size_t>(length)));
    return true;
}

Tcl_Obj* error_code(const ExtractFailure& failure) {
    Tcl_Obj* code = Tcl_NewListObj(0, nullptr);
    if (failure.damaged) {
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("ZVFS", -1));
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("DAMAGED", -1));
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("damaged data", -1));
    } else {
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("POSIX", -1));
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(Tcl_ErrnoId(), -1));
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(Tcl_ErrnoMsg(failure.error), -1));
    }
    return code;
}

class TclSink final : public ExtractSink {
  public:
    TclSink(Tcl_Interp* interp, Tcl_Obj* prefix, const std::vector<Tcl_Obj*>& dests)
        : interp_(interp), prefix_(prefix), dests_(dests) {}

    Begin begin(size_t index, std::string* file) override {
        if (!prefix_) {
            return Begin::write;
        }
        if (!call({Tcl_NewStringObj("begin", -1),
                   Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(index))})) {
            return Begin::stop;
        }
        Tcl_Obj* result = Tcl_GetObjResult(interp_);
        const char* text = Tcl_GetString(result);
        if (std::strcmp(text, "skip") == 0) {
            return Begin::skip;
        }
        if (*text) {
            Tcl_IncrRefCount(result);
            bool ok = native_path(interp_, result, *file);
            Tcl_DecrRefCount(result);
            if (!ok) {
                code_ = TCL_ERROR;
                return Begin::stop;
            }
            own_file_ = false;
        } else {
            own_file_ = true;
        }
        return Begin::write;
    }

    bool progress(size_t index, uint64_t bytes) override {
        if (!prefix_) {
            return true;
        }
        return call({Tcl_NewStringObj("progress", -1),
                     Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(index)),
                     Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(bytes))});
    }

    bool done(size_t index, const std::string& file) override {
        ++written_;
        if (!prefix_) {
            return true;
        }
        Tcl_Obj* path = own_file_ ? dests_[index] : Tcl_NewStringObj(from_native(file).c_str(), -1);
        return call({Tcl_NewStringObj("done", -1),
                     Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(index)), path});
    }

    bool failed(size_t index, const ExtractFailure& failure) override {
        Tcl_Obj* message = Tcl_NewStringObj(from_native(failure.message).c_str(), -1);
        Tcl_SetErrno(failure.error);
        Tcl_Obj* code = error_code(failure);
        if (!prefix_) {
            Tcl_SetObjResult(interp_, message);
            Tcl_SetObjErrorCode(interp_, code);
            code_ = TCL_ERROR;
            return false;
        }
        return call({Tcl_NewStringObj("error", -1),
                     Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(index)), message, code});
    }

    int code() const { return code_; }
    size_t written() const { return written_; }

  private:
    bool call(std::initializer_list<Tcl_Obj*> words) {
        Tcl_Obj* command = Tcl_DuplicateObj(prefix_);
        Tcl_IncrRefCount(command);
        for (Tcl_Obj* word : words) {
            Tcl_ListObjAppendElement(nullptr, command, word);
        }
        int code = Tcl_EvalObjEx(interp_, command, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(command);
        if (code != TCL_OK) {
            code_ = code;
            return false;
        }
        return true;
    }

    Tcl_Interp* interp_;
    Tcl_Obj* prefix_;
    const std::vector<Tcl_Obj*>& dests_;
    bool own_file_ = true;
    int code_ = TCL_OK;
    size_t written_ = 0;
};

} // namespace

namespace quarrion::archivefs {

void apply_read_hook(const Entry& entry, uint64_t position, uint8_t* bytes, size_t n) {
    ZvfsReadHook* hook = read_hook();
    while (hook && n > 0) {
        int piece = static_cast<int>(std::min<size_t>(n, INT_MAX));
        hook(entry.full_path.data(), static_cast<Tcl_WideInt>(position), bytes, piece);
        position += static_cast<uint64_t>(piece);
        bytes += piece;
        n -= static_cast<size_t>(piece);
    }
}

bool get_thread_count(Tcl_Interp* interp, Tcl_Obj* value, unsigned* threads) {
    int count = 0;
    if (Tcl_GetIntFromObj(interp, value, &count) != TCL_OK) {
        return false;
    }
    if (count < 1 || count > 256) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad thread count \"%d\"", count));
        return false;
    }
    *threads = static_cast<unsigned>(count);
    return true;
}

} // namespace quarrion::archivefs

namespace {

int ExtractCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static const char usage[] = "?-command prefix? ?-threads count? pairs";
    Tcl_Obj* prefix = nullptr;
    ExtractOptions options;
    int i = 1;
    for (; i < objc - 1; i += 2) {
        const char* option = Tcl_GetString(objv[i]);
        if (std::strcmp(option, "-command") == 0) {
            prefix = objv[i + 1];
        } else if (std::strcmp(option, "-threads") == 0) {
            if (!get_thread_count(interp, objv[i + 1], &options.threads)) {
                return TCL_ERROR;
            }
        } else {
            break;
        }
    }
    if (i != objc - 1) {
        Tcl_WrongNumArgs(interp, 1, objv, usage);
        return TCL_ERROR;
    }
    Tcl_Obj* pairs = objv[objc - 1];
    Tcl_IncrRefCount(pairs);
    int count = 0;
    Tcl_Obj** words = nullptr;
    if (Tcl_ListObjGetElements(interp, pairs, &count, &words) != TCL_OK) {
        Tcl_DecrRefCount(pairs);
        return TCL_ERROR;
    }
    if (count % 2) {
        Tcl_DecrRefCount(pairs);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("list of entries and destinations must "
                                                  "have an even number of elements",
                                                  -1));
        return TCL_ERROR;
    }
    std::vector<ExtractItem> items(static_cast<size_t>(count / 2));
    std::vector<Tcl_Obj*> dests(items.size());
    for (size_t n = 0; n < items.size(); ++n) {
        std::string absolute;
        if (resolve_path(words[2 * n], absolute)) {
            items[n].entry = process_mount_table().lookup(absolute);
        }
        dests[n] = words[2 * n + 1];
        Tcl_IncrRefCount(dests[n]);
    }
    // The destinations are held on their own: a callback may change the
    // list's representation.
    auto release = [&] {
        for (Tcl_Obj* dest : dests) {
            Tcl_DecrRefCount(dest);
        }
        Tcl_DecrRefCount(pairs);
    };
    for (size_t n = 0; n < items.size(); ++n) {
        if (!native_path(interp, dests[n], items[n].dest)) {
            release();
            return TCL_ERROR;
        }
    }
    if (read_hook()) {
        options.transform = apply_read_hook;
    }
    if (prefix) {
        Tcl_IncrRefCount(prefix);
    }
    TclSink sink(interp, prefix, dests);
    bool complete = extract(items, sink, options);
    if (prefix) {
        Tcl_DecrRefCount(prefix);
    }
    release();
    if (!complete && sink.code() != TCL_OK) {
        return sink.code();
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(sink.written())));
    return TCL_OK;
}

} // namespace

namespace quarrion::archivefs {

std::string to_native(std::string_view utf) {
    Tcl_DString ds;
    Tcl_UtfToExternalDString(nullptr, utf.data(), static_cast<int>(utf.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

std::string from_native(std::string_view text) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, text.data(), static_cast<int>(text.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

void register_extract_command(Tcl_Interp* interp) {
    Tcl_CreateObjCommand(interp, "zvfs::extract", ExtractCmd, nullptr, nullptr);
    register_install_command(interp);
}

} // namespace quarrion::archivefs
