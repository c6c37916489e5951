// zip_add_files.cpp -- adding many files at once through the parallel
// compressor.
//
// Files on the native file system go to the batch compressor, which reads
// and deflates them on worker threads; this thread writes each entry as its
// blocks arrive, in the order given.  A file that lives in a mounted archive
// (no native path) is copied through a Tcl channel in its turn, and links
// and directories (with Unix metadata) are written from what was found when
// the files were checked.  The output is the same whatever the thread count.

#include "zip_add_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include "deflate.h"
#include "tcl_values.h"

namespace quarrion::archive {

namespace qd = quarrion::deflate;

namespace {

constexpr size_t kHeldEntryBytes = 1 << 20;     // entries this small are written once
constexpr uint64_t kProgressInterval = 8 << 20; // bytes between progress calls
// Inputs handed to the compressor at a time: what it holds per input (its
// path and size) stays bounded however many files are added.  The bytes
// do not depend on where a batch ends.
constexpr size_t kBatchInputs = 4096;

// What a path is stored as.
enum class Kind { file, link, directory };

// What was found of one file before anything is written.  Kept small: a
// batch holds one per file (the entry's headers are made when it is
// written, from the file's name and these).
struct Prepared {
    const FileToAdd* file = nullptr;
    bool has_native = false; // false inside a mounted archive
    Kind kind = Kind::file;
    std::optional<uint16_t> unix_mode;
    int64_t date = 0;
    uint64_t size = 0;
    // Handed on to the compressor; not kept for a path found directly
    // (made again from its text when its batch is made).
    std::string native;
    bool direct = false;
    std::string target; // a link's target, handed on likewise

    // The path as given, for messages.
    std::string label() const { return Tcl_GetString(file->path); }
    NewEntry entry() const {
        NewEntry e(file->name);
        e.method = kind == Kind::file ? method_for_level(file->level) : zip::kMethodStored;
        e.date = date;
        e.unix_mode = unix_mode;
        return e;
    }
};

class Adder : public qd::BatchConsumer {
  public:
    Adder(Tcl_Interp* interp, ZipHandle& h, const AddFilesOptions& o, const FileToAdd* first_file,
          uint64_t bytes_total, size_t files_total)
        : interp_(interp), h_(h), w_(h.writer()), o_(o), first_file_(first_file),
          bytes_total_(bytes_total), files_total_(files_total) {}

    // The files of one batch (indices into `prepared`).
    void set_batch(const std::vector<Prepared>* prepared, std::vector<size_t> batch) {
        prepared_ = prepared;
        batch_ = std::move(batch);
        batch_base_ = bytes_done_;
    }

    bool begin(size_t i, uint64_t size) override {
        return guard([&] {
            const Prepared& p = current(i);
            entry_ = p.entry();
            position_ = w_.begin_entry(entry_, size);
            held_.clear();
            header_written_ = false;
            csize_ = 0;
        });
    }

    bool data(size_t i, const uint8_t* bytes, size_t n, const qd::Progress& progress) override {
        return guard([&] {
            const Prepared& p = current(i);
            csize_ += n;
            w_.check_fits(entry_, csize_, p.size);
            if (!header_written_ && held_.size() + n <= kHeldEntryBytes) {
                held_.append(reinterpret_cast<const char*>(bytes), n);
            } else {
                if (!header_written_) {
                    w_.write_local_header(position_, entry_, 0, 0, 0);
                    w_.write(held_);
                    held_.clear();
                    header_written_ = true;
                }
                w_.write(bytes, n);
            }
            bytes_done_ = batch_base_ + progress.bytes_done;
            if (bytes_done_ - last_report_ >= kProgressInterval) {
                report();
            }
        });
    }

