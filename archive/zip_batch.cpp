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

#include <algorithm>
#include <cerrno>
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
        out.insert(text_of(items[i]));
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

// What an archive file was before a call changed it, so that a call that
// fails can leave it as it was: a file that did not exist is removed; an
// existing one gets back the bytes from where the call began to write to
// its end (the old directory), its length and its times.
class Snapshot {
  public:
    Snapshot(Tcl_Obj* path, bool existed) : path_(path), existed_(existed) {}

    // Keeps the bytes of `h`'s archive from where entries are appended.
    void keep_tail(ZipHandle& h) {
        FileStat st = stat_of(path_);
        times_ = {static_cast<time_t>(st.atime), static_cast<time_t>(st.mtime)};
        length_ = h.channel().size();
        tail_from_ = h.directory().entries_end();
        tail_.resize(static_cast<size_t>(length_ - std::min(tail_from_, length_)));
        h.channel().seek(tail_from_);
        h.channel().read_exact(tail_.data(), tail_.size(), "central directory");
        kept_ = true;
    }

    // Puts the file back.  Errors are not reported: the call's own error is.
    void restore() const {
        if (!existed_) {
            Tcl_FSDeleteFile(path_);
            return;
        }
        if (!kept_) {
            return;
        }
        Tcl_Channel f = Tcl_FSOpenFileChannel(nullptr, path_, "r+", 0);
        if (!f) {
            return;
        }
        Tcl_SetChannelOption(nullptr, f, "-translation", "binary");
        if (Tcl_Seek(f, static_cast<Tcl_WideInt>(tail_from_), SEEK_SET) >= 0) {
            Tcl_Write(f, tail_.data(), static_cast<int>(tail_.size()));
            Tcl_Flush(f);
            Tcl_TruncateChannel(f, static_cast<Tcl_WideInt>(length_));
        }
        Tcl_Close(nullptr, f);
        struct utimbuf times = times_;
        Tcl_FSUtime(path_, &times);
    }

  private:
    Tcl_Obj* path_;
    bool existed_;
    bool kept_ = false;
    uint64_t length_ = 0;
    uint64_t tail_from_ = 0;
    std::string tail_;
    struct utimbuf times_ {};
};

class ZipCall {
  public:
    ZipCall(Tcl_Interp* interp, Settings s) : interp_(interp), s_(std::move(s)) {}

    // A call that fails leaves the archive (and with -m the files) as they
    // were.
    int run() {
        if (s_.return_prefix) {
            ZipHandle* h = ZipHandle::open(interp_, s_.zip, "r", 0666);
            int64_t prefix = h->directory().prefix();
            h->close();
            Tcl_SetObjResult(interp_, Tcl_NewWideIntObj(prefix));
            return TCL_OK;
        }
        bool existed = Tcl_FSAccess(s_.zip, F_OK) == 0;
        if (s_.remove && !existed) {
            throw ZipError("couldn't open \"" + std::string(Tcl_GetString(s_.zip)) +
                               "\": no such file or directory",
                           "POSIX ENOENT");
        }
        Snapshot before(s_.zip, existed);
        ZipHandle* old = ZipHandle::open(interp_, s_.zip, "a+", 0666);
        try {
            select(*old);
        } catch (...) {
            old->abandon();
            before.restore();
            throw;
        }
        if (replace_.empty() && !s_.remove && !s_.junk_prefix) {
            fast_path(old, before);
        } else {
            rebuild(old, before);
        }
        // Only now that the archive holds them are moved files deleted.
        for (Tcl_Obj* path : moved_) {
            delete_file(path);
        }
        Tcl_ResetResult(interp_);
        return TCL_OK;
    }

  private:
    std::string name_of(Tcl_Obj* path) const {
        std::string name = text_of(path);
        return s_.junk_path ? file_tail(name) : name;
    }

