// zip_batch.cpp -- zip::zip, the one-call archive command.
//
//   zip::zip ?option ...? zipfile ?file ...?
//
// Adds files (or with -d deletes entries), in the manner of a zip command
// line.  New files only: they are appended in place (the fast path).
// Replacing or deleting entries, or stripping the data in front of the
// archive (-J), builds a new archive beside the old one entry by entry and
// renames it over the old one (the rebuild path), so a replaced entry keeps
// its place.  Added files go through the parallel compressor.

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>

#include "tcl_values.h"
#include "zip_add_files.h"
#include "zip_handle.h"

namespace quarrion::archive {

namespace {

struct Settings {
    bool adjust_prefix = false, remove = false, freshen = false, junk_path = false,
         junk_prefix = false, move = false, oldest_date = false, return_prefix = false,
         update = false;
    int level = -1;
    std::optional<std::set<std::string>> include, suffixes, exclude;
    Tcl_Obj* zip = nullptr;
    std::vector<Tcl_Obj*> files;
};

const char kBadOption[] =
    "\": must be -A, -d, -f, -i <list>, -j, -J, -m, -n <list>, -o, -p, -u, -x <list>, "
    "-<0-9>, or --";
const char kWrongArgs[] = "wrong # args: should be \"zip::zip ?option ...? zipfile ?file ...?\"";

std::set<std::string> list_of(Tcl_Interp* interp, Tcl_Obj* value) {
    int n;
    Tcl_Obj** items;
    if (Tcl_ListObjGetElements(interp, value, &n, &items) != TCL_OK) {
        throw ZipError(Tcl_GetStringResult(interp), "TCL VALUE LIST");
    }
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.insert(bytes_of(items[i]));
    }
    return out;
}

Settings parse(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Settings s;
    int i = 1;
    for (; i < objc; ++i) {
        std::string word = Tcl_GetString(objv[i]);
        if (word.empty() || word[0] != '-') {
            break;
        }
        auto list_argument = [&]() {
            if (i + 1 >= objc) {
                throw ZipError(kWrongArgs, "TCL WRONGARGS");
            }
            return list_of(interp, objv[++i]);
        };
        if (word == "-A") s.adjust_prefix = true;
        else if (word == "-d") s.remove = true;
        else if (word == "-f") s.freshen = true;
        else if (word == "-j") s.junk_path = true;
        else if (word == "-J") s.junk_prefix = true;
        else if (word == "-m") s.move = true;
        else if (word == "-o") s.oldest_date = true;
        else if (word == "-p") s.return_prefix = true;
        else if (word == "-u") s.update = true;
        else if (word == "-i") s.include = list_argument();
        else if (word == "-n") s.suffixes = list_argument();
        else if (word == "-x") s.exclude = list_argument();
        else if (word.size() > 1 && word[1] >= '0' && word[1] <= '9') s.level = word[1] - '0';
        else if (word.size() > 1 && word[1] == '-') {
            ++i;
            break;
        } else {
            throw ZipError("bad option \"" + word + kBadOption, "TCL LOOKUP OPTION");
        }
    }
    if (i >= objc) {
        throw ZipError(kWrongArgs, "TCL WRONGARGS");
    }
    s.zip = objv[i];
    s.files.assign(objv + i + 1, objv + objc);
    return s;
}

void delete_file(Tcl_Obj* path) {
    if (Tcl_FSDeleteFile(path) != 0) {
        throw ZipError("error deleting \"" + std::string(Tcl_GetString(path)) +
                           "\": " + Tcl_ErrnoMsg(Tcl_GetErrno()),
                       "POSIX");
    }
}

void set_mtime(Tcl_Obj* path, int64_t mtime) {
    FileStat st = stat_of(path);
    struct utimbuf times;
    times.actime = static_cast<time_t>(st.ok ? st.atime : mtime);
    times.modtime = static_cast<time_t>(mtime);
    if (Tcl_FSUtime(path, &times) != 0) {
        throw ZipError("could not set modification time of \"" + std::string(Tcl_GetString(path)) +
                           "\": " + Tcl_ErrnoMsg(Tcl_GetErrno()),
                       "POSIX");
    }
}

class ZipCall {
  public:
    ZipCall(Tcl_Interp* interp, Settings s) : interp_(interp), s_(std::move(s)) {}

