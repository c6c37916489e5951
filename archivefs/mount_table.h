// mount_table.h -- the process-wide table of mounted archives and their
// entries (internal to archivefs; no Tcl).
//
// Every mounted central-directory record becomes an Entry under its full
// path: the canonical join of the mount point and the entry name.  When
// several mounted entries share a full path, the one mounted last is visible
// and the others wait behind it in its shadow chain; unmounting an archive
// takes its entries out of their chains, so an older namesake becomes
// visible again.
//
// Memory stays close to what the entries need, for archives of hundreds of
// thousands of entries: an archive's entries lie in one array of compact
// records (72 bytes), their paths in one store, and the index of visible
// paths is an open-addressing table of pointers; the rare shadow links live
// in a map of their own.  An EntryPtr shares the ownership of the entry's whole
// archive, so that an open channel keeps its entry alive after the archive
// has been unmounted.  All operations lock the table; the interpreter runs
// in one thread, the lock only keeps other threads safe.

#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zipformat.h"

namespace quarrion::archivefs {

// Names this long or longer are skipped at mount time.
inline constexpr size_t kMaxEntryName = 1024;

// A directory larger than this is never kept for a next mount.
inline constexpr uint64_t kMaxKeptDirectory = 64u << 20;

struct MountedArchive;
struct KeptDirectory;

// A path kept in an archive's path store (or any text that outlives its
// entry): the bytes, never a NUL among them, end with a NUL, so one pointer
// is all an entry holds.  Reads like a std::string_view.
class StoredPath {
  public:
    StoredPath() = default;
    StoredPath(const char* nul_terminated) : text_(nul_terminated) {}

    const char* data() const { return text_; }
    size_t size() const { return std::strlen(text_); }
    bool empty() const { return *text_ == '\0'; }
    char back() const { return text_[size() - 1]; }
    operator std::string_view() const { return std::string_view(text_, size()); }
    // Equality with any path, without measuring this one or reading past
    // its NUL.
    bool operator==(std::string_view other) const {
        const char* p = text_;
        for (char c : other) {
            if (*p != c || c == '\0') {
                return false;
            }
            ++p;
        }
        return *p == '\0';
    }

  private:
    const char* text_ = "";
};

struct Entry {
    // Canonical; a directory entry's ends in "/".
    StoredPath full_path;
    const MountedArchive* archive = nullptr; // the archive the entry belongs to
    uint64_t local_header_offset = 0;
    uint64_t size = 0;            // uncompressed, from the central directory
    uint64_t compressed_size = 0; // from the central directory

  private:
    mutable std::atomic<int64_t> mtime_{-1};

  public:
    uint32_t crc32 = 0; // from the central directory
    // Set (seconds since the epoch) whenever data of a deflated entry is
    // read; 0 until then, when the access time is the modification time.
    std::atomic<uint32_t> read_time{0};
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t dos_date = 0;
    uint16_t dos_time = 0;
    uint16_t unix_mode = 0; // as recorded by a Unix writer; 0 when none was

    // The time of the entry's extended-timestamp field when it has one;
    // otherwise the DOS time read as local time, converted on first use (the
    // C library's local-time conversion is too slow to run for every entry
    // of a large archive at mount time).
    int64_t mtime() const;
    void set_mtime(int64_t t) { mtime_.store(t, std::memory_order_relaxed); }
    // The modification time as known so far: -1 until a DOS time has been
    // converted.
    int64_t known_mtime() const { return mtime_.load(std::memory_order_relaxed); }
    int64_t atime() const;
    void note_read(int64_t now) {
        read_time.store(static_cast<uint32_t>(now), std::memory_order_relaxed);
    }
    const std::string& archive_path() const;
};
using EntryPtr = std::shared_ptr<Entry>;

// One mounted archive: its path, mount point, entries and their paths.
struct MountedArchive : std::enable_shared_from_this<MountedArchive> {
    std::string path;        // absolute
    std::string mount_point; // as the caller gave it
    std::unique_ptr<Entry[]> entries;
    size_t count = 0;
    // The entries' full paths, each followed by a NUL, in blocks that never
    // move.
    std::vector<std::unique_ptr<char[]>> path_blocks;
    size_t block_size = 0;
    size_t block_used = 0;

    // Copies `path` (no NUL in it) into the store; the copy stays valid
    // while the archive lives.
    StoredPath keep_path(std::string_view path);