    int level_of(Tcl_Obj* path) const {
        if (s_.suffixes && s_.suffixes->count(file_extension(text_of(path)))) {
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

    // The entries a name given to -d deletes: those named exactly so, else
    // the one named so but for letter case.
    static std::vector<size_t> to_delete(const CentralDirectory& d, const std::string& name) {
        std::vector<size_t> out;
        const std::vector<Entry>& entries = d.entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].text == name) {
                out.push_back(i);
            }
        }
        if (out.empty()) {
            if (const Entry* e = d.find(name)) {
                out.push_back(static_cast<size_t>(e - entries.data()));
            }
        }
        return out;
    }

    // Sorts the file list into replacements of existing entries (the entry
    // named exactly so: names that differ in letter case are distinct) and
    // new files; with -d, into the entries to delete.
    void select(ZipHandle& h) {
        const CentralDirectory& d = h.directory();
        for (Tcl_Obj* path : s_.files) {
            std::string name = name_of(path);
            const Entry* e = d.find_exact(name);
            if ((s_.freshen || s_.update) && !s_.remove) {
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
            if (s_.remove) {
                for (size_t i : to_delete(d, name)) {
                    replace_.emplace(i, path);
                }
            } else if (e) {
                replace_.emplace(static_cast<size_t>(e - d.entries().data()), path);
            } else {
                new_files_.push_back(path);
            }
        }
    }

    // With -m, each file stored is noted for deletion once the call has
    // succeeded.
    AddFilesOptions add_options(const std::vector<Tcl_Obj*>& paths) {
        AddFilesOptions o;
        if (s_.move) {
            o.stored = [this, paths](size_t i) { moved_.push_back(paths[i]); };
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

    // New files only: appended to the archive in place.
    void fast_path(ZipHandle* h, Snapshot& before) {
        int64_t oldest;
        try {
            before.keep_tail(*h);
            add_new_files(*h);
            if (s_.oldest_date) {
                h->oldest_mtime(); // fails before anything is closed
            }
            oldest = finish(h);
        } catch (...) {
            if (!h->is_closed()) {
                h->abandon();
            }
            before.restore();
            moved_.clear();
            throw;
        }
        if (s_.oldest_date) {
            set_mtime(s_.zip, oldest);
        }
    }

    // Replacements, deletions or -J: a new archive beside the old one,
    // renamed over it at the end.
    void rebuild(ZipHandle* old, const Snapshot& before) {
        FileStat old_stat = stat_of(s_.zip);
        ZipHandle* fresh = nullptr;
        Tcl_Obj* temp = nullptr;
        int64_t oldest = 0;
        try {
            fresh = open_temp();
            temp = Tcl_NewStringObj(fresh->path().c_str(), -1);
            Tcl_IncrRefCount(temp);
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
            ZipHandle* finishing = fresh;
            fresh = nullptr;
            oldest = finish(finishing);
            put_in_place(temp, old_stat);
        } catch (...) {
            if (fresh && !fresh->is_closed()) {
                fresh->abandon();
            }
            if (old) {
                old->abandon();
            }
            if (temp) {
                Tcl_FSDeleteFile(temp);
            }
            before.restore();
            moved_.clear();
            if (temp) {
                Tcl_DecrRefCount(temp);
            }
            throw;
        }
        Tcl_DecrRefCount(temp);
        if (s_.oldest_date) {
            set_mtime(s_.zip, oldest);
        }
    }

    // Creates a new file beside the archive for the rebuilt one: named by
    // the time and the process id, and created exclusively, so that no
    // file of the user's is taken for it.
    ZipHandle* open_temp() const {
        std::string zip_path = Tcl_GetString(s_.zip);
        size_t slash = zip_path.rfind('/');
        std::string directory = slash == std::string::npos ? "." : zip_path.substr(0, slash);
        std::string stem = (directory.empty() ? "" : directory) + "/" +
                           std::to_string(static_cast<long long>(std::time(nullptr))) +
                           std::to_string(static_cast<int>(getpid()));
        for (int attempt = 0;; ++attempt) {
            std::string name = stem;
            if (attempt) {
                name += '-';
                name += std::to_string(attempt);
            }
            name += ".zip";
            ObjRef path(Tcl_NewStringObj(name.c_str(), -1));
            try {
                return ZipHandle::open(interp_, path.get(), "RDWR CREAT EXCL", 0666);
            } catch (const ZipError&) {
                if (Tcl_GetErrno() != EEXIST || attempt >= 100) {
                    throw;
                }
            }
        }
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
        const std::vector<Entry>& entries = old.directory().entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            auto it = replace_.find(i);
            if (it == replace_.end()) {
                fresh.writer().copy_entry(old.reader(), entries[i]);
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
    std::unordered_map<size_t, Tcl_Obj*> replace_; // by entry index
    std::vector<Tcl_Obj*> new_files_;
    std::vector<Tcl_Obj*> moved_; // stored with -m, deleted at the end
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
