// mount_table.cpp -- mounted archives, visible entries and shadow chains.

#include "mount_table.h"

#include <algorithm>
#include <cstring>

namespace quarrion::archivefs {

int64_t Entry::mtime() const {
    int64_t t = mtime_.load(std::memory_order_relaxed);
    if (t == -1) {
        t = zip::dos_to_unix_local(dos_date, dos_time);
        mtime_.store(t, std::memory_order_relaxed);
    }
    return t;
}

int64_t Entry::atime() const {
    uint32_t t = read_time.load(std::memory_order_relaxed);
    return t == 0 ? mtime() : static_cast<int64_t>(t);
}

const std::string& Entry::archive_path() const {
    return archive->path;
}

StoredPath MountedArchive::keep_path(std::string_view path) {
    size_t need = path.size() + 1;
    if (path_blocks.empty() || block_size - block_used < need) {
        block_size = std::max<size_t>(need, 256 * 1024);
        path_blocks.emplace_back(new char[block_size]);
        block_used = 0;
    }
    char* at = path_blocks.back().get() + block_used;
    std::memcpy(at, path.data(), path.size());
    at[path.size()] = '\0';
    block_used += need;
    return StoredPath(at);
}

namespace {

// True when canonical_path would return the path unchanged: no empty, "."
// or ".." component, and no trailing "/." or "/..".
bool already_canonical(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    size_t start = path.front() == '/' ? 1 : 0;
    if (path.size() == start) {
        return true; // "/"
    }
    size_t end = path.size();
    if (path.back() == '/') {
        if (--end == start) {
            return false; // "//"
        }
    }
    while (start < end) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos || slash > end) {
            slash = end;
        }
        std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

} // namespace

std::string canonical_path(std::string_view path) {
    if (already_canonical(path)) {
        return std::string(path);
    }
    const bool absolute = !path.empty() && path.front() == '/';
    const bool trailing = path.size() > 1 && path.back() == '/';
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos) {
            next = path.size();
        }
        std::string_view part = path.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    if (absolute) {
        out = "/";
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    if (trailing && !parts.empty()) {
        out += '/';
    }
    if (out.empty() && !absolute) {
        out.push_back('.');
    }
    return out;
}

namespace {

// Joins entry names to one mount point as join_entry_path does, into a
// string that is reused (sparing an allocation per entry at mount time).
class Joiner {
  public:
    explicit Joiner(std::string_view mount_point)
        : mount_point_(mount_point),
          plain_point_(!mount_point.empty() && mount_point.front() == '/' &&
                       already_canonical(mount_point)) {}

    // The joined path, valid until the next call; *plain is cleared unless
    // it is the mount point and the name (less a leading "/") as they stand.
    std::string_view join(std::string_view name, bool* plain) {
        if (!name.empty() && name.front() == '/') {
            name.remove_prefix(1);
        }
        out_.clear();
        // The common case, an absolute canonical mount point and a canonical
        // relative name, is their plain join.
        if (plain_point_ && !name.empty() && name.front() != '/' && already_canonical(name)) {
            append_plain(name);
            return out_;
        }
        *plain = false;
        // The name is resolved on its own first (as if rooted), so ".."
        // inside it stops at the mount point.
        std::string joined(mount_point_);
        joined += '/';
        if (already_canonical(name)) {
            joined += name;
        } else {
            std::string rooted(1, '/');
            rooted.append(name);
            joined += canonical_path(rooted).substr(1);
        }
        out_ = canonical_path(joined);
        return out_;
    }

    // The same for a name known to be canonical, relative and not empty.
    std::string_view join_canonical(std::string_view name, bool* plain) {
        if (!plain_point_) {
            return join(name, plain);
        }
        out_.clear();
        append_plain(name);
        return out_;
    }

  private:
    void append_plain(std::string_view name) {
        out_ += mount_point_;
        if (out_.back() != '/') {
            out_ += '/';
        }
        out_ += name;
    }

    std::string_view mount_point_;
    bool plain_point_;
    std::string out_;
};

// A source that serves the directory's bytes from memory and anything else
// from the file.
class DirectorySource final : public zip::ByteSource {
  public:
    DirectorySource(zip::ByteSource& file, uint64_t start, const std::string& bytes)
        : file_(file), start_(start), bytes_(bytes) {}
    int64_t size() override { return file_.size(); }
    bool read_at(uint64_t offset, void* buffer, size_t n) override {
        if (offset >= start_ && offset - start_ <= bytes_.size() &&
            n <= bytes_.size() - (offset - start_)) {
            std::memcpy(buffer, bytes_.data() + (offset - start_), n);
            return true;
        }
        return file_.read_at(offset, buffer, n);
    }

