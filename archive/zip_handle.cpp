// zip_handle.cpp -- the life cycle of an archive handle: opening, looking
// up, closing (see zip_handle.h).

#include "zip_handle.h"

#include <unistd.h>

#include <cstring>

namespace quarrion::archive {

ZipHandle::ZipHandle(Tcl_Interp* interp, Tcl_Channel channel, bool readonly)
    : interp_(interp), readonly_(readonly), channel_(channel) {}

namespace {

// True when opening with `access` truncates the file: "w" and "w+", or a
// list of flags that holds TRUNC.
bool truncates(const char* access) {
    // The first character catches "w" and "w+"; any other access, such as "r+", "a" or a flag list
    // like "RDWR CREAT TRUNC", falls through to the TRUNC search.
    if (access[0] == 'w') {
        return true;
    }
    std::string flags(access);
    return flags.find("TRUNC") != std::string::npos;
}

} // namespace

ZipHandle* ZipHandle::open(Tcl_Interp* interp, Tcl_Obj* path, const char* access, int permissions) {
    // This is checked before opening because an access with CREAT makes the file exist. Only a
    // file that existed and is not truncated has a directory to read.
    bool existed = Tcl_FSAccess(path, F_OK) == 0;
    bool fresh = truncates(access);
    Tcl_Channel channel = Tcl_FSOpenFileChannel(interp, path, access, permissions);
    if (!channel) {
        // Tcl_FSOpenFileChannel left its message in the interpreter's result, since `interp` is
        // not null.
        throw ZipError(Tcl_GetStringResult(interp), "POSIX");
    }
    Tcl_RegisterChannel(interp, channel);
    // Binary translation keeps every archive byte as it is, with no end-of-line or encoding
    // conversion.
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    // Large buffers for the archives that are written; a handle that only
    // reads seeks from record to record and needs no more than 64 KiB.
    bool readonly = std::strcmp(access, "r") == 0;
    Tcl_SetChannelBufferSize(channel, readonly ? 64 * 1024 : 256 * 1024);
    auto* h = new ZipHandle(interp, channel, readonly);
    h->path_ = Tcl_GetString(path);
    // The close handler is registered before the directory is read. If reading fails, abandon()
    // unregisters the channel, channel_closed frees `h`, and the rethrow reports the error.
    Tcl_CreateCloseHandler(channel, channel_closed, h);
    if (existed && !fresh) {
        try {
            h->directory_.read(h->channel_);
        } catch (...) {
            h->abandon();
            throw;
        }
    }
    std::string command = "::" + h->name();
    // command_deleted is also the mark that lookup() checks to tell a handle command from any
    // other command of the same name.
    h->command_ = Tcl_CreateObjCommand(interp, command.c_str(), HandleObjCmd, h, command_deleted);
    return h;
}

ZipHandle* ZipHandle::lookup(Tcl_Interp* interp, Tcl_Obj* name) {
    std::string command = Tcl_GetString(name);
    // A name without a leading "::", such as "file3", is looked up as "::file3", which is where
    // open() created it.
    if (command.rfind("::", 0) != 0) {
        command = "::" + command;
    }
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, command.c_str(), &info) || info.deleteProc != command_deleted ||
        !info.objClientData) {
        throw ZipError("not an archive handle: \"" + std::string(Tcl_GetString(name)) + "\"",
                       "ZIP HANDLE");
    }
    return static_cast<ZipHandle*>(info.objClientData);
}

void ZipHandle::channel_closed(ClientData data) {
    auto* h = static_cast<ZipHandle*>(data);
    // Freeing is deferred by Tcl_EventuallyFree. A command procedure holding a Preserved on this
    // handle keeps a valid object until its Tcl_Release.
    h->channel_.detach();
    if (h->command_) {
        Tcl_Command command = h->command_;
        h->command_ = nullptr;
        Tcl_DeleteCommandFromToken(h->interp_, command);
    }
    Tcl_EventuallyFree(h, free_handle);
}

void ZipHandle::command_deleted(ClientData data) {
    // This runs when the command is deleted, whether by rename or by channel_closed. Clearing
    // command_ here keeps channel_closed from deleting the command a second time.
    static_cast<ZipHandle*>(data)->command_ = nullptr;
}

void ZipHandle::free_handle(char* data) {
    delete reinterpret_cast<ZipHandle*>(data);
}

int64_t ZipHandle::oldest_mtime() const {
    std::optional<int64_t> oldest = directory_.oldest_mtime();
    if (!oldest) {
        throw ZipError("archive \"" + name() + "\" has no entries", "ZIP EMPTY");
    }
    return *oldest;
}

void ZipHandle::abandon() {
    if (channel_.is_open()) {
        Tcl_UnregisterChannel(interp_, channel_.get()); // runs channel_closed
    }
}

void ZipHandle::close() {
    std::string failure;
    // A read-only handle, or a writable one with nothing changed or written, is closed without
    // writing a directory.
    if (!readonly_ && (directory_.changed() || channel_.written())) {
        try {
            directory_.write(channel_);
        } catch (const ZipError& e) {
            // The failure is kept rather than thrown, so the channel is still closed and the
            // handle freed; the error is thrown at the end.
            failure = e.what();
        }
    }
    // These are copied because unregistering can free this object, after which no member may be
    // read.
    Tcl_Channel channel = channel_.get();
    Tcl_Interp* interp = interp_;
    std::string name = channel_.name();
    // Unregistering closes the channel; channel_closed frees this object.
    Tcl_ResetResult(interp);
    // A failure to write the directory takes precedence over one from closing.
    if (Tcl_UnregisterChannel(interp, channel) != TCL_OK && failure.empty()) {
        failure = Tcl_GetStringResult(interp);
        // If Tcl left no message, one is built from errno, naming the channel.
        if (failure.empty()) {
            failure = "error closing \"" + name + "\": " + Tcl_ErrnoMsg(Tcl_GetErrno());
        }
    }
    if (!failure.empty()) {
        throw ZipError(failure, "ZIP IO");
    }
}

} // namespace quarrion::archive
