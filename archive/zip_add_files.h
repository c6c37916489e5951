// zip_add_files.h -- adding many files at once through the parallel
// compressor (internal to archive/).

#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zip_handle.h"

namespace quarrion::archive {

struct FileToAdd {
    std::string name;            // entry name (text)
    Tcl_Obj* path;               // the file, as given (held by the caller)
    int level = -1;              // 0 stores
    std::optional<int64_t> date; // default: the file's modification time
    // Record the Unix mode and modification time (lstat of the file); a
    // symbolic link is then stored as a link (its target as data), and a
    // name ending in "/" whose path is a directory as a directory entry.
    bool unix = false;
    // An absolute path is looked up directly on the native file system,
    // without the file layer's path handling (a path not found there goes
    // through the file layer, so one in a mounted archive is still read).
    bool native = false;
    // What the caller found of it is not in AddFilesOptions::status (it
    // comes after the files that are).
    bool unscanned = false;
};

struct AddFilesOptions {
    unsigned threads = 0;        // 0: QUARRION_THREADS, else one per core
    Tcl_Obj* progress = nullptr; // command prefix, or null
    // Called after each file has been stored (for zip::zip -m).
    std::function<void(size_t index)> stored;
    // What the caller found of the files (a fresh scan), or null: for
    // every file in order its full mode (type bits too), size and
    // modification time, as decimal numbers separated by white space.  A
    // native file given so is not looked up again (its bytes are still
    // read with its size checked).
    const char* status = nullptr;
};

// Adds the files in order, skipping names whose key exists.  Every file is
// checked to exist (and to be a regular file, or with `unix` a link or a
// directory named with a trailing "/") before anything is written.
// Returns the count added.
size_t add_files(Tcl_Interp* interp, ZipHandle& handle, const std::vector<FileToAdd>& files,
                 const AddFilesOptions& options);

} // namespace quarrion::archive
