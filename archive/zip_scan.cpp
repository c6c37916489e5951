// zip_scan.cpp -- zip::scan: one folder of the native file system read in
// one call, for callers that walk large trees (the installer builder).
//
// A script that lists a folder with `glob` and then asks `file lstat` of
// every entry pays the file layer's path handling once per entry; this
// reads the folder and the status of its entries directly and hands them
// back as one flat list, sorted as `lsort` sorts the names.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tcl_values.h"
#include "zip_error.h"

namespace quarrion::archive {

namespace {

// One entry of the folder: its name as a Tcl string and what lstat found.
struct Scanned {
    std::string name;
    struct stat st;
    std::string extra; // a link's target (Tcl text), a directory's identity
};

// The order of Tcl's `lsort` (its default, -ascii): character by
// character, as Tcl decodes its strings.
bool before(const std::string& a, const std::string& b) {
    const char* s = a.c_str();
    const char* t = b.c_str();
    Tcl_UniChar c1 = 0, c2 = 0;
    while (*s && *t) {
        s += Tcl_UtfToUniChar(s, &c1);
        t += Tcl_UtfToUniChar(t, &c2);
        if (c1 != c2) {
            return c1 < c2;
        }
    }
    return static_cast<unsigned char>(*s) < static_cast<unsigned char>(*t);
}

// Tcl text of bytes in the system encoding; false when the bytes do not
// come back the same from that text (a name that is not valid in the
// system encoding names another file once it is text).
bool system_text(const char* bytes, size_t n, std::string& text) {
    // ASCII reads the same in every system encoding Tcl runs with.
    if (std::all_of(bytes, bytes + n,
                    [](char c) { return static_cast<unsigned char>(c) - 1u < 0x7fu; })) {
        text.assign(bytes, n);
        return true;
    }
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, bytes, static_cast<int>(n), &ds);
    text.assign(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    Tcl_UtfToExternalDString(nullptr, text.data(), static_cast<int>(text.size()), &ds);
    bool same = static_cast<size_t>(Tcl_DStringLength(&ds)) == n &&
                std::equal(bytes, bytes + n, Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
    return same;
}

// The bytes of a name for a message: ASCII as it stands, every other byte
// as \xNN.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

[[noreturn]] void cannot(const std::string& what, const std::string& label, int error) {
    Tcl_SetErrno(error);
    throw ZipError("couldn't " + what + " \"" + label + "\": " + Tcl_ErrnoMsg(error), "POSIX");
}

const char* type_name(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "file";
    case S_IFDIR:
        return "directory";
    case S_IFLNK:
        return "link";
    case S_IFIFO:
        return "fifo";
    case S_IFSOCK:
        return "socket";
    case S_IFCHR:
        return "characterSpecial";
    case S_IFBLK:
        return "blockSpecial";
    default:
        return "unknown";
    }
}

// Closes a directory stream when it goes out of scope.
struct DirCloser {
    DIR* d;
    ~DirCloser() {
        if (d) {
            closedir(d);
        }
    }
};

std::vector<Scanned> scan_folder(const std::string& native, const std::string& label) {
    DIR* d = opendir(native.c_str());
    if (!d) {
        cannot("read folder", label, errno);
    }
    DirCloser closer{d};
    int fd = dirfd(d);
    std::vector<Scanned> entries;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            if (errno != 0) {
                cannot("read folder", label, errno);
            }
            break;
        }
        std::string raw = e->d_name;
        if (raw == "." || raw == "..") {
            continue;
        }
        Scanned s;
        if (!system_text(raw.data(), raw.size(), s.name)) {
            throw ZipError("couldn't read folder \"" + label + "\": the name \"" + escaped(raw) +
                               "\" is not valid in the system encoding",
                           "ZIP ENCODING");
        }
        if (fstatat(fd, raw.c_str(), &s.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue; // gone since the folder was read
            }
            cannot("read", label + "/" + s.name, errno);
        }
        if (S_ISLNK(s.st.st_mode)) {
            std::string target(256, '\0');
            for (;;) {
                ssize_t n = readlinkat(fd, raw.c_str(), target.data(), target.size());
                if (n < 0) {
                    cannot("read link", label + "/" + s.name, errno);
                }
                if (static_cast<size_t>(n) < target.size()) {
                    target.resize(static_cast<size_t>(n));
                    break;
                }
                target.resize(target.size() * 2);
            }
            // As `file readlink` gives it.
            system_text(target.data(), target.size(), s.extra);
        } else if (S_ISDIR(s.st.st_mode)) {
            // As `file stat` gives dev and ino.
            s.extra = std::to_string(static_cast<long long>(static_cast<long>(s.st.st_dev))) + ":" +
                      std::to_string(static_cast<long long>(s.st.st_ino));
        }
        entries.push_back(std::move(s));
    }
    std::sort(entries.begin(), entries.end(),
              [](const Scanned& a, const Scanned& b) { return before(a.name, b.name); });
    return entries;
}

} // namespace

/*
 * ScanCmd -- zip::scan folder
 * Results: the folder's entries ("." and ".." left out) sorted by name as
 *   `lsort` sorts them, as one flat list of six elements each: name, type
 *   (as `file type` names it, "file", "directory", "link", "fifo" ...),
 *   size in bytes, mode (as `file lstat` gives it: the type's bits and the
 *   permission bits, setuid, setgid and sticky included),
 *   modification time in seconds, and for a link its target, for a
 *   directory its identity "dev:ino" (as `file stat` gives them), else "".
 *   Nothing is followed: the status is that of the entry itself (lstat).
 *   Raises (errorCode POSIX) when the folder cannot be read, and (errorCode
 *   ZIP ENCODING) for a name that is not valid in the system encoding.
 * Side effects: none.
 */
int ScanCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "folder");
        return TCL_ERROR;
    }
    try {
        std::string label = Tcl_GetString(objv[1]);
        // The native path of a copy, so that the look-up leaves nothing on
        // the caller's value.
        ObjRef path(Tcl_DuplicateObj(objv[1]));
        const Tcl_Filesystem* fs = Tcl_FSGetFileSystemForPath(path.get());
        const char* native = fs && std::string_view(fs->typeName) == "native"
                                 ? static_cast<const char*>(Tcl_FSGetNativePath(path.get()))
                                 : nullptr;
        if (!native) {
            throw ZipError("couldn't read folder \"" + label + "\": not on the native file system",
                           "POSIX");
        }
        std::vector<Scanned> entries = scan_folder(native, label);
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        for (const Scanned& s : entries) {
            Tcl_Obj* items[] = {
                new_text(s.name),
                Tcl_NewStringObj(type_name(s.st.st_mode), -1),
                Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.st.st_size)),
                Tcl_NewIntObj(static_cast<int>(s.st.st_mode)),
                Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.st.st_mtime)),
                new_text(s.extra),
            };
            for (Tcl_Obj* item : items) {
                Tcl_ListObjAppendElement(nullptr, list, item);
            }
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    } catch (const ZipError& e) {
        return report(interp, e);
    } catch (const std::bad_alloc&) {
        return report(interp, ZipError("not enough memory", "ZIP MEMORY"));
    }
}

} // namespace quarrion::archive
