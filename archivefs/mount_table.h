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
// thousands of entries: an archive's entries lie in one array and their
// paths in one store, and the index of visible paths is an open-addressing
// table of pointers.  An EntryPtr shares the ownership of the entry's whole
// archive, so that an open channel keeps its entry alive after the archive
// has been unmounted.  All operations lock the table; the interpreter runs
// in one thread, the lock only keeps other threads safe.

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zipformat.h"

namespace quarrion::archivefs {

// Names this long or longer are skipped at mount time.
inline constexpr size_t kMaxEntryName = 1024;

struct MountedArchive;

struct Entry {
    // Canonical; a directory entry's ends in "/".  The bytes are followed
    // by a NUL.
    std::string_view full_path;
    const MountedArchive* archive = nullptr; // the archive the entry belongs to
    uint64_t local_header_offset = 0;
    uint64_t size = 0;            // uncompressed, from the central directory
    uint64_t compressed_size = 0; // from the central directory
    uint32_t crc32 = 0;           // from the central directory
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t dos_date = 0;
    uint16_t dos_time = 0;
    uint16_t unix_mode = 0; // as recorded by a Unix writer; 0 when none was
    // Set whenever data of a deflated entry is read; until then the access
    // time is the modification time.
    std::atomic<int64_t> read_time{-1};
    // The next older entry of the same full path (the shadow chain), kept
    // by the table under its lock.
    Entry* older = nullptr;

    // The time of the entry's extended-timestamp field when it has one;
    // otherwise the DOS time read as local time, converted on first use (the
    // C library's local-time conversion is too slow to run for every entry
    // of a large archive at mount time).
    int64_t mtime() const;
    void set_mtime(int64_t t) { mtime_.store(t, std::memory_order_relaxed); }
    int64_t atime() const;
    const std::string& archive_path() const;

  private:
    mutable std::atomic<int64_t> mtime_{-1};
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

    // Copies `path` into the store; the view stays valid while the archive
    // lives.
    std::string_view keep_path(std::string_view path);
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
    MountResult mount(zip::ByteSource& source, const std::string& archive_path,
                      const std::string& mount_point);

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
    Entry** find_slot(std::string_view path) const;
    void insert_visible(Entry* entry);
    void remove_entries(MountedArchive& archive);
    // Rebuilds the index with room for `target` entries.
    void grow_index(size_t target);

    mutable std::mutex mutex_;
    std::vector<Entry*> slots_;
    size_t visible_ = 0; // slots holding an entry
    size_t removed_ = 0; // slots holding the removed mark
    std::map<std::string, std::shared_ptr<MountedArchive>> archives_;
};

// The table shared by every interpreter of the process.
MountTable& process_mount_table();

} // namespace quarrion::archivefs
