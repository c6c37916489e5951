// zvfs_install.cpp -- the zvfs::install command: the payload files of an
// installation copied by the extraction pipeline (extract.h), with the
// per-file work of the unpacker done here rather than in its script.
//
// zvfs::install ?-command PREFIX? ?-pause PATH? ?-ask BOOL? ?-archive PATH?
//               ?-threads N? ?-aside DIR? ITEMS
//
//   ITEMS is a flat list of triples: an entry path, its destination and its
//   permissions (an octal string such as 00755, or empty: the file keeps the
//   mode it is created with, 0644 less the umask).  Each item is handled in
//   order, with these steps and protocol lines:
//
//     :FILE TAIL          the destination's last component;
//     the pause point     the file PATH exists: the lines so far are handed
//                         to PREFIX with the event "pause" (the script waits
//                         there, or ends the process);
//     the file method     with -ask 1, a regular file standing at the
//                         destination is handed to PREFIX ("keep"), whose
//                         result 1 leaves it in place (the script reports
//                         it), 0 replaces it; with -ask 0 it is replaced;
//     :PARTIAL NEW        a new file "DIR/.TAIL.newPIDRANDOM" beside the
//                         destination, created exclusively (mode 0644),
//                         into which the data is written;
//     :PERCENT N          with a pause point before each: before the first
//                         chunk and after each chunk of at most 50000
//                         bytes (none for an empty entry), N the share of
//                         info(TotalSize) that info(unpackTotal) reaches,
//                         rounded half away from zero (100 when TotalSize
//                         is 0);
//     when the data is complete and matched its CRC-32: the permissions,
//     the entry's modification time, and the new file renamed onto the
//     destination, replacing a file or a link there (never what a link
//     points to);
//     :LOG {:FILE DEST}   and ":FILE DEST" appended to the install log lines.
//
//   A triple whose entry path is empty starts a group: the items after it,
//   up to the next such triple, go into a directory that the script makes
//   ready when the group's turn comes.  It is handed to PREFIX ("group"),
//   whose result 0 (any false value) leaves the group's items out without
//   a line (the script has reported why); any other result lets them
//   follow, 2 saying that the directory was made just now, so that no
//   file stands at their destinations (the file method is not asked).  No
//   new file of a group is created in its directory before its start has
//   been handed over.
//
//   An item that is no plain file of the archive -archive names (missing,
//   from another archive, a link or a directory entry), or whose
//   destination has no directory part, is handed to PREFIX ("entry") to be
//   installed by the script.  A failure (damaged data, a full disk, a
//   destination that cannot be replaced) removes the new file and is handed
//   to PREFIX ("error"); the run goes on with the next item.
//
//   PREFIX is called at global level with these words added:
//     EVENT INDEX LINES LOGGED PARTIAL ?MORE...?
//   EVENT is lines, pause, group, keep, entry or error; LINES the protocol lines
//   made since the last call, in order, for the script to write; LOGGED the
//   install log lines among them; PARTIAL the new file being written at
//   that moment (empty when none).  keep and entry add the entry path;
//   error adds the message and the error code ({POSIX NAME text}, or
//   {ZVFS DAMAGED text}).  Lines are handed over at least after every
//   50000 bytes processed and before every other event, and the first line
//   after a pause at once.  info(unpackTotal) holds the count of processed
//   bytes during every call and after the command; a call may change it.
//   A call that raises an error (or returns break, continue or return)
//   ends the run: the new file being written is removed and the command
//   returns that code and result.
//
//   Results: the number of files written.
//
//   Worker threads (-threads, default QUARRION_THREADS or the cores) write
//   the new files ahead of the lines: each is created, written, given its
//   permissions and time, checked and closed before its item is reached;
//   the lines, the calls and the renames still come in order, as above.
//   While PREFIX handles "pause" the workers take no new file; when the
//   run ends early, or the process exits in a call, the new files written
//   ahead are removed.
//
//   -aside DIR names an existing directory on the file system of the
//   destinations below it (the install directory): a file of a group
//   whose directory is not made yet is written ahead there all the same,
//   under its new name (".TAIL.new" + process id + digits, mode 0600), and
//   moved beside its destination once the group's turn has come, before
//   its ":FILE" (a rename that replaces nothing; the permissions are set
//   then).  No directory is made ahead.  When such a move fails (another
//   file system below DIR, a directory that is not there), the file is
//   written again in order beside its destination, and nothing more is
//   written aside in this run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "extract.h"
#include "zvfs_internal.h"

using namespace quarrion::archivefs;

