// zip_scan.cpp -- zip::scan: one folder of the native file system read in
// one call, for callers that walk large trees (the installer builder).
//
// A script that lists a folder with `glob` and then asks `file lstat` of
// every entry pays the file layer's path handling once per entry; this
// reads the folder and the status of its entries directly and hands them
// back as one flat list, sorted as `lsort` sorts the names.  Given several
// folders it reads them on several threads at once: the threads only ask
// the system (no Tcl), and this thread turns what they found into text and
// lists, meeting every failure in the order one reading would.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "deflate.h"
#include "tcl_values.h"
#include "zip_error.h"

namespace quarrion::archive {

namespace qd = quarrion::deflate;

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

// What the system says of one entry of a folder, before any of it is
// made text: read on any thread (no Tcl), judged on the interpreter's.
struct RawEntry {
    std::string name;
    int stat_error = 0; // errno of lstat, 0 when `st` holds
    struct stat st {};
    int link_error = 0; // errno of readlink, for a link
    std::string target; // a link's target, as the link holds it
};

struct RawFolder {
    int open_error = 0; // errno of opendir, 0 when it opened
    int read_error = 0; // errno of readdir when the listing ended in one
    std::vector<RawEntry> entries;
};

// Reads a folder and the status of its entries, in the order the system
// lists them, stopping at nothing: every failure is recorded where it
// happened, for judge() to report as one reading in order would.
RawFolder read_folder(const char* native) {
    RawFolder out;
    DIR* d = opendir(native);
    if (!d) {
        out.open_error = errno;
        return out;
    }
    DirCloser closer{d};
    int fd = dirfd(d);
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            out.read_error = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        RawEntry& r = out.entries.emplace_back();
        r.name = e->d_name;
        if (fstatat(fd, r.name.c_str(), &r.st, AT_SYMLINK_NOFOLLOW) != 0) {
            r.stat_error = errno;
            continue;
        }
        if (S_ISLNK(r.st.st_mode)) {
            std::string target(256, '\0');
            for (;;) {
                ssize_t n = readlinkat(fd, r.name.c_str(), target.data(), target.size());
                if (n < 0) {
                    r.link_error = errno;
                    break;
                }
                if (static_cast<size_t>(n) < target.size()) {
                    target.resize(static_cast<size_t>(n));
                    r.target = std::move(target);
                    break;
                }
                target.resize(target.size() * 2);
            }
        }
    }
    return out;
}

// The entries of a folder read by read_folder, as text and sorted; throws
// for the first failure in the order a reading would meet it: the folder
// that cannot be opened, then entry by entry a name that is not valid in
// the system encoding, a status or link that cannot be read (an entry
// gone since the folder was listed is left out), then a listing that
// ended in an error.
std::vector<Scanned> judge(RawFolder&& raw, const std::string& label) {
    if (raw.open_error) {
        cannot("read folder", label, raw.open_error);
    }
    std::vector<Scanned> entries;
    entries.reserve(raw.entries.size());
    for (RawEntry& r : raw.entries) {
        Scanned s;
        if (!system_text(r.name.data(), r.name.size(), s.name)) {
            throw ZipError("couldn't read folder \"" + label + "\": the name \"" + escaped(r.name) +
                               "\" is not valid in the system encoding",
                           "ZIP ENCODING");
        }
        if (r.stat_error) {
            if (r.stat_error == ENOENT) {
                continue; // gone since the folder was read
            }
            cannot("read", label + "/" + s.name, r.stat_error);
        }
        s.st = r.st;
        if (S_ISLNK(s.st.st_mode)) {
            if (r.link_error) {
                cannot("read link", label + "/" + s.name, r.link_error);
            }
            // As `file readlink` gives it.
            system_text(r.target.data(), r.target.size(), s.extra);
        } else if (S_ISDIR(s.st.st_mode)) {
            // As `file stat` gives dev and ino.
            s.extra = std::to_string(static_cast<long long>(static_cast<long>(s.st.st_dev))) + ":" +
                      std::to_string(static_cast<long long>(s.st.st_ino));
        }
        entries.push_back(std::move(s));
    }
    if (raw.read_error) {
        cannot("read folder", label, raw.read_error);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Scanned& a, const Scanned& b) { return before(a.name, b.name); });
    return entries;
}

