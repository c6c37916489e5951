// zvfs_filesystem.cpp -- the Tcl file system that places mounted archives in
// front of the native file system.
//
// Tcl asks each registered file system in turn whether it claims a path and
// caches the answer in the path object until the mounts change (hence
// Tcl_FSMountsChanged after every mount and unmount).  We claim a path when
// it names a visible entry or, through the directory probe, a directory
// entry.  For a claimed path the status, access and open operations answer
// from the archive where the entry rules say so; everything else (write and
// execute access, the probe in access and open, every other operation) is
// handed to the native file system.  The native procedures refuse a path
// object that belongs to us, so they are called on a fresh copy of the path
// that is resolved while our claim procedure is bypassed.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zvfs_internal.h"

namespace quarrion::archivefs {
namespace {

int bypass_depth = 0;
bool initialised = false;
ZvfsReadHook* current_hook = nullptr;

// A copy of a path resolved to the file system that would own it if the
// archives were not there.
class NativePath {
  public:
    explicit NativePath(Tcl_Obj* path) {
        copy_ = Tcl_NewStringObj(Tcl_GetString(path), -1);
        Tcl_IncrRefCount(copy_);
        ++bypass_depth;
        fs_ = Tcl_FSGetFileSystemForPath(copy_);
        --bypass_depth;
    }
    ~NativePath() { Tcl_DecrRefCount(copy_); }
    NativePath(const NativePath&) = delete;
    NativePath& operator=(const NativePath&) = delete;

    Tcl_Obj* obj() const { return copy_; }
    const Tcl_Filesystem* fs() const { return fs_; }