namespace {

constexpr uint64_t kFlushBytes = 50000;
constexpr size_t kFlushLines = 512;

// The text as one element of a Tcl list ([list $text]).
std::string element(const std::string& text) {
    // Most names need no quoting: letters, digits and a few marks.
    bool plain = !text.empty();
    for (char c : text) {
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          (c != '\0' && std::strchr("._/+-:=,@%", c) != nullptr));
    }
    if (plain) {
        return text;
    }
    Tcl_Obj* word = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    Tcl_Obj* list = Tcl_NewListObj(1, &word);
    Tcl_IncrRefCount(list);
    int length = 0;
    const char* quoted = Tcl_GetStringFromObj(list, &length);
    std::string out(quoted, static_cast<size_t>(length));
    Tcl_DecrRefCount(list);
    return out;
}

struct Item {
    Tcl_Obj* path = nullptr; // as given
    std::string dest;        // UTF-8, as given
    std::string dir;         // dest up to its last "/" ("/" for the root)
    std::string tail;        // dest after it
    std::string native_dest;
    std::string permissions;
    std::string fresh;        // the new file's name but for its digits, UTF-8
    std::string native_fresh; // the same in the system's encoding
    std::string native_park;  // the name it is parked under but for its digits
    bool script = false;      // handed to the script
    bool marker = false;      // the start of a group (an empty entry path)
    bool parkable = false;    // its directory lies below the -aside folder
    size_t group = SIZE_MAX;  // the index of the group's start before it
};

// OpenFresh's name but for its digits: "." + the name (at most 200 bytes of
// it) + ".new" + the process id.
std::string fresh_prefix(const Item& item, const std::string& pid) {
    std::string tail = item.tail;
    while (tail.size() > 200) {
        size_t cut = tail.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        tail.resize(cut);
    }
    return item.dir + (item.dir == "/" ? "." : "/.") + tail + ".new" + pid;
}

// Whether the permissions are an octal number.
bool octal_permissions(const std::string& permissions) {
    return !permissions.empty() && permissions.find_first_not_of("01234567") == std::string::npos;
}

// The mode a new file is created with: its permissions when the umask
// leaves them whole (the result of creating it 0644 and setting them
// after; *set true), else 0644 (they are set when the data is complete).
mode_t creation_mode(const Item& item, mode_t umask, bool* set) {
    *set = false;
    if (octal_permissions(item.permissions) && item.permissions.size() <= 6) {
        mode_t wanted = static_cast<mode_t>(std::strtoul(item.permissions.c_str(), nullptr, 8));
        if (wanted <= 0777 && (wanted & umask) == 0) {
            *set = true;
            return wanted;
        }
    }
    return 0644;
}

// An errno failure in the form Tcl gives it: message and {POSIX NAME text}.
ExtractFailure posix_failure(int error, const std::string& message) {
    ExtractFailure failure;
    failure.error = error;
    failure.message = message + ": " + std::strerror(error);
    return failure;
}