// The native path of a folder given to zip::scan; throws for one that is
// not on the native file system.
std::string native_folder(Tcl_Obj* folder) {
    // The native path of a copy, so that the look-up leaves nothing on the
    // caller's value.
    ObjRef path(Tcl_DuplicateObj(folder));
    const Tcl_Filesystem* fs = Tcl_FSGetFileSystemForPath(path.get());
    const char* native = fs && std::string_view(fs->typeName) == "native"
                             ? static_cast<const char*>(Tcl_FSGetNativePath(path.get()))
                             : nullptr;
    if (!native) {
        throw ZipError("couldn't read folder \"" + std::string(Tcl_GetString(folder)) +
                           "\": not on the native file system",
                       "POSIX");
    }
    return native;
}

// The flat list of a folder's entries (see ScanCmd).
Tcl_Obj* listing(const std::vector<Scanned>& entries) {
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
    return list;
}

// One folder read ahead: its native path, the one it was found in (an
// index into the same list; none for a folder given), its name there, and
// what the system said of it (once it is read).
struct AheadFolder {
    std::string native;
    size_t parent = SIZE_MAX;
    std::string name; // raw, as the parent lists it
    bool read = false;
    RawFolder raw;
    // Where a walk visits it: the index of the folder given it lies in,
    // then the names below that one.
    size_t root = 0;
    std::vector<std::string> below;
};

// Reads the folders given and the folders below them (not through links),
// until the entries of those read reach `budget` (one folder at least), on
// up to `threads` threads, as nearly as
// possible in the order of a walk that visits the folders given in turn,
// each depth first with the names of a folder in order (UTF-8's byte order
// is the characters' order): each thread takes the earliest folder known
// and not read yet, and adds the folders it finds there.  The list holds
// every folder found; those not read (beyond the budget) are marked so.
std::deque<AheadFolder> read_ahead(std::vector<std::string> natives, size_t budget,
                                   unsigned threads) {
    std::deque<AheadFolder> folders;
    for (std::string& native : natives) {
        AheadFolder& f = folders.emplace_back();
        f.native = std::move(native);
        f.root = folders.size() - 1;
    }
    auto later = [&folders](size_t a, size_t b) {
        const AheadFolder& x = folders[a];
        const AheadFolder& y = folders[b];
        return x.root != y.root ? x.root > y.root : x.below > y.below;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> queue(later);
    for (size_t i = 0; i < folders.size(); ++i) {
        queue.push(i);
    }
    std::mutex mutex;
    std::condition_variable more;
    size_t taken = 0, listed = 0, busy = 0;
    auto open = [&] { return taken == 0 || listed < budget; };
    // Helpers are started by this thread only while folders wait for
    // them (four a thread), so that a small listing costs no threads.
    std::vector<std::thread> helpers;
    bool can_start = threads > 1;
    std::function<void(bool)> work = [&](bool starter) {
        std::unique_lock lock(mutex);
        for (;;) {
            more.wait(lock, [&] { return (!queue.empty() && open()) || busy == 0; });
            if (queue.empty() || !open()) {
                more.notify_all();
                return;
            }
            if (starter && can_start && queue.size() > 4 * (helpers.size() + 1)) {
                try {
                    helpers.emplace_back([&] { work(false); });
                    can_start = helpers.size() + 1 < threads;
                } catch (const std::system_error&) {
                    can_start = false; // fewer threads: those there read what is left
                }
            }
            size_t index = queue.top();
            queue.pop();
            ++taken;
            ++busy;
            // A deque keeps its elements in place while it grows.
            AheadFolder& folder = folders[index];
            lock.unlock();
            RawFolder raw = read_folder(folder.native.c_str());
            lock.lock();
            --busy;
            listed += raw.entries.size();
            for (const RawEntry& e : raw.entries) {
                if (e.stat_error == 0 && S_ISDIR(e.st.st_mode)) {
                    AheadFolder& found = folders.emplace_back();
                    found.native = folder.native + "/" + e.name;
                    found.parent = index;
                    found.name = e.name;
                    found.root = folder.root;
                    found.below = folder.below;
                    found.below.push_back(e.name);
                    queue.push(folders.size() - 1);
                }
            }
            folder.raw = std::move(raw);
            folder.read = true;
            more.notify_all();
        }
    };
    work(true);
    for (std::thread& h : helpers) {
        h.join();
    }
    return folders;
}

} // namespace

