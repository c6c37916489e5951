// mount_table.cpp -- mounted archives, visible entries and shadow chains.

#include "mount_table.h"

#include <algorithm>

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
    int64_t t = read_time.load(std::memory_order_relaxed);
    return t == -1 ? mtime() : t;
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
        out = ".";
    }
    return out;
}

std::string join_entry_path(std::string_view mount_point, std::string_view name) {
    if (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    // The name is resolved on its own first (as if rooted), so ".." inside
    // it stops at the mount point.
    std::string joined(mount_point);
    joined += '/';
    if (already_canonical(name)) {
        joined += name;
    } else {
        joined += canonical_path(std::string("/") + std::string(name)).substr(1);
    }
    return canonical_path(joined);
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

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xe0) == 0xc0 && c >= 0xc2) {
            extra = 1;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
        } else if ((c & 0xf8) == 0xf0 && c <= 0xf4) {
            extra = 3;
        } else {
            return false;
        }
        if (s.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

std::string decode_entry_name(std::string_view bytes) {
    if (valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

MountResult MountTable::mount(zip::ByteSource& source, const std::string& archive_path,
                              const std::string& mount_point) {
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
    if (auto it = archives_.find(archive_path); it != archives_.end()) {
        result.status = MountStatus::already_mounted;
        result.earlier_mount_point = it->second.mount_point;
        return result;
    }

    zip::Directory directory;
    zip::ReadStatus status = zip::read_directory(source, directory);
    if (status == zip::ReadStatus::bad_directory || status == zip::ReadStatus::io_error ||
        status == zip::ReadStatus::not_zip) {
        result.status = status == zip::ReadStatus::io_error ? MountStatus::io_error
                                                            : MountStatus::bad_directory;
        return result;
    }

    Archive& archive = archives_[archive_path];
    archive.mount_point = mount_point;
    archive.entries.reserve(directory.entries.size());
    auto shared_path = std::make_shared<const std::string>(archive_path);
    chains_.reserve(chains_.size() + directory.entries.size());
    for (const zip::CentralEntry& record : directory.entries) {
        if (record.name.size() >= kMaxEntryName || record.name.find('\0') != std::string::npos) {
            continue;
        }
        auto entry = std::make_shared<Entry>();
        entry->full_path = join_entry_path(mount_point, decode_entry_name(record.name));
        entry->archive = shared_path;
        entry->local_header_offset = record.record.local_header_offset;
        entry->size = record.record.uncompressed_size;
        entry->compressed_size = record.record.compressed_size;
        entry->crc32 = record.record.crc32;
        entry->method = record.record.method;
        entry->flags = record.record.flags;
        entry->dos_date = record.record.dos_date;
        entry->dos_time = record.record.dos_time;
        entry->unix_mode = zip::unix_mode(record.record).value_or(0);
        if (std::optional<int64_t> t = zip::timestamp_mtime(record.extra, record.record.dos_date)) {
            entry->set_mtime(*t);
        }
        auto [it, added] = chains_.try_emplace(entry->full_path);
        if (!added) {
            // The new entry shadows the visible one and becomes the key's owner.
            Chain chain = std::move(it->second);
            chains_.erase(it);
            chain.older.push_back(std::move(chain.visible));
            chain.visible = entry;
            chains_.emplace(entry->full_path, std::move(chain));
        } else {
            it->second.visible = entry;
        }
        archive.entries.push_back(std::move(entry));
    }
    if (status == zip::ReadStatus::bad_central) {
        result.status = MountStatus::bad_central;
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
        *mount_point = it->second.mount_point;
    }
    return true;
}

bool MountTable::unmount(const std::string& archive_path) {
    std::lock_guard lock(mutex_);
    auto it = archives_.find(archive_path);
    if (it == archives_.end()) {
        return false;
    }
    for (const EntryPtr& entry : it->second.entries) {
        auto found = chains_.find(entry->full_path);
        if (found == chains_.end()) {
            continue;
        }
        Chain& chain = found->second;
        if (chain.visible != entry) {
            chain.older.erase(std::remove(chain.older.begin(), chain.older.end(), entry),
                              chain.older.end());
            continue;
        }
        // The older namesake becomes visible, and the owner of the key.
        Chain rest = std::move(chain);
        chains_.erase(found);
        if (!rest.older.empty()) {
            rest.visible = std::move(rest.older.back());
            rest.older.pop_back();
            std::string_view key = rest.visible->full_path;
            chains_.emplace(key, std::move(rest));
        }
    }
    archives_.erase(it);
    return true;
}

EntryPtr MountTable::lookup(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = chains_.find(path);
    return it == chains_.end() ? nullptr : it->second.visible;
}

bool MountTable::is_directory(const std::string& path) const {
    std::string probe = path;
    if (probe.empty() || probe.back() != '/') {
        probe += '/';
    }
    std::lock_guard lock(mutex_);
    return chains_.count(probe) != 0;
}

std::vector<std::string> MountTable::list() const {
    std::vector<std::string> out;
    {
        std::lock_guard lock(mutex_);
        out.reserve(chains_.size());
        for (const auto& [path, chain] : chains_) {
            out.emplace_back(path);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

size_t MountTable::size() const {
    std::lock_guard lock(mutex_);
    return chains_.size();
}

MountTable& process_mount_table() {
    static MountTable* table = new MountTable; // lives until the process ends
    return *table;
}

} // namespace quarrion::archivefs