    int run() {
        if (s_.return_prefix) {
            ZipHandle* h = ZipHandle::open(interp_, s_.zip, "r", 0666);
            int64_t prefix = h->directory().prefix();
            h->close();
            Tcl_SetObjResult(interp_, Tcl_NewWideIntObj(prefix));
            return TCL_OK;
        }
        if (s_.remove && Tcl_FSAccess(s_.zip, F_OK) != 0) {
            throw ZipError("couldn't open \"" + std::string(Tcl_GetString(s_.zip)) +
                               "\": no such file or directory",
                           "POSIX ENOENT");
        }
        ZipHandle* old = ZipHandle::open(interp_, s_.zip, "a+", 0666);
        try {
            select(*old);
        } catch (...) {
            old->abandon();
            throw;
        }
        if (replace_.empty() && !s_.remove && !s_.junk_prefix) {
            fast_path(old);
        } else {
            rebuild(old);
        }
        Tcl_ResetResult(interp_);
        return TCL_OK;
    }

  private:
    std::string name_of(Tcl_Obj* path) const {
        std::string name = bytes_of(path);
        return s_.junk_path ? file_tail(name) : name;
    }

    int level_of(Tcl_Obj* path) const {
        if (s_.suffixes && s_.suffixes->count(file_extension(bytes_of(path)))) {
            return 0;
        }
        return s_.level;
    }

    FileToAdd to_add(Tcl_Obj* path) const {
        FileToAdd f;
        f.name = name_of(path);
        f.path = path;
        f.level = level_of(path);
        return f;
    }

    // Sorts the file list into replacements of existing keys and new files.
    void select(ZipHandle& h) {
        std::set<std::string> keys;
        for (const Entry& e : h.directory().entries()) {
            keys.insert(e.key);
        }
        for (Tcl_Obj* path : s_.files) {
            std::string name = name_of(path);
            if ((s_.freshen || s_.update) && !s_.remove) {
                const Entry* e = h.directory().find(name);
                if (!e && s_.freshen) {
                    continue;
                }
                if (e) {
                    FileStat st = stat_of(path);
                    if (!st.ok) {
                        throw ZipError("could not read \"" + std::string(Tcl_GetString(path)) +
                                           "\": " + Tcl_ErrnoMsg(st.error),
                                       "POSIX");
                    }
                    if (st.mtime <= e->mtime) {
                        continue;
                    }
                }
            }
            if (s_.include && !s_.include->count(name)) {
                continue;
            }
            if (s_.exclude && s_.exclude->count(name)) {
                continue;
            }
            if (keys.count(name)) {
                replace_.emplace(name, path);
            } else {
                new_files_.push_back(path);
            }
        }
    }

    AddFilesOptions add_options(const std::vector<Tcl_Obj*>& paths) const {
        AddFilesOptions o;
        if (s_.move) {
            o.stored = [paths](size_t i) { delete_file(paths[i]); };
        }
        return o;
    }

    void add_new_files(ZipHandle& h) {
        std::vector<FileToAdd> files;
        for (Tcl_Obj* path : new_files_) {
            files.push_back(to_add(path));
        }
        add_files(interp_, h, files, add_options(new_files_));
    }

    // Finishing steps shared by both paths: -A, -o, close.
    int64_t finish(ZipHandle* h) {
        if (s_.adjust_prefix) {
            h->directory().adjust_prefix();
        }
        int64_t oldest = s_.oldest_date ? h->oldest_mtime() : 0;
        h->close();
        return oldest;
    }

    void fast_path(ZipHandle* h) {
        int64_t oldest;
        try {
            add_new_files(*h);
            if (s_.oldest_date) {
                h->oldest_mtime(); // fails before anything is closed
            }
        } catch (...) {
            // Keep what was added readable: write the directory.
            try {
                h->close();
            } catch (const ZipError&) {
            }
            throw;
        }
        oldest = finish(h);
        if (s_.oldest_date) {
            set_mtime(s_.zip, oldest);
        }
    }