    bool end(size_t i, const qd::EntryResult& r, const qd::Progress& progress) override {
        return guard([&] {
            const Prepared& p = current(i);
            if (!header_written_) {
                w_.check_fits(entry_, r.compressed_size, r.size);
                w_.write_local_header(position_, entry_, r.crc, r.compressed_size, r.size);
                w_.write(held_);
            }
            w_.finish_entry(entry_, position_, r.crc, r.compressed_size, r.size, !header_written_);
            bytes_done_ = batch_base_ + progress.bytes_done;
            entry_added(static_cast<size_t>(&p - prepared_->data()), 0);
        });
    }

    bool error(size_t, const std::string& message) override {
        failure_ = ZipError(message, "ZIP IO");
        return false;
    }

    // Counts an entry as added; `size` is what it adds to the bytes done
    // beyond what the compressor reported.
    void entry_added(size_t prepared_index, uint64_t size) {
        ++files_done_;
        bytes_done_ += size;
        ++added_;
        if (o_.stored) {
            o_.stored(static_cast<size_t>((*prepared_)[prepared_index].file - first_file_));
        }
        report();
    }

    void report() {
        if (!o_.progress) {
            return;
        }
        last_report_ = bytes_done_;
        ObjRef command(Tcl_DuplicateObj(o_.progress));
        Tcl_Obj* values[] = {Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(files_done_)),
                             Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(files_total_)),
                             Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(bytes_done_)),
                             Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(bytes_total_))};
        int code = Tcl_ListObjReplace(interp_, command.get(), INT_MAX, 0, 4, values);
        if (code == TCL_OK) {
            code = Tcl_EvalObjEx(interp_, command.get(), TCL_EVAL_GLOBAL);
        }
        if (code != TCL_OK) {
            throw ZipError(Tcl_GetStringResult(interp_), "ZIP PROGRESS");
        }
        if (h_.is_closed()) {
            throw ZipError("archive handle closed by the progress command", "ZIP HANDLE");
        }
        Tcl_ResetResult(interp_);
    }

    size_t added() const { return added_; }
    // Why a callback stopped the batch, if one did.
    const std::optional<ZipError>& failure() const { return failure_; }

  private:
    template <typename F>
    bool guard(F&& f) {
        try {
            f();
            return true;
        } catch (const ZipError& e) {
            failure_ = e;
        } catch (const std::exception& e) {
            failure_ = ZipError(e.what(), "ZIP");
        }
        return false;
    }
    const Prepared& current(size_t i) const { return (*prepared_)[batch_[i]]; }

    Tcl_Interp* interp_;
    ZipHandle& h_;
    EntryWriter& w_;
    const AddFilesOptions& o_;
    const FileToAdd* first_file_; // for the index handed to `stored`
    std::optional<ZipError> failure_;
    size_t added_ = 0;
    const std::vector<Prepared>* prepared_ = nullptr;
    std::vector<size_t> batch_;
    NewEntry entry_; // the entry being written
    uint64_t position_ = 0;
    std::string held_;
    bool header_written_ = false;
    uint64_t csize_ = 0;
    uint64_t bytes_total_;
    size_t files_total_;
    uint64_t bytes_done_ = 0;
    uint64_t batch_base_ = 0; // bytes done before the current batch
    uint64_t last_report_ = 0;
    size_t files_done_ = 0;
};

[[noreturn]] void cannot(const char* what, const std::string& label, int error) {
    Tcl_SetErrno(error);
    throw ZipError(std::string("couldn't ") + what + " \"" + label + "\": " + Tcl_ErrnoMsg(error),
                   "POSIX");
}