/*
 * ScanCmd -- zip::scan folder
 *            zip::scan -folders list ?-budget count?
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
 *   With -folders, the folders of the list and the folders below them
 *   (not through links) are read at once on several threads
 *   (QUARRION_THREADS, else one per core), in the order of a walk that
 *   visits the folders given in turn, each depth first by name, until the
 *   folders read list `count` entries (default 1: one folder at least);
 *   the result is a flat list of folder and listing pairs, each listing as
 *   above, each folder as given or, below one, its folder without a
 *   trailing "/", a "/" and its name.  A folder that cannot be scanned
 *   (and what lies below it) is left out, without an error: scanned
 *   alone, it raises as above.
 * Side effects: none.
 */
int ScanCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    bool many = (objc == 3 || objc == 5) && std::string_view(Tcl_GetString(objv[1])) == "-folders";
    if (objc != 2 && !many) {
        Tcl_WrongNumArgs(interp, 1, objv, "folder");
        return TCL_ERROR;
    }
    try {
        if (!many) {
            std::string label = Tcl_GetString(objv[1]);
            std::string native = native_folder(objv[1]);
            Tcl_SetObjResult(interp, listing(judge(read_folder(native.c_str()), label)));
            return TCL_OK;
        }
        int budget = 1;
        if (objc == 5) {
            if (std::string_view(Tcl_GetString(objv[3])) != "-budget") {
                throw ZipError(
                    "bad option \"" + std::string(Tcl_GetString(objv[3])) + "\": must be -budget",
                    "TCL LOOKUP OPTION");
            }
            if (Tcl_GetIntFromObj(interp, objv[4], &budget) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        int n;
        Tcl_Obj** given;
        if (Tcl_ListObjGetElements(interp, objv[2], &n, &given) != TCL_OK) {
            return TCL_ERROR;
        }
        // The folders given that are on the native file system, with
        // their texts.
        std::vector<std::string> natives;
        std::vector<std::string> texts;
        for (int i = 0; i < n; ++i) {
            try {
                natives.push_back(native_folder(given[i]));
                texts.push_back(Tcl_GetString(given[i]));
            } catch (const ZipError&) {
            }
        }
        size_t limit = budget > 0 ? static_cast<size_t>(budget) : 0;
        std::deque<AheadFolder> folders =
            read_ahead(std::move(natives), limit, qd::default_threads());
        // Each folder's text; empty for one whose text is not known (its
        // folder could not be scanned, or its name is no text).
        texts.resize(folders.size());
        Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
        for (size_t i = 0; i < folders.size(); ++i) {
            AheadFolder& folder = folders[i];
            if (!folder.read) {
                continue;
            }
            if (folder.parent != SIZE_MAX) {
                const std::string& above = texts[folder.parent];
                std::string name;
                if (above.empty() || !system_text(folder.name.data(), folder.name.size(), name)) {
                    continue;
                }
                size_t end = above.find_last_not_of('/');
                texts[i] = above.substr(0, end == std::string::npos ? 0 : end + 1) + "/" + name;
            }
            std::vector<Scanned> entries;
            try {
                entries = judge(std::move(folder.raw), texts[i]);
            } catch (const ZipError&) {
                texts[i].clear();
                continue;
            }
            Tcl_ListObjAppendElement(nullptr, result, new_text(texts[i]));
            Tcl_ListObjAppendElement(nullptr, result, listing(entries));
        }
        Tcl_SetObjResult(interp, result);
        return TCL_OK;
    } catch (const ZipError& e) {
        return report(interp, e);
    } catch (const std::bad_alloc&) {
        return report(interp, ZipError("not enough memory", "ZIP MEMORY"));
    }
}

} // namespace quarrion::archive