  private:
    zip::ByteSource& file_;
    uint64_t start_;
    const std::string& bytes_;
};

// Whether the file's bytes at `start` are `bytes`, read a piece at a time.
bool reads_the_same(zip::ByteSource& file, uint64_t start, const std::string& bytes) {
    char piece[4096];
    for (size_t done = 0; done < bytes.size();) {
        size_t n = std::min(sizeof piece, bytes.size() - done);
        if (!file.read_at(start + done, piece, n) ||
            std::memcmp(piece, bytes.data() + done, n) != 0) {
            return false;
        }
        done += n;
    }
    return true;
}

bool same_place(const zip::DirectoryPlace& a, const zip::DirectoryPlace& b) {
    return a.end_offset == b.end_offset && a.zip64 == b.zip64 &&
           a.zip64_end_offset == b.zip64_end_offset && a.entry_count == b.entry_count &&
           a.directory_size == b.directory_size && a.recorded_offset == b.recorded_offset &&
           a.directory_start == b.directory_start;
}

} // namespace

std::string join_entry_path(std::string_view mount_point, std::string_view name) {
    Joiner joiner(mount_point);
    bool plain = true;
    return std::string(joiner.join(name, &plain));
}

std::string absolute_path(std::string_view path, std::string_view cwd) {
    if (!path.empty() && path.front() == '/') {
        return canonical_path(path);
    }
    std::string joined(cwd);
    joined += '/';
    joined += path;
    return canonical_path(joined);
}

namespace {

// The mark of a slot whose entry was removed: probing goes on past it.
Entry removed_mark;

size_t hash_of(std::string_view path) {
    return std::hash<std::string_view>()(path);
}

size_t hash_of(const StoredPath& path) {
    return hash_of(std::string_view(path));
}

} // namespace

Entry** MountTable::find_slot(std::string_view path) const {
    if (slots_.empty()) {
        return nullptr;
    }
    size_t mask = slots_.size() - 1;
    for (size_t i = hash_of(path) & mask;; i = (i + 1) & mask) {
        Entry* e = slots_[i];
        if (!e) {
            return nullptr;
        }
        if (e != &removed_mark && e->full_path == path) {
            return const_cast<Entry**>(&slots_[i]);
        }
    }
}

void MountTable::grow_index(size_t target) {
    // Room for `target` entries with at most half the slots in use.
    size_t capacity = 16;
    while (capacity < (std::max(target, visible_) + 1) * 2) {
        capacity *= 2;
    }
    std::vector<Entry*> old = std::move(slots_);
    slots_.assign(capacity, nullptr);
    removed_ = 0;
    size_t mask = capacity - 1;
    for (Entry* e : old) {
        if (e && e != &removed_mark) {
            size_t i = hash_of(e->full_path) & mask;
            while (slots_[i]) {
                i = (i + 1) & mask;
            }
            slots_[i] = e;
        }
    }
}

void MountTable::insert_visible(Entry* entry, std::string_view path) {
    if ((visible_ + removed_ + 1) * 2 > slots_.size()) {
        grow_index(visible_ * 2);
    }
    size_t mask = slots_.size() - 1;
    Entry** free_slot = nullptr;
    for (size_t i = hash_of(path) & mask;; i = (i + 1) & mask) {
        Entry*& e = slots_[i];
        if (!e) {
            if (!free_slot) {
                free_slot = &e;
            }
            break;
        }
        if (e == &removed_mark) {
            if (!free_slot) {
                free_slot = &e;
            }
        } else if (e->full_path == path) {
            // The new entry shadows the visible one.
            older_[entry] = e;
            e = entry;
            return;
        }
    }
    if (*free_slot == &removed_mark) {
        --removed_;
    }
    *free_slot = entry;
    ++visible_;
}

void MountTable::remove_entries(MountedArchive& archive) {
    if (older_.empty() && visible_ == archive.count) {
        // Every visible entry is one of this archive's and none hides
        // another (the program's own archive moving from "/zvfs" to "/"):
        // the index empties at once, keeping its size.
        std::fill(slots_.begin(), slots_.end(), nullptr);
        visible_ = 0;
        removed_ = 0;
        return;
    }
    for (size_t k = 0; k < archive.count; ++k) {
        Entry* entry = &archive.entries[k];
        Entry** slot = find_slot(entry->full_path);
        if (!slot) {
            continue;
        }
        Entry* older = nullptr;
        if (!older_.empty()) {
            if (auto it = older_.find(entry); it != older_.end()) {
                older = it->second;
                older_.erase(it);
            }
        }
        if (*slot == entry) {
            // The older namesake becomes visible, or the path goes.
            if (older) {
                *slot = older;
            } else {
                *slot = &removed_mark;
                --visible_;
                ++removed_;
            }
        } else {
            // A hidden entry leaves the chain: the one that hid it now hides
            // the next older one.
            for (const Entry* p = *slot;;) {
                auto it = older_.find(p);
                if (it == older_.end()) {
                    break;
                }
                if (it->second == entry) {
                    if (older) {
                        it->second = older;
                    } else {
                        older_.erase(it);
                    }
                    break;
                }
                p = it->second;
            }
        }
    }
    if (removed_ > visible_ + 16) {
        grow_index(visible_); // drops the removed marks
    }
}

void MountTable::take_over(MountedArchive& archive, const MountedArchive& earlier) {
    // Each earlier path is the earlier mount point joined with the name.
    const std::string& point = earlier.mount_point;
    const size_t prefix = point.size() + (point.back() == '/' ? 0 : 1);
    Joiner joiner(archive.mount_point);
    for (size_t k = 0; k < earlier.count; ++k) {
        const Entry& from = earlier.entries[k];
        std::string_view name = std::string_view(from.full_path).substr(prefix);
        std::string_view joined = joiner.join_canonical(name, &archive.plain_join);
        Entry& entry = archive.entries[archive.count++];
        entry.full_path = archive.keep_path(joined);
        entry.archive = &archive;
        entry.local_header_offset = from.local_header_offset;
        entry.size = from.size;
        entry.compressed_size = from.compressed_size;
        entry.crc32 = from.crc32;
        entry.method = from.method;
        entry.flags = from.flags;
        entry.dos_date = from.dos_date;
        entry.dos_time = from.dos_time;
        entry.unix_mode = from.unix_mode;
        entry.set_mtime(from.known_mtime());
        insert_visible(&entry, joined);
    }
}

void MountTable::move_over(MountedArchive& archive, const std::string& mount_point) {
    // Each path is the earlier mount point joined with the name.  A new
    // path that ends the old one (a move to "/" from "/zvfs") is the old
    // path's tail; any other goes into the archive's store.
    const std::string& point = archive.mount_point;
    const size_t prefix = point.size() + (point.back() == '/' ? 0 : 1);
    archive.mount_point = mount_point;
    archive.plain_join = true;
    Joiner joiner(archive.mount_point);
    for (size_t k = 0; k < archive.count; ++k) {
        Entry& entry = archive.entries[k];
        std::string_view path = entry.full_path;
        std::string_view joined = joiner.join_canonical(path.substr(prefix), &archive.plain_join);
        if (joined.size() <= path.size() && path.substr(path.size() - joined.size()) == joined) {
            entry.full_path = StoredPath(path.data() + (path.size() - joined.size()));
        } else {
            entry.full_path = archive.keep_path(joined);
        }
        // As for a new mount: the entry has not been read under its new path.
        entry.read_time.store(0, std::memory_order_relaxed);
        insert_visible(&entry, joined);
    }
}

MountResult MountTable::mount(zip::ByteSource& source, const std::string& archive_path,
                              const std::string& mount_point, bool keep_directory) {
    MountResult result;
    zip::EndRecord end;
    uint64_t end_offset = 0;
    switch (zip::read_end_record(source, end, end_offset)) {
    case zip::ReadStatus::ok:
        break;
    case zip::ReadStatus::io_error:
        result.status = MountStatus::io_error;
        return result;
    default:
        result.status = MountStatus::not_zip;
        return result;
    }

    std::lock_guard lock(mutex_);
    std::unique_ptr<KeptDirectory> kept = std::move(kept_);
    if (auto it = archives_.find(archive_path); it != archives_.end()) {
        result.status = MountStatus::already_mounted;
        result.earlier_mount_point = it->second->mount_point;
        return result;
    }

    zip::DirectoryPlace place;
    zip::ReadStatus status = zip::read_directory_place(source, place);
    if (status != zip::ReadStatus::ok) {
        result.status = status == zip::ReadStatus::io_error ? MountStatus::io_error
                                                            : MountStatus::bad_directory;
        return result;
    }

    // The directory is read at once when it is to be kept; one compared
    // with a kept directory and not kept again is compared piece by piece.
    const bool compare = kept && kept->archive && kept->archive->path == archive_path &&
                         same_place(kept->place, place);
    std::string bytes;
    if (keep_directory && place.directory_size <= kMaxKeptDirectory) {
        bytes.resize(static_cast<size_t>(place.directory_size));
        if (!source.read_at(place.directory_start, bytes.data(), bytes.size())) {
            bytes.clear(); // the records are read piece by piece, and fail alike
            bytes.shrink_to_fit();
        }
    }
    const bool same =
        compare && (keep_directory ? bytes.size() == place.directory_size && bytes == kept->bytes
                                   : reads_the_same(source, place.directory_start, kept->bytes));

    if (same && kept->archive.use_count() == 1) {
        // Nothing else holds the earlier archive (no open channel, no entry
        // looked up and kept): its records and paths move to the new mount
        // point as they are.
        std::shared_ptr<MountedArchive> archive = std::move(kept->archive);
        if ((visible_ + removed_ + archive->count) * 2 > slots_.size()) {
            grow_index(visible_ + archive->count);
        }
        archives_[archive_path] = archive;
        move_over(*archive, mount_point);
        return result;
    }

    auto archive = std::make_shared<MountedArchive>();
    archive->path = archive_path;
    archive->mount_point = mount_point;
    // The count is only a promise: no more records than the directory can
    // hold are read, and no more entries made.
    size_t capacity = same
                          ? kept->archive->count
                          : static_cast<size_t>(std::min<uint64_t>(
                                place.entry_count, place.directory_size / zip::kCentralRecordSize));
    archive->entries.reset(new Entry[capacity]);
    if ((visible_ + removed_ + capacity) * 2 > slots_.size()) {
        grow_index(visible_ + capacity);
    }
    archives_[archive_path] = archive;
    if (same) {
        take_over(*archive, *kept->archive);
        return result;
    }
    kept.reset();

    DirectorySource held(source, place.directory_start, bytes);
    zip::ByteSource& records = bytes.size() == place.directory_size ? held : source;
    Joiner joiner(mount_point);
    std::string decoded;
    status = zip::read_central_records(records, place, [&](zip::CentralEntry& record) {
        if (record.name.size() >= kMaxEntryName || record.name.find('\0') != std::string::npos) {
            return true;
        }
        if (archive->count == capacity) {
            return false;
        }
        Entry& entry = archive->entries[archive->count++];
        // An ASCII name reads the same in every encoding.
        std::string_view name = record.name;
        if (std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; })) {
            decoded = zip::decode_name(name);
            name = decoded;
        }
        std::string_view joined = joiner.join(name, &archive->plain_join);
        entry.full_path = archive->keep_path(joined);
        entry.archive = archive.get();
        entry.local_header_offset = record.local_header_offset;
        entry.size = record.size;
        entry.compressed_size = record.compressed_size;
        entry.crc32 = record.record.crc32;
        entry.method = record.record.method;
        entry.flags = record.record.flags;
        entry.dos_date = record.record.dos_date;
        entry.dos_time = record.record.dos_time;
        entry.unix_mode = zip::unix_mode(record.record).value_or(0);
        if (std::optional<int64_t> t = zip::timestamp_mtime(record.extra, record.record.dos_date)) {
            entry.set_mtime(*t);
        }
        insert_visible(&entry, joined);
        return true;
    });
    if (status == zip::ReadStatus::bad_central) {
        result.status = MountStatus::bad_central;
    } else if (status != zip::ReadStatus::ok) {
        // A directory that cannot be read mounts nothing.
        remove_entries(*archive);
        archives_.erase(archive_path);
        result.status = MountStatus::io_error;
    } else if (keep_directory && archive->plain_join && bytes.size() == place.directory_size) {
        archive->kept = std::make_unique<KeptDirectory>();
        archive->kept->place = place;
        archive->kept->bytes = std::move(bytes);
    }
    return result;
}