class InstallSink final : public ExtractSink {
  public:
    InstallSink(Tcl_Interp* interp, Tcl_Obj* prefix, std::vector<Item>& items,
                std::vector<ExtractItem>& extract_items)
        : interp_(interp), prefix_(prefix), items_(items), extract_items_(extract_items),
          random_(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr))),
          chmod_errors_(items.size(), 0), fresh_names_(items.size()),
          create_failures_(items.size()), group_ready_(items.size(), 0), parked_(items.size(), 0) {
        umask_ = ::umask(022);
        ::umask(umask_);
    }

    // While the script is paused the workers take no new file.
    std::atomic<bool> hold{false};

    std::string pause_path; // native, empty: no pause point
    bool ask = false;
    // Files behind a closed gate may be parked (park_ahead).
    bool parking = false;

    bool start() { return read_progress(); }

    Begin begin(size_t index, std::string* file) override {
        int fd = -1;
        Begin result = begin_open(index, file, &fd);
        if (fd >= 0) {
            ::close(fd);
        }
        return result;
    }

    // The steps before a file is written: ":FILE", the pause point, the
    // file method's question.
    Begin announce(size_t index) {
        Item& item = items_[index];
        partial_.clear();
        if (item.marker) {
            if (!call("group", index, {})) {
                return Begin::stop;
            }
            // Only a false result leaves the group out; 2 says its
            // directory was made just now.
            int ready = 1;
            Tcl_Obj* result = Tcl_GetObjResult(interp_);
            if (Tcl_GetIntFromObj(nullptr, result, &ready) != TCL_OK &&
                Tcl_GetBooleanFromObj(nullptr, result, &ready) != TCL_OK) {
                ready = 1;
            }
            group_ready_[index] = ready == 2 ? 2 : ready != 0;
            return Begin::skip;
        }
        if (item.group != SIZE_MAX && !group_ready_[item.group]) {
            // Its group's directory could not be used: left out, silently.
            return Begin::skip;
        }
        if (item.script) {
            return call("entry", index, {item.path}) ? Begin::skip : Begin::stop;
        }
        add_line(":FILE " + element(item.tail));
        if (!pause_point()) {
            return Begin::stop;
        }
        // Nothing stands in a directory made just now but what this run
        // put there, and the items name each destination once.
        if (ask && (item.group == SIZE_MAX || group_ready_[item.group] != 2)) {
            struct stat st;
            if (::lstat(item.native_dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                if (!call("keep", index, {item.path})) {
                    return Begin::stop;
                }
                int kept = 0;
                if (Tcl_GetBooleanFromObj(interp_, Tcl_GetObjResult(interp_), &kept) != TCL_OK) {
                    code_ = TCL_ERROR;
                    return Begin::stop;
                }
                if (kept) {
                    return Begin::skip;
                }
            }
        }
        return Begin::write;
    }

    // The new file of an item, created exclusively: its descriptor, or -1
    // with errno set and the failure kept for the report.  Safe on any
    // thread (the items are not changed meanwhile).
    int create(size_t index, std::string* native) {
        const Item& item = items_[index];
        if (item.group != SIZE_MAX && !group_ready_[item.group]) {
            // Left out when its turn comes (announce); nothing is made.
            errno = ECANCELED;
            return -1;
        }
        bool set = false;
        mode_t mode = creation_mode(item, umask_, &set);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string suffix = random_digits();
            *native = item.native_fresh + suffix;
            int opened =
                ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (opened >= 0) {
                fresh_names_[index] = item.fresh + suffix;
                // Made beside its destination this time (written again in
                // order after it was parked, say).
                parked_[index] = 0;
                return opened;
            }
            if (errno != EEXIST) {
                int error = errno;
                create_failures_[index] =
                    posix_failure(error, "couldn't open \"" + item.fresh + suffix + "\"");
                errno = error;
                return -1;
            }
        }
        create_failures_[index] =
            posix_failure(EEXIST, "cannot create a new file beside \"" + item.dest + "\"");
        errno = EEXIST;
        return -1;
    }

    // The new file is in use: the installer hears its name.
    void announce_partial(size_t index) {
        partial_ = std::move(fresh_names_[index]);
        fresh_names_[index].clear();
        add_line(":PARTIAL " + element(partial_));
        size_ = extract_items_[index].entry->size;
    }

    Begin begin_open(size_t index, std::string* file, int* fd) override {
        Begin begin = announce(index);
        if (begin != Begin::write) {
            return begin;
        }
        int opened = create(index, file);
        if (opened < 0) {
            return report(index, create_failures_[index]) ? Begin::skip : Begin::stop;
        }
        *fd = opened;
        announce_partial(index);
        return Begin::write;
    }

    bool writes_ahead() const override { return true; }

    int create_ahead(size_t index, std::string* file) override { return create(index, file); }

    bool parks_ahead() const override { return parking && park_ok_.load(); }

    // The new file of an item whose group's directory is not made yet:
    // created exclusively in the -aside folder, under the name it would
    // have beside its destination (".TAIL.new" + process id + digits),
    // readable by nobody else until it is moved beside its destination
    // and given its permissions (unpark).  Safe on any thread.
    int park_ahead(size_t index, std::string* native) override {
        const Item& item = items_[index];
        if (!item.parkable || !park_ok_.load()) {
            errno = ENOSYS;
            return -1;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string suffix = random_digits();
            *native = item.native_park + suffix;
            int opened =
                ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (opened >= 0) {
                // The name beside the destination, should the file fail
                // before it is moved there.
                fresh_names_[index] = item.fresh + suffix;
                parked_[index] = 1;
                return opened;
            }
            if (errno != EEXIST) {
                return -1;
            }
        }
        errno = EEXIST;
        return -1;
    }

    // Moves a parked file beside its destination under a fresh name (a
    // rename that replaces nothing) and gives it its permissions.  A
    // group left out keeps it where it is: begin_ahead skips the item and
    // the file is removed.  Any failure (another file system, a directory
    // that is not there) ends the parking for this run.
    bool unpark(size_t index, std::string* native) override {
        const Item& item = items_[index];
        if (item.group != SIZE_MAX && !group_ready_[item.group]) {
            return true;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string suffix = random_digits();
            std::string target = item.native_fresh + suffix;
            if (::renameat2(AT_FDCWD, native->c_str(), AT_FDCWD, target.c_str(),
                            RENAME_NOREPLACE) == 0) {
                *native = target;
                fresh_names_[index] = item.fresh + suffix;
                if (::chmod(target.c_str(), final_mode(item)) != 0) {
                    chmod_errors_[index] = errno;
                }
                return true;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        park_ok_.store(false);
        return false;
    }

    Begin begin_ahead(size_t index, const std::string* file) override {
        Begin begin = announce(index);
        if (begin != Begin::write) {
            return begin;
        }
        if (!file) {
            return report(index, create_failures_[index]) ? Begin::skip : Begin::stop;
        }
        announce_partial(index);
        return Begin::write;
    }

    bool progress(size_t, uint64_t bytes) override {
        if (!pause_point()) {
            return false;
        }
        if (total_size_ == 0) {
            add_line(":PERCENT 100");
        } else {
            total_ += static_cast<double>(bytes);
            add_line(":PERCENT " + std::to_string(std::llround(total_ * 100.0 / total_size_)));
        }
        unflushed_bytes_ += bytes;
        // A large file's new name reaches the installer before its data
        // is written, so that it can remove it if this process dies.
        if (unflushed_bytes_ >= kFlushBytes || (bytes == 0 && size_ > kFlushBytes)) {
            return call("lines", 0, {});
        }
        return true;
    }

    // The entry's time, given on the open file (a file system that keeps
    // none leaves the copy's), and the permissions the file was not
    // created with (a failure is reported by done).  Runs on a worker's
    // thread when the file is written ahead.
    void complete(size_t index, int fd) override {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(extract_items_[index].entry->mtime());
        times[1].tv_nsec = 0;
        ::futimens(fd, times);
        if (parked_[index]) {
            // Its permissions once it is beside its destination (unpark).
            return;
        }
        const Item& item = items_[index];
        bool set = false;
        creation_mode(item, umask_, &set);
        if (!set && octal_permissions(item.permissions)) {
            mode_t mode = static_cast<mode_t>(std::strtoul(item.permissions.c_str(), nullptr, 8));
            chmod_errors_[index] = ::fchmod(fd, mode) == 0 ? 0 : errno;
        }
    }

    bool done(size_t index, const std::string& file) override {
        Item& item = items_[index];
        if (!item.permissions.empty()) {
            bool octal = octal_permissions(item.permissions);
            int error = 0;
            std::string message;
            if (!octal) {
                error = EINVAL;
                message = "bad permission string \"" + item.permissions + "\"";
            } else if (chmod_errors_[index]) {
                error = chmod_errors_[index];
                message = "could not set permissions for file \"" + partial_ +
                          "\": " + std::strerror(error);
            }
            if (error) {
                ::unlink(file.c_str());
                partial_.clear();
                ExtractFailure failure;
                failure.error = octal ? error : 0;
                failure.message = message;
                return report(index, failure);
            }
        }
        if (::rename(file.c_str(), item.native_dest.c_str()) != 0) {
            int error = errno;
            ::unlink(file.c_str());
            partial_.clear();
            std::string message =
                error == EISDIR || error == ENOTEMPTY || error == EEXIST
                    ? "cannot replace the directory \"" + item.dest + "\" with a file"
                    : "error renaming \"" + item.dest + "\": " + std::strerror(error);
            if (error == ENOTEMPTY || error == EEXIST) {
                error = EISDIR;
            }
            ExtractFailure failure;
            failure.error = error;
            failure.message = message;
            return report(index, failure);
        }
        partial_.clear();
        ++written_;
        std::string line = ":FILE " + element(item.dest);
        add_line(":LOG " + element(line));
        Tcl_ListObjAppendElement(nullptr, logged_,
                                 Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
        return true;
    }

    bool failed(size_t index, const ExtractFailure& failure) override {
        partial_.clear();
        ExtractFailure utf = failure;
        utf.message = from_native(failure.message);
        return report(index, utf);
    }

    // Hands the lines still held to the script; false when it failed.
    bool finish() {
        bool ok = pending_ == 0 || call("lines", 0, {});
        write_progress();
        return ok;
    }

    int code() const { return code_; }
    size_t written() const { return written_; }

    ~InstallSink() override {
        if (lines_) {
            Tcl_DecrRefCount(lines_);
            Tcl_DecrRefCount(logged_);
        }
    }

    void init_lists() {
        lines_ = Tcl_NewListObj(0, nullptr);
        logged_ = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(lines_);
        Tcl_IncrRefCount(logged_);
    }

  private:
    // Digits that make a new file's name unique.  Safe on any thread.
    std::string random_digits() {
        std::uniform_int_distribution<unsigned> digits(0, 999999999);
        std::lock_guard<std::mutex> lock(random_mutex_);
        return std::to_string(digits(random_));
    }

    // The mode a file ends with: its permissions, else 0644 less the umask.
    mode_t final_mode(const Item& item) const {
        if (octal_permissions(item.permissions)) {
            return static_cast<mode_t>(std::strtoul(item.permissions.c_str(), nullptr, 8));
        }
        return 0644 & ~umask_;
    }

    void add_line(const std::string& line) {
        Tcl_ListObjAppendElement(nullptr, lines_,
                                 Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
        ++pending_;
        if (flush_next_ || pending_ >= kFlushLines) {
            flush_next_ = false;
            flush_failed_ = !call("lines", 0, {});
        }
    }

    bool pause_point() {
        if (flush_failed_) {
            return false;
        }
        if (pause_path.empty() || ::access(pause_path.c_str(), F_OK) != 0) {
            return true;
        }
        hold.store(true);
        bool ok = call("pause", 0, {});
        hold.store(false);
        if (!ok) {
            return false;
        }
        flush_next_ = true;
        return true;
    }

    bool report(size_t index, const ExtractFailure& failure) {
        Tcl_Obj* code = Tcl_NewListObj(0, nullptr);
        if (failure.damaged) {
            Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("ZVFS", -1));
            Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("DAMAGED", -1));
            Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("damaged data", -1));
        } else if (failure.error) {
            Tcl_SetErrno(failure.error);
            Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("POSIX", -1));
            Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(Tcl_ErrnoId(), -1));
            Tcl_ListObjAppendElement(nullptr, code,
                                     Tcl_NewStringObj(Tcl_ErrnoMsg(failure.error), -1));
        } else {
            Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("NONE", -1));
        }
        return call("error", index, {Tcl_NewStringObj(failure.message.c_str(), -1), code});
    }

    // info(unpackTotal) and info(TotalSize) as the script holds them.
    bool read_progress() {
        Tcl_Obj* total = Tcl_GetVar2Ex(interp_, "info", "unpackTotal", TCL_GLOBAL_ONLY);
        Tcl_Obj* size = Tcl_GetVar2Ex(interp_, "info", "TotalSize", TCL_GLOBAL_ONLY);
        double t = 0;
        double s = 0;
        if ((total && Tcl_GetDoubleFromObj(interp_, total, &t) != TCL_OK) ||
            (size && Tcl_GetDoubleFromObj(interp_, size, &s) != TCL_OK)) {
            code_ = TCL_ERROR;
            return false;
        }
        total_ = t;
        total_size_ = s;
        return true;
    }

    void write_progress() {
        Tcl_SetVar2Ex(interp_, "info", "unpackTotal", Tcl_NewDoubleObj(total_), TCL_GLOBAL_ONLY);
    }

    bool call(const char* event, size_t index, std::initializer_list<Tcl_Obj*> more) {
        if (code_ != TCL_OK) {
            return false;
        }
        write_progress();
        Tcl_Obj* command = Tcl_DuplicateObj(prefix_);
        Tcl_IncrRefCount(command);
        Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(event, -1));
        Tcl_ListObjAppendElement(nullptr, command,
                                 Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(index)));
        Tcl_ListObjAppendElement(nullptr, command, lines_);
        Tcl_ListObjAppendElement(nullptr, command, logged_);
        Tcl_ListObjAppendElement(
            nullptr, command, Tcl_NewStringObj(partial_.data(), static_cast<int>(partial_.size())));
        for (Tcl_Obj* word : more) {
            Tcl_ListObjAppendElement(nullptr, command, word);
        }
        Tcl_DecrRefCount(lines_);
        Tcl_DecrRefCount(logged_);
        init_lists();
        pending_ = 0;
        unflushed_bytes_ = 0;
        int code = Tcl_EvalObjEx(interp_, command, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(command);
        if (code != TCL_OK) {
            code_ = code;
            return false;
        }
        return read_progress();
    }

    Tcl_Interp* interp_;
    Tcl_Obj* prefix_;
    std::vector<Item>& items_;
    std::vector<ExtractItem>& extract_items_;
    std::minstd_rand random_;
    std::mutex random_mutex_;
    mode_t umask_ = 022;
    std::vector<int> chmod_errors_;               // per item: fchmod's errno
    std::vector<std::string> fresh_names_;        // per item: its new file, UTF-8
    std::vector<ExtractFailure> create_failures_; // per item: why none was made
    // Per group start: whether the script made its directory ready.  Set in
    // order before the writer finishes the item, read by the workers only
    // for items gated behind it (ExtractItem::gate).
    std::vector<char> group_ready_;
    // Per item: written into a parked file (set by the worker that made it,
    // read in order once the item is ready).
    std::vector<char> parked_;
    std::atomic<bool> park_ok_{true};
    Tcl_Obj* lines_ = nullptr;
    Tcl_Obj* logged_ = nullptr;
    size_t pending_ = 0;
    uint64_t unflushed_bytes_ = 0;
    bool flush_next_ = false;
    bool flush_failed_ = false;
    std::string partial_; // UTF-8
    uint64_t size_ = 0;   // of the entry being written
    double total_ = 0;
    double total_size_ = 0;
    int code_ = TCL_OK;
    size_t written_ = 0;
};

