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
// Entries are shared_ptr-owned so that an open channel keeps its entry alive
// after the archive has been unmounted.  All operations lock the table; the
// interpreter runs in one thread, the lock only keeps other threads safe.

#pragma once

#include <atomic>
#include <cstdint>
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

struct Entry {
    std::string full_path;                      // canonical; a directory entry ends in "/"
    std::shared_ptr<const std::string> archive; // absolute path, shared by the archive's entries
    uint32_t local_header_offset = 0;
    uint32_t size = 0;            // uncompressed, from the central directory
    uint32_t compressed_size = 0; // from the central directory
    uint32_t crc32 = 0;           // from the central directory
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t dos_date = 0;
    uint16_t dos_time = 0;
    uint16_t unix_mode = 0; // as recorded by a Unix writer; 0 when none was
    // Set whenever data of a deflated entry is read; until then the access
    // time is the modification time.
    std::atomic<int64_t> read_time{-1};

    // The time of the entry's extended-timestamp field when it has one;
    // otherwise the DOS time read as local time, converted on first use (the
    // C library's local-time conversion is too slow to run for every entry
    // of a large archive at mount time).
    int64_t mtime() const;
    void set_mtime(int64_t t) { mtime_.store(t, std::memory_order_relaxed); }
    int64_t atime() const;
    const std::string& archive_path() const { return *archive; }

  private:
    mutable std::atomic<int64_t> mtime_{-1};
};
using EntryPtr = std::shared_ptr<Entry>;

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

// Entry names are bytes; names that are not valid UTF-8 are read as
// ISO 8859-1, which is what the archive editor writes for such characters.
std::string decode_entry_name(std::string_view bytes);

enum class MountStatus { ok, not_zip, already_mounted, bad_central, bad_directory, io_error };

struct MountResult {
    MountStatus status = MountStatus::ok;
    std::string earlier_mount_point; // for already_mounted
};

class MountTable {
  public:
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
    EntryPtr lookup(const std::string& path) const;

    // True when `path` + "/" names a visible (directory) entry.
    bool is_directory(const std::string& path) const;

    // Full paths of all visible entries, sorted.
    std::vector<std::string> list() const;

    // Number of visible paths.
    size_t size() const;

  private:
    struct Archive {
        std::string mount_point;
        std::vector<EntryPtr> entries;
    };

    // The entries of one full path: the visible one, and the older ones it
    // shadows, newest last.
    struct Chain {
        EntryPtr visible;
        std::vector<EntryPtr> older;
    };

    mutable std::mutex mutex_;
    // Keyed by the visible entry's own full_path (entries are immutable
    // and outlive their key), so no path is stored twice.
    std::unordered_map<std::string_view, Chain> chains_;
    std::map<std::string, Archive> archives_;
};

// The table shared by every interpreter of the process.
MountTable& process_mount_table();

} // namespace quarrion::archivefs
