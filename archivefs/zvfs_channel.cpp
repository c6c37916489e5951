// zvfs_channel.cpp -- the read-only "vfs" channel type over archive entries.
//
// Each channel owns an EntryReader, which owns its own binary channel on the
// archive file.  Data is unscrambled (when a read hook is set) after it has
// been inflated, by its position in the entry.
//
// Damage: a read of a damaged entry fails (EPERM when its data ends early,
// EIO otherwise); entries up to kWholeEntryLimit fail their first read, so
// nothing of them is delivered.  Closing a channel whose delivered bytes
// were not all verified (a large entry left before its end, as `source`
// leaves a file at a ^Z byte) reads and checks the rest first, and the
// close fails when the entry is damaged.

#include <cerrno>
#include <cstdio>
#include <new>

#include "entry_reader.h"
#include "zvfs_internal.h"

namespace quarrion::archivefs {
namespace {

struct ChannelState {
    std::unique_ptr<EntryReader> reader;
    TclChannelSource* source = nullptr; // owned by reader
    Tcl_Channel channel = nullptr;
    Tcl_TimerToken timer = nullptr;
    int watch_mask = 0;
};

unsigned long next_serial = 1;

// At process exit Tcl closes every channel it knows, the archive channels
// included, in no particular order: mark ours released so that closing an
// entry channel afterwards does not close its archive channel twice.
void ExitProc(ClientData clientData) {
    auto* state = static_cast<ChannelState*>(clientData);
    state->source->release();
}

int CloseProc(ClientData clientData, Tcl_Interp* interp) {
    auto* state = static_cast<ChannelState*>(clientData);
    Tcl_DeleteExitHandler(ExitProc, state);
    if (state->timer) {
        Tcl_DeleteTimerHandler(state->timer);
    }
    int result = 0;
    if (!state->source->released()) {
        try {
            result = state->reader->verify_rest();
        } catch (const std::bad_alloc&) {
            result = ENOMEM;
        }
        if (result != 0 && interp) {
            std::string path(state->reader->entry()->full_path);
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("damaged archive entry \"%s\": %s", path.c_str(),
                                                   state->reader->failure_reason()));
            Tcl_SetErrorCode(interp, "ZVFS", "DAMAGED", path.c_str(), nullptr);
        }
    }
    delete state;
    return result;
}

int InputProc(ClientData clientData, char* buf, int toRead, int* errorCodePtr) {
    auto* state = static_cast<ChannelState*>(clientData);
    try {
        uint64_t position = state->reader->position();
        int error = 0;
        ptrdiff_t got = state->reader->read(reinterpret_cast<uint8_t*>(buf),
                                            static_cast<size_t>(toRead), &error);
        if (got < 0) {
            *errorCodePtr = error;
            return -1;
        }
        if (got > 0) {
            if (ZvfsReadHook* hook = read_hook()) {
                hook(state->reader->entry()->full_path.data(), static_cast<Tcl_WideInt>(position),
                     reinterpret_cast<unsigned char*>(buf), static_cast<int>(got));
            }
        }
        return static_cast<int>(got);
    } catch (const std::bad_alloc&) {
        *errorCodePtr = ENOMEM;
        return -1;
    }
}

int OutputProc(ClientData, const char*, int, int* errorCodePtr) {
    *errorCodePtr = EINVAL;
    return -1;
}

Tcl_WideInt WideSeekProc(ClientData clientData, Tcl_WideInt offset, int mode, int* errorCodePtr) {
    auto* state = static_cast<ChannelState*>(clientData);
    int error = 0;
    int64_t position = state->reader->seek(static_cast<int64_t>(offset), mode, &error);
    if (position < 0) {
        *errorCodePtr = error;
        return -1;
    }
    return static_cast<Tcl_WideInt>(position);
}

int SeekProc(ClientData clientData, long offset, int mode, int* errorCodePtr) {
    return static_cast<int>(WideSeekProc(clientData, offset, mode, errorCodePtr));
}

// An entry is always ready to be read, like a regular file: while the
// channel layer watches for readability, keep telling it so.
void TimerProc(ClientData clientData) {
    auto* state = static_cast<ChannelState*>(clientData);
    state->timer = nullptr;
    if (state->watch_mask & TCL_READABLE) {
        Tcl_NotifyChannel(state->channel, TCL_READABLE);
    }
}

void WatchProc(ClientData clientData, int mask) {
    auto* state = static_cast<ChannelState*>(clientData);
    state->watch_mask = mask & TCL_READABLE;
    if (state->watch_mask && !state->timer) {
        state->timer = Tcl_CreateTimerHandler(0, TimerProc, state);
    } else if (!state->watch_mask && state->timer) {
        Tcl_DeleteTimerHandler(state->timer);
        state->timer = nullptr;
    }
}

int GetHandleProc(ClientData, int, ClientData*) {
    return TCL_ERROR;
}

Tcl_ChannelType vfs_channel_type = {
    "vfs",                 // typeName
    TCL_CHANNEL_VERSION_5, // version
    CloseProc,             // closeProc
    InputProc,             // inputProc
    OutputProc,            // outputProc
    SeekProc,              // seekProc
    nullptr,               // setOptionProc
    nullptr,               // getOptionProc
    WatchProc,             // watchProc
    GetHandleProc,         // getHandleProc
    nullptr,               // close2Proc
    nullptr,               // blockModeProc
    nullptr,               // flushProc
    nullptr,               // handlerProc
    WideSeekProc,          // wideSeekProc
    nullptr,               // threadActionProc
    nullptr,               // truncateProc
};

} // namespace

Tcl_Channel open_entry_channel(const EntryPtr& entry, zip::ReadStatus* status) {
    Tcl_Channel archive = open_binary(nullptr, entry->archive_path());
    if (!archive) {
        *status = zip::ReadStatus::io_error;
        return nullptr;
    }
    auto source = std::make_unique<TclChannelSource>(archive);
    TclChannelSource* raw = source.get();
    std::unique_ptr<EntryReader> reader = EntryReader::open(std::move(source), entry, status);
    if (!reader) {
        return nullptr;
    }
    auto* state = new ChannelState;
    state->reader = std::move(reader);
    state->source = raw;
    char name[64];
    std::snprintf(name, sizeof name, "vfs_%lx_%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry.get())),
                  next_serial++);
    state->channel = Tcl_CreateChannel(&vfs_channel_type, name, state, TCL_READABLE);
    Tcl_CreateExitHandler(ExitProc, state);
    return state->channel;
}

} // namespace quarrion::archivefs