bool MountTable::is_mounted(const std::string& archive_path, std::string* mount_point) const {
    std::lock_guard lock(mutex_);
    auto it = archives_.find(archive_path);
    if (it == archives_.end()) {
        return false;
    }
    if (mount_point) {
        *mount_point = it->second->mount_point;
    }
    return true;
}

bool MountTable::unmount(const std::string& archive_path) {
    std::lock_guard lock(mutex_);
    auto it = archives_.find(archive_path);
    if (it == archives_.end()) {
        return false;
    }
    remove_entries(*it->second);
    if (it->second->kept) {
        kept_ = std::move(it->second->kept);
        kept_->archive = it->second;
    }
    archives_.erase(it);
    return true;
}

EntryPtr MountTable::lookup(std::string_view path) const {
    std::lock_guard lock(mutex_);
    Entry** slot = find_slot(path);
    if (!slot) {
        return nullptr;
    }
    // Shares the ownership of the whole archive.
    return EntryPtr((*slot)->archive->shared_from_this(), *slot);
}

bool MountTable::is_directory(const std::string& path) const {
    std::string probe = path;
    if (probe.empty() || probe.back() != '/') {
        probe += '/';
    }
    std::lock_guard lock(mutex_);
    return find_slot(probe) != nullptr;
}

std::vector<std::string> MountTable::list() const {
    std::vector<std::string> out;
    {
        std::lock_guard lock(mutex_);
        out.reserve(visible_);
        for (Entry* e : slots_) {
            if (e && e != &removed_mark) {
                out.emplace_back(e->full_path);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

size_t MountTable::size() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

MountTable& process_mount_table() {
    static MountTable* table = new MountTable; // lives until the process ends
    return *table;
}

} // namespace quarrion::archivefs
