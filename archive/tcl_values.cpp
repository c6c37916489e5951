// tcl_values.cpp -- byte strings, path text and file status (see
// tcl_values.h).

#include "tcl_values.h"

#include <cerrno>

namespace quarrion::archive {

std::string bytes_of(Tcl_Obj* obj) {
    int length;
    const unsigned char* p = Tcl_GetByteArrayFromObj(obj, &length);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
}

Tcl_Obj* new_bytes(std::string_view bytes) {
    return Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
}

std::string file_tail(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string file_extension(std::string_view path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) {
        return {};
    }
    return std::string(path.substr(dot));
}

namespace {

FileStat status(Tcl_Obj* path, bool follow) {
    FileStat out;
    Tcl_StatBuf* st = Tcl_AllocStatBuf();
    out.ok = (follow ? Tcl_FSStat(path, st) : Tcl_FSLstat(path, st)) == 0;
    out.error = errno;
    if (out.ok) {
        out.mode = Tcl_GetModeFromStat(st);
        out.size = static_cast<uint64_t>(Tcl_GetSizeFromStat(st));
        out.mtime = static_cast<int64_t>(Tcl_GetModificationTimeFromStat(st));
        out.atime = static_cast<int64_t>(Tcl_GetAccessTimeFromStat(st));
    }
    ckfree(reinterpret_cast<char*>(st));
    return out;
}

} // namespace

FileStat stat_of(Tcl_Obj* path) {
    return status(path, true);
}

FileStat lstat_of(Tcl_Obj* path) {
    return status(path, false);
}

} // namespace quarrion::archive