void AbandonAtExit(ClientData) {
    abandon_extraction();
}

// Whether an archive's path is the given one, normalised as `file
// normalize` does.  The last answer is kept: the unpacker asks the same
// for every group, and bringing a path to normal form looks up each of its
// levels.
bool same_archive(const std::string& archive, const std::string& wanted) {
    static std::string last_archive;
    static std::string last_wanted;
    static bool last_same = false;
    if (!last_archive.empty() && archive == last_archive && wanted == last_wanted) {
        return last_same;
    }
    Tcl_Obj* path = Tcl_NewStringObj(from_native(archive).c_str(), -1);
    Tcl_IncrRefCount(path);
    Tcl_Obj* normal = Tcl_FSGetNormalizedPath(nullptr, path);
    bool same = normal && wanted == Tcl_GetString(normal);
    Tcl_DecrRefCount(path);
    last_archive = archive;
    last_wanted = wanted;
    last_same = same;
    return same;
}

int InstallCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static const char usage[] =
        "?-command prefix? ?-pause path? ?-ask boolean? ?-archive path? ?-threads count? "
        "?-aside directory? items";
    Tcl_Obj* prefix = nullptr;
    std::string pause;
    std::string archive;
    std::string aside; // UTF-8, without a trailing "/" ("" for the root)
    bool have_aside = false;
    bool have_archive = false;
    int ask = 0;
    ExtractOptions options;
    // The unpacker calls once per group, often for little: the pool's
    // threads are already there, so they pay for less than a fresh start
    // would; what is held ahead stays small.
    options.worker_threshold = 1u << 20;
    options.bytes_in_flight = 8u << 20;
    // Entries beyond 1 MiB are inflated in blocks rather than held whole:
    // with several workers writing ahead, whole entries of up to 4 MiB
    // held at once (and the blocks kept for reuse after them) made the
    // process larger than the chunked copy.
    options.whole_limit = 1u << 20;
    int i = 1;
    for (; i < objc - 1; i += 2) {
        const char* option = Tcl_GetString(objv[i]);
        if (std::strcmp(option, "-command") == 0) {
            prefix = objv[i + 1];
        } else if (std::strcmp(option, "-pause") == 0) {
            pause = to_native(Tcl_GetString(objv[i + 1]));
        } else if (std::strcmp(option, "-archive") == 0) {
            archive = Tcl_GetString(objv[i + 1]);
            have_archive = true;
        } else if (std::strcmp(option, "-aside") == 0) {
            aside = Tcl_GetString(objv[i + 1]);
            have_aside = !aside.empty();
            while (!aside.empty() && aside.back() == '/') {
                aside.pop_back();
            }
        } else if (std::strcmp(option, "-ask") == 0) {
            if (Tcl_GetBooleanFromObj(interp, objv[i + 1], &ask) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (std::strcmp(option, "-threads") == 0) {
            if (!get_thread_count(interp, objv[i + 1], &options.threads)) {
                return TCL_ERROR;
            }
        } else {
            break;
        }
    }
    if (i != objc - 1 || !prefix) {
        Tcl_WrongNumArgs(interp, 1, objv, usage);
        return TCL_ERROR;
    }
    Tcl_Obj* list = objv[objc - 1];
    Tcl_IncrRefCount(list);
    Tcl_IncrRefCount(prefix);
    int count = 0;
    Tcl_Obj** words = nullptr;
    auto release = [&] {
        Tcl_DecrRefCount(list);
        Tcl_DecrRefCount(prefix);
    };
    if (Tcl_ListObjGetElements(interp, list, &count, &words) != TCL_OK) {
        release();
        return TCL_ERROR;
    }
    if (count % 3) {
        release();
        Tcl_SetObjResult(interp, Tcl_NewStringObj("list of entries, destinations and "
                                                  "permissions must have a multiple of "
                                                  "three elements",
                                                  -1));
        return TCL_ERROR;
    }
    std::vector<Item> items(static_cast<size_t>(count / 3));
    std::vector<ExtractItem> extract_items(items.size());
    std::map<const MountedArchive*, bool> payload; // archive -> it is the one named
    const std::string pid = std::to_string(::getpid());
    const std::string native_aside = to_native(aside);
    // A name of this run's own that looks like a new file of this process
    // could meet a parked file: nothing is parked then.
    bool parking = have_aside;
    size_t group = SIZE_MAX;
    for (size_t n = 0; n < items.size(); ++n) {
        Item& item = items[n];
        item.path = words[3 * n];
        // Held on its own: a callback may change the list's representation.
        Tcl_IncrRefCount(item.path);
        int path_length = 0;
        Tcl_GetStringFromObj(item.path, &path_length);
        if (path_length == 0) {
            item.marker = true;
            group = n;
            continue;
        }
        item.group = group;
        if (group != SIZE_MAX) {
            extract_items[n].gate = group + 1;
        }
        item.dest = Tcl_GetString(words[3 * n + 1]);
        item.permissions = Tcl_GetString(words[3 * n + 2]);
        size_t slash = item.dest.rfind('/');
        if (parking) {
            size_t name = slash == std::string::npos ? 0 : slash + 1;
            parking = item.dest.compare(name, 1, ".") != 0 ||
                      item.dest.find(".new" + pid, name) == std::string::npos;
        }
        EntryPtr entry;
        std::string absolute;
        if (resolve_path(item.path, absolute)) {
            entry = process_mount_table().lookup(absolute);
        }
        bool plain = entry && slash != std::string::npos && slash + 1 < item.dest.size() &&
                     item.dest[slash + 1] != '~';
        if (plain) {
            unsigned kind = entry->unix_mode & 0170000u;
            plain = entry->unix_mode ? kind != 0040000u && kind != 0120000u
                                     : entry->full_path.back() != '/';
        }
        if (plain && have_archive) {
            auto found = payload.find(entry->archive);
            if (found == payload.end()) {
                found =
                    payload.emplace(entry->archive, same_archive(entry->archive_path(), archive))
                        .first;
            }
            plain = found->second;
        }
        if (plain) {
            item.dir = slash == 0 ? "/" : item.dest.substr(0, slash);
            item.tail = item.dest.substr(slash + 1);
            item.native_dest = to_native(item.dest);
            item.fresh = fresh_prefix(item, pid);
            item.native_fresh = to_native(item.fresh);
            if (have_aside && item.dest.size() > aside.size() + 1 &&
                item.dest.compare(0, aside.size(), aside) == 0 && item.dest[aside.size()] == '/') {
                item.parkable = true;
                item.native_park =
                    native_aside + "/" + to_native(item.fresh.substr(item.fresh.rfind('/') + 1));
            }
            extract_items[n].entry = entry;
            extract_items[n].dest = item.native_dest;
        } else {
            item.script = true;
        }
    }
    if (read_hook()) {
        // The hook works byte by byte with an 8-byte key: it changes an
        // entry exactly when it changes 8 zero bytes at its start.  Those
        // entries (scrambled scripts) are written on this thread, where the
        // hook may look at the interpreter.
        options.transform = apply_read_hook;
        for (ExtractItem& item : extract_items) {
            if (item.entry) {
                uint8_t probe[8] = {};
                apply_read_hook(*item.entry, 0, probe, sizeof probe);
                for (uint8_t byte : probe) {
                    item.in_order = item.in_order || byte != 0;
                }
            }
        }
    }
    auto release_items = [&] {
        for (Item& item : items) {
            Tcl_DecrRefCount(item.path);
        }
    };
    InstallSink sink(interp, prefix, items, extract_items);
    sink.init_lists();
    sink.pause_path = pause;
    sink.ask = ask != 0;
    sink.parking = parking;
    options.hold = &sink.hold;
    // A callback may end the process (the stop while paused): the files
    // written ahead go first.
    Tcl_CreateExitHandler(AbandonAtExit, nullptr);
    bool complete = sink.start() && extract(extract_items, sink, options);
    Tcl_DeleteExitHandler(AbandonAtExit, nullptr);
    if (complete) {
        complete = sink.finish();
    }
    release_items();
    release();
    if (!complete) {
        return sink.code() == TCL_OK ? TCL_ERROR : sink.code();
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(sink.written())));
    return TCL_OK;
}