// The target of a symbolic link, as the link holds it.
std::string link_target(const Prepared& p) {
    if (p.has_native) {
        std::string target(4096, '\0');
        for (;;) {
            ssize_t n = readlink(p.native.c_str(), target.data(), target.size());
            if (n < 0) {
                cannot("read link", p.label(), errno);
            }
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    }
    Tcl_Obj* target = Tcl_FSLink(p.file->path, nullptr, 0);
    if (!target) {
        cannot("read link", p.label(), Tcl_GetErrno());
    }
    Tcl_IncrRefCount(target);
    Tcl_DString utf8;
    Tcl_UtfToExternalDString(Tcl_GetEncoding(nullptr, "utf-8"), Tcl_GetString(target), -1, &utf8);
    std::string out(Tcl_DStringValue(&utf8), static_cast<size_t>(Tcl_DStringLength(&utf8)));
    Tcl_DStringFree(&utf8);
    Tcl_DecrRefCount(target);
    return out;
}

// A path's text in the system encoding.
std::string native_text(const char* text) {
    Tcl_DString ds;
    Tcl_UtfToExternalDString(nullptr, text, -1, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

// A native file's status, as stat_of or lstat_of (`link`) give it.
FileStat native_status(const std::string& native, bool link) {
    FileStat out;
    struct stat st;
    out.ok = (link ? lstat(native.c_str(), &st) : stat(native.c_str(), &st)) == 0;
    out.error = errno;
    if (out.ok) {
        out.mode = st.st_mode;
        out.size = static_cast<uint64_t>(st.st_size);
        out.mtime = static_cast<int64_t>(st.st_mtime);
        out.atime = static_cast<int64_t>(st.st_atime);
    }
    return out;
}

// Which files to add, and whether each can be read, before anything is
// written: skips names that are keys already or came earlier in the list.
// The next status of a -status text: full mode, size and time; advances
// `cursor`.  Raises when the text holds no more numbers.
FileStat given_status(const char*& cursor) {
    int64_t values[3];
    for (int64_t& value : values) {
        while (*cursor == ' ' || *cursor == '\t' || *cursor == '\n') {
            ++cursor;
        }
        char* end;
        errno = 0;
        value = std::strtoll(cursor, &end, 10);
        if (end == cursor || errno != 0 || value < 0) {
            throw ZipError("bad -status: must hold a mode, size and time for every file",
                           "ZIP VALUE");
        }
        cursor = end;
    }
    FileStat out;
    out.ok = true;
    out.mode = static_cast<unsigned>(values[0]);
    out.size = static_cast<uint64_t>(values[1]);
    out.mtime = values[2];
    return out;
}

std::vector<Prepared> prepare(ZipHandle& h, const std::vector<FileToAdd>& files, const char* status,
                              uint64_t& bytes_total) {
    std::vector<Prepared> prepared;
    prepared.reserve(files.size());
    // Views of the names in `files`, which outlive this set.
    std::unordered_set<std::string_view> names;
    names.reserve(files.size());
    bytes_total = 0;
    for (const FileToAdd& f : files) {
        std::optional<FileStat> given;
        if (status && !f.unscanned) {
            given = given_status(status);
        }
        if (h.directory().contains(f.name) || !names.insert(f.name).second) {
            continue;
        }
        check_level(f.level);
        const char* label = Tcl_GetString(f.path);
        Prepared p;
        p.file = &f;
        FileStat st;
        if (given && label[0] == '/') {
            // Its native path is made when it is read (a link's here,
            // below).
            p.has_native = true;
            st = *given;
            p.direct = true;
        } else if (f.native && label[0] == '/') {
            p.native = native_text(label);
            p.has_native = true;
            st = native_status(p.native, f.unix);
            p.direct = st.ok;
        }
        if (!p.direct) {
            // Through the file layer (also what a direct look-up did not
            // find: it may lie in a mounted archive).  The look-ups go
            // through a copy of the path, so that what they leave on it
            // (its normalized form, its native form) is freed at once
            // instead of staying on the caller's value.
            ObjRef path(Tcl_DuplicateObj(f.path));
            st = f.unix ? lstat_of(path.get()) : stat_of(path.get());
            if (st.ok) {
                const char* native = static_cast<const char*>(Tcl_FSGetNativePath(path.get()));
                p.native = native ? native : "";
                p.has_native = native != nullptr;
            }
        }
        if (!st.ok) {
            cannot("open", label, st.error);
        }
        Kind kind = Kind::file;
        if (f.unix && S_ISLNK(st.mode)) {
            kind = Kind::link;
        } else if (f.unix && S_ISDIR(st.mode) && !f.name.empty() && f.name.back() == '/') {
            kind = Kind::directory;
        } else if (!S_ISREG(st.mode)) {
            throw ZipError(std::string("couldn't read \"") + label + "\": not a regular file",
                           "POSIX");
        }
        p.size = st.size;
        p.kind = kind;
        p.date = f.date.value_or(st.mtime);
        if (f.unix) {
            p.unix_mode = static_cast<uint16_t>(kind == Kind::link ? (S_IFLNK | 0777)
                                                                   : (st.mode & (S_IFMT | 07777)));
        }
        if (kind == Kind::link) {
            if (p.has_native && p.native.empty()) {
                p.native = native_text(label);
            }
            p.target = link_target(p);
            p.size = p.target.size();
        } else if (kind == Kind::directory) {
            p.size = 0;
        }
        if (p.direct) {
            std::string().swap(p.native);
        }
        bytes_total += p.size;
        prepared.push_back(std::move(p));
    }
    return prepared;
}

// Adds a file that has no native path (it lies in a mounted archive) by
// reading it through a channel, or a link or directory from what prepare
// found.
void add_one(Tcl_Interp* interp, ZipHandle& h, const Prepared& p) {
    EntryWriter::Options o{p.date, p.file->level, p.unix_mode};
    if (p.kind != Kind::file) {
        o.level = 0;
        h.writer().add_data(p.file->name, p.target, o);
        return;
    }
    Tcl_Channel in = Tcl_FSOpenFileChannel(interp, p.file->path, "r", 0);
    if (!in) {
        throw ZipError(Tcl_GetStringResult(interp), "POSIX");
    }
    Tcl_SetChannelOption(nullptr, in, "-translation", "binary");
    try {
        h.writer().add_channel(p.file->name, in, o, p.size, p.label());
    } catch (...) {
        Tcl_Close(nullptr, in);
        throw;
    }
    Tcl_Close(nullptr, in);
}

} // namespace

size_t add_files(Tcl_Interp* interp, ZipHandle& h, const std::vector<FileToAdd>& files,
                 const AddFilesOptions& options) {
    uint64_t bytes_total;
    std::vector<Prepared> prepared = prepare(h, files, options.status, bytes_total);
    h.directory().reserve_more(prepared.size());
    Adder adder(interp, h, options, files.data(), bytes_total, prepared.size());
    qd::BatchOptions batch_options;
    batch_options.threads = options.threads ? options.threads : qd::default_threads();
    size_t next = 0;
    while (next < prepared.size()) {
        // A run of native files goes through the compressor in one batch.
        std::vector<size_t> batch;
        std::vector<qd::BatchInput> inputs;
        size_t room = std::min(kBatchInputs, prepared.size() - next);
        batch.reserve(room);
        inputs.reserve(room);
        // Links and directories go with them, as their data in memory,
        // stored.
        while (next < prepared.size() && inputs.size() < kBatchInputs &&
               (prepared[next].has_native || prepared[next].kind != Kind::file)) {
            Prepared& p = prepared[next];
            qd::BatchInput in;
            if (p.kind == Kind::file) {
                in.path = p.direct ? native_text(Tcl_GetString(p.file->path)) : std::move(p.native);
                in.level = p.file->level;
                in.size_hint = p.size;
            } else {
                in.in_memory = true;
                in.data = std::move(p.target);
                in.level = 0;
            }
            inputs.push_back(std::move(in));
            batch.push_back(next++);
        }
        if (!inputs.empty()) {
            adder.set_batch(&prepared, std::move(batch));
            std::string setup_error;
            if (!qd::run_batch(inputs, adder, batch_options, nullptr, &setup_error)) {
                if (adder.failure()) {
                    throw *adder.failure();
                }
                throw ZipError(setup_error, "ZIP");
            }
            continue;
        }
        add_one(interp, h, prepared[next]);
        adder.set_batch(&prepared, {});
        adder.entry_added(next, prepared[next].size);
        ++next;
    }
    return adder.added();
}

} // namespace quarrion::archive