    void rebuild(ZipHandle* old) {
        ObjRef temp(temp_path());
        FileStat old_stat = stat_of(s_.zip);
        ZipHandle* fresh = nullptr;
        try {
            fresh = ZipHandle::open(interp_, temp.get(), "a+", 0666);
            copy_entries(*old, *fresh);
            ZipHandle* closing = old;
            old = nullptr;
            closing->abandon();
            if (!s_.remove) {
                add_new_files(*fresh);
            }
            if (s_.oldest_date) {
                fresh->oldest_mtime();
            }
        } catch (...) {
            if (fresh) {
                fresh->abandon();
                Tcl_FSDeleteFile(temp.get());
            }
            if (old) {
                old->abandon();
            }
            throw;
        }
        int64_t oldest = finish(fresh);
        put_in_place(temp.get(), old_stat);
        if (s_.oldest_date) {
            set_mtime(s_.zip, oldest);
        }
    }

    // A new file name beside the archive for the rebuilt one.
    Tcl_Obj* temp_path() const {
        std::string zip_path = Tcl_GetString(s_.zip);
        size_t slash = zip_path.rfind('/');
        std::string directory = slash == std::string::npos ? "." : zip_path.substr(0, slash);
        if (directory.empty()) {
            directory = "/";
        }
        return Tcl_ObjPrintf("%s/%lld%d.zip", directory == "/" ? "" : directory.c_str(),
                             static_cast<long long>(std::time(nullptr)),
                             static_cast<int>(getpid()));
    }

    // Copies the data in front of the archive (unless -J) and the entries in
    // their order, each replaced by its file or (with -d) left out when the
    // file list names it.
    void copy_entries(ZipHandle& old, ZipHandle& fresh) {
        int64_t prefix = s_.junk_prefix ? 0 : old.directory().prefix();
        if (prefix > 0) {
            copy_bytes(old.channel(), 0, fresh.channel(), 0, static_cast<uint64_t>(prefix),
                       "prefix");
            fresh.directory().set_entries_end(static_cast<uint64_t>(prefix));
        }
        std::vector<std::string> keys;
        for (const Entry& e : old.directory().entries()) {
            keys.push_back(e.key);
        }
        for (const std::string& key : keys) {
            auto it = replace_.find(key);
            if (it == replace_.end()) {
                fresh.writer().copy(old.reader(), key);
            } else if (!s_.remove) {
                std::vector<Tcl_Obj*> one = {it->second};
                add_files(interp_, fresh, {to_add(it->second)}, add_options(one));
            }
        }
    }

    // Renames the rebuilt archive `temp` over the old one, whose permissions
    // it takes.
    void put_in_place(Tcl_Obj* temp, const FileStat& old_stat) {
        const char* native = static_cast<const char*>(Tcl_FSGetNativePath(temp));
        if (old_stat.ok && native) {
            chmod(native, old_stat.mode & 07777);
        }
        if (Tcl_FSRenameFile(temp, s_.zip) != 0) {
            int error = Tcl_GetErrno();
            Tcl_FSDeleteFile(temp);
            throw ZipError("error renaming \"" + std::string(Tcl_GetString(temp)) + "\" to \"" +
                               Tcl_GetString(s_.zip) + "\": " + Tcl_ErrnoMsg(error),
                           "POSIX");
        }
    }

    Tcl_Interp* interp_;
    Settings s_;
    std::unordered_map<std::string, Tcl_Obj*> replace_;
    std::vector<Tcl_Obj*> new_files_;
};

} // namespace

/*
 * ZipZipCmd -- zip::zip ?option ...? zipfile ?file ...?
 * Results: with -p the length of the data in front of the archive, else
 *   empty.
 * Side effects: adds, replaces or deletes entries of the archive (creating
 *   it when missing), possibly through a temporary file renamed over it.
 */
int ZipZipCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    try {
        ZipCall call(interp, parse(interp, objc, objv));
        return call.run();
    } catch (const ZipError& e) {
        return report(interp, e);
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    }
}

} // namespace quarrion::archive