// zvfs::mkdir PATH
//   Creates the directory PATH (one level: its parent must exist), with
//   mode 0777 less the umask, as file mkdir does.  Results: 1 when it was
//   created, 0 when something stood there already (whatever it is, a link
//   included).  Other failures raise file mkdir's error: "can't create
//   directory "PATH": reason" and {POSIX NAME text}.
// zvfs::mkdir -settimes ITEMS: see SetTimes.
int SetTimes(Tcl_Interp* interp, Tcl_Obj* list);

int MkdirCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc == 3 && std::strcmp(Tcl_GetString(objv[1]), "-settimes") == 0) {
        return SetTimes(interp, objv[2]);
    }
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    std::string native = to_native(Tcl_GetString(objv[1]));
    if (::mkdir(native.c_str(), 0777) == 0) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
        return TCL_OK;
    }
    if (errno == EEXIST) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
        return TCL_OK;
    }
    Tcl_SetErrno(errno);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't create directory \"%s\": %s",
                                           Tcl_GetString(objv[1]), Tcl_PosixError(interp)));
    return TCL_ERROR;
}

// The error code Tcl gives an errno failure: {POSIX NAME text}.
Tcl_Obj* posix_code(int error) {
    Tcl_Obj* code = Tcl_NewListObj(0, nullptr);
    Tcl_SetErrno(error);
    Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("POSIX", -1));
    Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(Tcl_ErrnoId(), -1));
    Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(Tcl_ErrnoMsg(error), -1));
    return code;
}