    // Whether every entry's path is the mount point joined with the
    // entry's canonical name as it stands (so the name can be taken back).
    bool plain_join = true;
    // Set for a mount made with keep_directory: the directory's place and
    // bytes as read, until the archive is unmounted.
    std::unique_ptr<KeptDirectory> kept;
};

// The directory of an unmounted archive, kept for its next mount: the
// records are taken over when the file's directory reads byte for byte the
// same.
struct KeptDirectory {
    zip::DirectoryPlace place;
    std::string bytes;
    std::shared_ptr<MountedArchive> archive; // set once unmounted
};

// Path text helpers.  Paths are Tcl's internal strings (UTF-8).

// Resolves "." and ".." and drops repeated "/"; a leading "/" is kept, a
// path without one stays relative; ".." never climbs above the start.  A
// trailing "/" is kept (a directory entry's path ends in "/"); an empty
// result becomes "/" for an absolute path.
std::string canonical_path(std::string_view path);

// The full path of an entry: the canonical join of the mount point and the
// entry name.  A leading "/" of the name is dropped first, so absolute names
// land under the mount point, and ".." inside the name cannot climb out of it.
std::string join_entry_path(std::string_view mount_point, std::string_view name);

// An absolute, canonical path: `path` as it stands when it begins with "/",
// otherwise joined to `cwd`.
std::string absolute_path(std::string_view path, std::string_view cwd);

enum class MountStatus { ok, not_zip, already_mounted, bad_central, bad_directory, io_error };

struct MountResult {
    MountStatus status = MountStatus::ok;
    std::string earlier_mount_point; // for already_mounted
};

class MountTable {
  public:
    MountTable() = default;
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // Mounts the archive read from `source` (an open source over the file
    // whose absolute path is `archive_path`) at `mount_point`, used exactly
    // as given.  On bad_central the entries read before the bad record stay
    // mounted and the archive stays in the table.
    //
    // With `keep_directory`, the directory is kept after this archive's
    // unmount for the next mount of any archive (the runtime moves its own
    // archive from one mount point to another at start): when that mount is
    // of the same path and its directory's place and bytes are the same,
    // the records are taken over instead of being decoded again; otherwise,
    // and by any other mount, the kept directory is dropped.
    MountResult mount(zip::ByteSource& source, const std::string& archive_path,
                      const std::string& mount_point, bool keep_directory = false);

    // True when `archive_path` is mounted; its mount point goes to `*mount_point`.
    bool is_mounted(const std::string& archive_path, std::string* mount_point = nullptr) const;

    // Removes the archive and its entries; false when it was not mounted.
    bool unmount(const std::string& archive_path);

    // The visible entry of a canonical path, or null.
    EntryPtr lookup(std::string_view path) const;

    // True when `path` + "/" names a visible (directory) entry.
    bool is_directory(const std::string& path) const;

    // Full paths of all visible entries, sorted.
    std::vector<std::string> list() const;

    // Number of visible paths.
    size_t size() const;

  private:
    // The index of visible entries by full path: open addressing with
    // linear probing; a slot is empty, a removed mark, or a visible entry.
    // `older_` maps an entry that hides a namesake to that namesake: the
    // shadow chain runs from the visible entry through it.
    Entry** find_slot(std::string_view path) const;
    void insert_visible(Entry* entry, std::string_view path);
    void remove_entries(MountedArchive& archive);
    // Fills `archive` from the records of `earlier`, joined with the new
    // mount point.
    void take_over(MountedArchive& archive, const MountedArchive& earlier);
    // Makes an unmounted archive's records visible again under a new mount
    // point (the archive is held by nothing else).
    void move_over(MountedArchive& archive, const std::string& mount_point);
    // Rebuilds the index with room for `target` entries.
    void grow_index(size_t target);

    mutable std::mutex mutex_;
    std::vector<Entry*> slots_;
    size_t visible_ = 0; // slots holding an entry
    size_t removed_ = 0; // slots holding the removed mark
    std::map<std::string, std::shared_ptr<MountedArchive>> archives_;
    std::unordered_map<const Entry*, Entry*> older_;
    std::unique_ptr<KeptDirectory> kept_; // of the archive unmounted last
};

// The table shared by every interpreter of the process.
MountTable& process_mount_table();

} // namespace quarrion::archivefs