  private:
    Tcl_Obj* copy_;
    const Tcl_Filesystem* fs_;
};

int no_native(int code) {
    Tcl_SetErrno(code);
    return -1;
}

// The state of an entry or directory entry for stat and lstat.
void fill_stat(const Entry* entry, bool directory, Tcl_StatBuf* buf) {
    std::memset(buf, 0, sizeof *buf);
    buf->st_mode = directory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    buf->st_nlink = 1;
    buf->st_uid = getuid();
    buf->st_gid = getgid();
    if (entry) {
        buf->st_size = directory ? 0 : entry->size;
        buf->st_atime = static_cast<time_t>(entry->atime());
        buf->st_mtime = static_cast<time_t>(entry->mtime());
        buf->st_ctime = static_cast<time_t>(entry->mtime());
    }
}

int PathInFilesystemProc(Tcl_Obj* pathPtr, ClientData*) {
    if (bypass_depth > 0) {
        return -1;
    }
    std::string path;
    if (!resolve_path(pathPtr, path)) {
        return -1;
    }
    const MountTable& table = process_mount_table();
    if (table.lookup(path) || table.is_directory(path)) {
        return TCL_OK;
    }
    return -1;
}

Tcl_Obj* FilesystemSeparatorProc(Tcl_Obj*) {
    return Tcl_NewStringObj("/", 1);
}

int StatProc(Tcl_Obj* pathPtr, Tcl_StatBuf* buf) {
    std::string path;
    if (resolve_path(pathPtr, path)) {
        const MountTable& table = process_mount_table();
        if (EntryPtr entry = table.lookup(path)) {
            fill_stat(entry.get(), path.back() == '/', buf);
            return 0;
        }
        std::string probe = path.back() == '/' ? path : path + "/";
        if (EntryPtr dir = table.lookup(probe)) {
            fill_stat(dir.get(), true, buf);
            return 0;
        }
    }
    NativePath native(pathPtr);
    if (!native.fs() || !native.fs()->statProc) {
        return no_native(ENOENT);
    }
    return native.fs()->statProc(native.obj(), buf);
}

int LstatProc(Tcl_Obj* pathPtr, Tcl_StatBuf* buf) {
    std::string path;
    if (resolve_path(pathPtr, path) &&
        (process_mount_table().lookup(path) || process_mount_table().is_directory(path))) {
        return StatProc(pathPtr, buf);
    }
    NativePath native(pathPtr);
    if (!native.fs() || !native.fs()->lstatProc) {
        return no_native(ENOENT);
    }
    return native.fs()->lstatProc(native.obj(), buf);
}

int AccessProc(Tcl_Obj* pathPtr, int mode) {
    if ((mode & (W_OK | X_OK)) == 0) {
        std::string path;
        if (resolve_path(pathPtr, path) && process_mount_table().lookup(path)) {
            return 0;
        }
    }
    NativePath native(pathPtr);
    if (!native.fs() || !native.fs()->accessProc) {
        return no_native(ENOENT);
    }
    return native.fs()->accessProc(native.obj(), mode);
}

Tcl_Channel OpenFileChannelProc(Tcl_Interp* interp, Tcl_Obj* pathPtr, int mode, int permissions) {
    std::string path;
    zip::ReadStatus status = zip::ReadStatus::ok;
    if (resolve_path(pathPtr, path)) {
        if (EntryPtr entry = process_mount_table().lookup(path)) {
            // The access mode is ignored: an entry always opens read-only.
            if (Tcl_Channel channel = open_entry_channel(entry, &status)) {
                return channel;
            }
        }
    }
    // Not an entry, or one that cannot be opened: the real file system
    // tries; a misplaced local header is named in front of its message.
    NativePath native(pathPtr);
    Tcl_Channel channel = nullptr;
    if (native.fs() && native.fs()->openFileChannelProc) {
        channel = native.fs()->openFileChannelProc(interp, native.obj(), mode, permissions);
    } else {
        Tcl_SetErrno(ENOENT);
    }
    if (!channel && interp && status == zip::ReadStatus::bad_local) {
        Tcl_Obj* message = Tcl_ObjPrintf("local header mismatch: %s", Tcl_GetStringResult(interp));
        Tcl_SetObjResult(interp, message);
    }
    return channel;
}

int MatchInDirectoryProc(Tcl_Interp* interp, Tcl_Obj* resultPtr, Tcl_Obj* pathPtr,
                         const char* pattern, Tcl_GlobTypeData* types) {
    // Directory listing does not see archive directories; and we report no
    // mount points of our own inside native directories.
    if (types && (types->type & TCL_GLOB_TYPE_MOUNT)) {
        return TCL_OK;
    }
    NativePath native(pathPtr);
    if (!native.fs() || !native.fs()->matchInDirectoryProc) {
        return TCL_OK;
    }
    return native.fs()->matchInDirectoryProc(interp, resultPtr, native.obj(), pattern, types);
}

// The remaining operations are the native file system's.

int UtimeProc(Tcl_Obj* pathPtr, struct utimbuf* tval) {
    NativePath native(pathPtr);
    return native.fs() && native.fs()->utimeProc ? native.fs()->utimeProc(native.obj(), tval)
                                                 : no_native(EROFS);
}

Tcl_Obj* LinkProc(Tcl_Obj* pathPtr, Tcl_Obj* toPtr, int linkType) {
    NativePath native(pathPtr);
    if (!native.fs() || !native.fs()->linkProc) {
        Tcl_SetErrno(EINVAL);
        return nullptr;
    }
    return native.fs()->linkProc(native.obj(), toPtr, linkType);
}

const char* const* FileAttrStringsProc(Tcl_Obj* pathPtr, Tcl_Obj** objPtrRef) {
    NativePath native(pathPtr);
    if (!native.fs() || !native.fs()->fileAttrStringsProc) {
        return nullptr;
    }
    return native.fs()->fileAttrStringsProc(native.obj(), objPtrRef);
}

int FileAttrsGetProc(Tcl_Interp* interp, int index, Tcl_Obj* pathPtr, Tcl_Obj** objPtrRef) {
    NativePath native(pathPtr);
    if (!native.fs() || !native.fs()->fileAttrsGetProc) {
        return TCL_ERROR;
    }
    return native.fs()->fileAttrsGetProc(interp, index, native.obj(), objPtrRef);
}

int FileAttrsSetProc(Tcl_Interp* interp, int index, Tcl_Obj* pathPtr, Tcl_Obj* objPtr) {
    NativePath native(pathPtr);
    if (!native.fs() || !native.fs()->fileAttrsSetProc) {
        return TCL_ERROR;
    }
    return native.fs()->fileAttrsSetProc(interp, index, native.obj(), objPtr);
}

int CreateDirectoryProc(Tcl_Obj* pathPtr) {
    NativePath native(pathPtr);
    return native.fs() && native.fs()->createDirectoryProc
               ? native.fs()->createDirectoryProc(native.obj())
               : no_native(EROFS);
}

int RemoveDirectoryProc(Tcl_Obj* pathPtr, int recursive, Tcl_Obj** errorPtr) {
    NativePath native(pathPtr);
    return native.fs() && native.fs()->removeDirectoryProc
               ? native.fs()->removeDirectoryProc(native.obj(), recursive, errorPtr)
               : no_native(EROFS);
}

int DeleteFileProc(Tcl_Obj* pathPtr) {
    NativePath native(pathPtr);
    return native.fs() && native.fs()->deleteFileProc ? native.fs()->deleteFileProc(native.obj())
                                                      : no_native(EROFS);
}

int ChdirProc(Tcl_Obj* pathPtr) {
    NativePath native(pathPtr);
    return native.fs() && native.fs()->chdirProc ? native.fs()->chdirProc(native.obj())
                                                 : no_native(ENOENT);
}

// Copies and renames between our paths and native ones are done by Tcl
// itself through channels (the operation is "cross-device" for it).
int CopyFileProc(Tcl_Obj*, Tcl_Obj*) {
    return no_native(EXDEV);
}

int RenameFileProc(Tcl_Obj*, Tcl_Obj*) {
    return no_native(EXDEV);
}

int CopyDirectoryProc(Tcl_Obj*, Tcl_Obj*, Tcl_Obj**) {
    return no_native(EXDEV);
}

Tcl_Filesystem zvfs_fs = {
    "zvfs",                   // typeName
    sizeof(Tcl_Filesystem),   // structureLength
    TCL_FILESYSTEM_VERSION_1, // version
    PathInFilesystemProc,     // pathInFilesystemProc
    nullptr,                  // dupInternalRepProc
    nullptr,                  // freeInternalRepProc
    nullptr,                  // internalToNormalizedProc
    nullptr,                  // createInternalRepProc
    nullptr,                  // normalizePathProc
    nullptr,                  // filesystemPathTypeProc
    FilesystemSeparatorProc,  // filesystemSeparatorProc
    StatProc,                 // statProc
    AccessProc,               // accessProc
    OpenFileChannelProc,      // openFileChannelProc
    MatchInDirectoryProc,     // matchInDirectoryProc
    UtimeProc,                // utimeProc
    LinkProc,                 // linkProc
    nullptr,                  // listVolumesProc
    FileAttrStringsProc,      // fileAttrStringsProc
    FileAttrsGetProc,         // fileAttrsGetProc
    FileAttrsSetProc,         // fileAttrsSetProc
    CreateDirectoryProc,      // createDirectoryProc
    RemoveDirectoryProc,      // removeDirectoryProc
    DeleteFileProc,           // deleteFileProc
    CopyFileProc,             // copyFileProc
    RenameFileProc,           // renameFileProc
    CopyDirectoryProc,        // copyDirectoryProc
    LstatProc,                // lstatProc
    nullptr,                  // loadFileProc: Tcl copies the file out first
    nullptr,                  // getCwdProc
    ChdirProc,                // chdirProc
};

} // namespace

const Tcl_Filesystem* zvfs_filesystem() {
    return &zvfs_fs;
}

bool zvfs_initialised() {
    return initialised;
}

void zvfs_register_filesystem() {
    if (!initialised) {
        initialised = true;
        Tcl_FSRegister(nullptr, &zvfs_fs);
    }
}

ZvfsReadHook* read_hook() {
    return current_hook;
}

bool resolve_path(const char* s, std::string& out) {
    if (!s || !*s || *s == '~') {
        return false;
    }
    if (*s == '/') {
        out = canonical_path(s);
        return true;
    }
    Tcl_Obj* cwd = Tcl_FSGetCwd(nullptr);
    if (!cwd) {
        return false;
    }
    out = absolute_path(s, Tcl_GetString(cwd));
    Tcl_DecrRefCount(cwd);
    return true;
}

bool resolve_path(Tcl_Obj* path, std::string& out) {
    return resolve_path(Tcl_GetString(path), out);
}

TclChannelSource::TclChannelSource(Tcl_Channel channel) : channel_(channel) {}

TclChannelSource::~TclChannelSource() {
    if (!released_) {
        Tcl_Close(nullptr, channel_);
    }
}

int64_t TclChannelSource::size() {
    if (size_ == -2) {
        Tcl_WideInt end = Tcl_Seek(channel_, 0, SEEK_END);
        size_ = end < 0 ? -1 : static_cast<int64_t>(end);
        position_ = size_;
    }
    return size_;
}

bool TclChannelSource::read_at(uint64_t offset, void* buffer, size_t n) {
    if (position_ != static_cast<int64_t>(offset)) {
        if (Tcl_Seek(channel_, static_cast<Tcl_WideInt>(offset), SEEK_SET) < 0) {
            position_ = -1;
            return false;
        }
        position_ = static_cast<int64_t>(offset);
    }
    auto* out = static_cast<char*>(buffer);
    while (n > 0) {
        int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
        int got = Tcl_Read(channel_, out, chunk);
        if (got <= 0) {
            position_ = -1;
            return false;
        }
        position_ += got;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

Tcl_Channel open_binary(Tcl_Interp* interp, const std::string& path) {
    Tcl_Obj* obj = Tcl_NewStringObj(path.c_str(), -1);
    Tcl_IncrRefCount(obj);
    Tcl_Channel channel = Tcl_FSOpenFileChannel(interp, obj, "r", 0);
    Tcl_DecrRefCount(obj);
    if (channel && Tcl_SetChannelOption(interp, channel, "-translation", "binary") != TCL_OK) {
        Tcl_Close(nullptr, channel);
        return nullptr;
    }
    return channel;
}

} // namespace quarrion::archivefs

using namespace quarrion::archivefs;

extern "C" void Zvfs_SetReadHook(ZvfsReadHook* hook) {
    current_hook = hook;
}

namespace {

int mount_archive(Tcl_Interp* interp, const char* archive, const char* mountPoint, bool keep) {
    if (!initialised) {
        return TCL_ERROR;
    }
    Tcl_Channel channel = open_binary(interp, archive);
    if (!channel) {
        return TCL_ERROR;
    }
    TclChannelSource source(channel);
    std::string absolute;
    if (!resolve_path(archive, absolute)) {
        absolute = archive;
    }
    MountResult result = process_mount_table().mount(source, absolute, mountPoint, keep);
    const char* message = nullptr;
    const char* code = nullptr;
    switch (result.status) {
    case MountStatus::ok:
        Tcl_FSMountsChanged(&zvfs_fs);
        return TCL_OK;
    case MountStatus::not_zip:
        message = "not a ZIP archive";
        code = "NOTZIP";
        break;
    case MountStatus::already_mounted:
        if (interp) {
            Tcl_SetObjResult(
                interp, Tcl_ObjPrintf("already mounted at %s", result.earlier_mount_point.c_str()));
            Tcl_SetErrorCode(interp, "ZVFS", "MOUNTED", nullptr);
        }
        return TCL_ERROR;
    case MountStatus::bad_central:
        Tcl_FSMountsChanged(&zvfs_fs); // the records before the bad one are mounted
        message = "ill-formed central directory entry";
        code = "BADCENTRAL";
        break;
    case MountStatus::bad_directory:
        message = "ill-formed central directory";
        code = "BADDIRECTORY";
        break;
    case MountStatus::io_error:
        message = "error reading the archive";
        code = "IO";
        break;
    }
    if (interp) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
        Tcl_SetErrorCode(interp, "ZVFS", code, nullptr);
    }
    return TCL_ERROR;
}

} // namespace

extern "C" int Zvfs_Mount(Tcl_Interp* interp, const char* archive, const char* mountPoint) {
    return mount_archive(interp, archive, mountPoint, false);
}

extern "C" int Zvfs_MountKeeping(Tcl_Interp* interp, const char* archive, const char* mountPoint) {
    return mount_archive(interp, archive, mountPoint, true);
}

extern "C" void Zvfs_Unmount(const char* archive) {
    std::string absolute;
    if (!resolve_path(archive, absolute)) {
        return;
    }
    if (process_mount_table().unmount(absolute)) {
        Tcl_FSMountsChanged(&zvfs_fs);
    }
}

extern "C" const ZvfsEntryRecord* ZvfsLookup(const char* path) {
    std::string absolute;
    if (!resolve_path(path, absolute)) {
        return nullptr;
    }
    EntryPtr entry = process_mount_table().lookup(absolute);
    return reinterpret_cast<const ZvfsEntryRecord*>(entry.get());
}