// zvfs::mkdir -settimes ITEMS
//   ITEMS is a flat list of triples: a directory's path, its permission
//   bits (an integer) and its modification time (seconds).  Each, in
//   order, is given the bits (chmod, as `file attributes -permissions`
//   does) and then the time (its access time is left as it is), on the
//   path as given, with one system call each.  A failure does not stop
//   the others.  Results: a list with, per directory that failed, its
//   path, the message (as `file attributes` or `file mtime` words it) and
//   the error code {POSIX NAME text}.
int SetTimes(Tcl_Interp* interp, Tcl_Obj* list) {
    int count = 0;
    Tcl_Obj** words = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &count, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count % 3) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("list of directories, modes and times must "
                                                  "have a multiple of three elements",
                                                  -1));
        return TCL_ERROR;
    }
    // All values are checked before anything is changed.
    std::vector<std::pair<int, Tcl_WideInt>> values(static_cast<size_t>(count / 3));
    for (size_t n = 0; n < values.size(); ++n) {
        if (Tcl_GetIntFromObj(interp, words[3 * n + 1], &values[n].first) != TCL_OK ||
            Tcl_GetWideIntFromObj(interp, words[3 * n + 2], &values[n].second) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_Obj* failures = Tcl_NewListObj(0, nullptr);
    for (size_t n = 0; n < values.size(); ++n) {
        const char* path = Tcl_GetString(words[3 * n]);
        std::string native = to_native(path);
        std::string message;
        int error = 0;
        if (::chmod(native.c_str(), static_cast<mode_t>(values[n].first) & 07777) != 0) {
            error = errno;
            message = std::string("could not set permissions for file \"") + path + "\": ";
        } else {
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = static_cast<time_t>(values[n].second);
            times[1].tv_nsec = 0;
            if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) {
                error = errno;
                message =
                    std::string("could not set modification time for file \"") + path + "\": ";
            }
        }
        if (error) {
            Tcl_SetErrno(error);
            message += Tcl_ErrnoMsg(error);
            Tcl_Obj* failure[3] = {words[3 * n], Tcl_NewStringObj(message.c_str(), -1),
                                   posix_code(error)};
            Tcl_ListObjAppendElement(nullptr, failures, Tcl_NewListObj(3, failure));
        }
    }
    Tcl_SetObjResult(interp, failures);
    return TCL_OK;
}

} // namespace

namespace quarrion::archivefs {

void register_install_command(Tcl_Interp* interp) {
    Tcl_CreateObjCommand(interp, "zvfs::install", InstallCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zvfs::mkdir", MkdirCmd, nullptr, nullptr);
}

} // namespace quarrion::archivefs
