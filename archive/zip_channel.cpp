// zip_channel.cpp -- positioned reads and writes on the archive's channel
// (see zip_channel.h).

#include "zip_channel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quarrion::archive {

ArchiveChannel::ArchiveChannel(Tcl_Channel channel)
    : channel_(channel), name_(Tcl_GetChannelName(channel)) {
    ClientData handle;
    if (std::strcmp(Tcl_ChannelName(Tcl_GetChannelType(channel)), "file") == 0 &&
        Tcl_GetChannelHandle(channel, TCL_READABLE, &handle) == TCL_OK) {
        fd_ = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    }
    writable_ = (Tcl_GetChannelMode(channel) & TCL_WRITABLE) != 0;
}

std::string ArchiveChannel::error(const char* what) const {
    return std::string("error ") + what + " \"" + name_ + "\": " + Tcl_ErrnoMsg(Tcl_GetErrno());
}

// Only a change of position marks the channel as elsewhere, so a write that follows a write at the
// same place keeps the channel where it is and needs no Tcl_Seek; appending entries relies on
// this.
void ArchiveChannel::seek(uint64_t position) {
    if (position != position_) {
        position_ = position;
        channel_at_position_ = false;
    }
}

// Adopts the position a script left the channel at, so that the next read or write continues from
// there.
void ArchiveChannel::take_position() {
    Tcl_WideInt p = Tcl_Tell(channel_);
    if (p < 0) {
        throw ZipError(error("seeking"), "ZIP IO");
    }
    position_ = static_cast<uint64_t>(p);
    channel_at_position_ = true;
}

void ArchiveChannel::give_position() {
    // Tcl_Seek pushes any output waiting in Tcl's buffer to the file first, which is why
    // unflushed_ can be cleared here.
    if (Tcl_Seek(channel_, static_cast<Tcl_WideInt>(position_), SEEK_SET) < 0) {
        throw ZipError(error("seeking"), "ZIP IO");
    }
    channel_at_position_ = true;
    unflushed_ = false;
}

void ArchiveChannel::flush() {
    // Scripts may also write to the handle as a channel (puts): whatever
    // waits in Tcl's buffer reaches the file before a positioned read.
    if (unflushed_ || writable_) {
        if (Tcl_Flush(channel_) != TCL_OK) {
            throw ZipError(error("writing"), "ZIP IO");
        }
        unflushed_ = false;
    }
}

uint64_t ArchiveChannel::size() {
    // fstat sees only bytes already in the file, so Tcl's buffer is flushed first.
    if (fd_ >= 0) {
        flush();
        struct stat st;
        if (fstat(fd_, &st) != 0) {
            Tcl_SetErrno(errno);
            throw ZipError(error("reading"), "ZIP IO");
        }
        return static_cast<uint64_t>(st.st_size);
    }
    // Without a descriptor, seeking to the end yields the length but leaves the channel at the
    // end, away from position_.
    Tcl_WideInt p = Tcl_Seek(channel_, 0, SEEK_END);
    if (p < 0) {
        throw ZipError(error("seeking"), "ZIP IO");
    }
    channel_at_position_ = false;
    unflushed_ = false;
    return static_cast<uint64_t>(p);
}

void ArchiveChannel::read_exact(void* buffer, size_t n, const char* what) {
    auto* out = static_cast<char*>(buffer);
    if (fd_ >= 0) {
        flush();
        while (n > 0) {
            // pread leaves the channel's own position alone, so position_ advances while the
            // channel no longer matches it.
            ssize_t got = pread(fd_, out, n, static_cast<off_t>(position_));
            // A read interrupted by a signal is retried with the same arguments.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                Tcl_SetErrno(errno);
                throw ZipError(error("reading"), "ZIP IO");
            }
            // A zero count means the file ended before n bytes arrived.
            if (got == 0) {
                throw ZipError(std::string(what) + " runs past the end of the archive",
                               "ZIP FORMAT");
            }
            out += got;
            n -= static_cast<size_t>(got);
            position_ += static_cast<uint64_t>(got);
            channel_at_position_ = false;
        }
        return;
    }
    if (!channel_at_position_) {
        give_position();
    }
    while (n > 0) {
        // Each piece is capped at 1 GiB so its length fits an int; for example, 3 GiB goes as
        // three reads of 1 GiB each. Tcl_Read moves the channel along with position_, so
        // channel_at_position_ stays true.
        int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
        int got = Tcl_Read(channel_, out, chunk);
        if (got < 0) {
            throw ZipError(error("reading"), "ZIP IO");
        }
        if (got == 0) {
            throw ZipError(std::string(what) + " runs past the end of the archive", "ZIP FORMAT");
        }
        out += got;
        n -= static_cast<size_t>(got);
        position_ += static_cast<uint64_t>(got);
    }
}

void ArchiveChannel::write(const void* bytes, size_t n) {
    // Whatever is written may cover the old directory: close rewrites it.
    written_ = true;
    if (!channel_at_position_) {
        give_position();
    }
    const auto* p = static_cast<const char*>(bytes);
    while (n > 0) {
        int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
        // A short write counts as a failure.
        if (Tcl_Write(channel_, p, chunk) != chunk) {
            throw ZipError(error("writing"), "ZIP IO");
        }
        // The bytes may still sit in Tcl's buffer, so later reads and size() flush them first.
        unflushed_ = true;
        p += chunk;
        n -= static_cast<size_t>(chunk);
        position_ += static_cast<uint64_t>(chunk);
    }
}

void ArchiveChannel::truncate(uint64_t length) {
    if (Tcl_TruncateChannel(channel_, static_cast<Tcl_WideInt>(length)) != TCL_OK) {
        throw ZipError(error("truncating"), "ZIP IO");
    }
    unflushed_ = false;
}

void copy_bytes(ArchiveChannel& from, uint64_t from_offset, ArchiveChannel& to, uint64_t to_offset,
                uint64_t length, const char* what) {
    // The buffer holds at most 1 MiB, and a length of 0 copies nothing. For example, 2.5 MiB goes
    // in pieces of 1, 1 and 0.5 MiB.
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)));
    for (uint64_t done = 0; done < length;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
        // Seeking before every read and every write keeps the copy right when from and to are the
        // same ArchiveChannel, because both then share one position_.
        from.seek(from_offset + done);
        from.read_exact(buffer.data(), n, what);
        to.seek(to_offset + done);
        to.write(buffer.data(), n);
        done += n;
    }
}

// The ZipError is kept rather than thrown, because zipformat's reader expects -1 for a failed
// size; rethrow() later throws the kept error.
int64_t ChannelSource::size() {
    try {
        return static_cast<int64_t>(channel_.size());
    } catch (const ZipError& e) {
        failure_ = e;
        return -1;
    }
}

bool ChannelSource::read_at(uint64_t offset, void* buffer, size_t n) {
    try {
        channel_.seek(offset);
        channel_.read_exact(buffer, n, "record");
        return true;
    } catch (const ZipError& e) {
        failure_ = e;
        return false;
    }
}

void ChannelSource::rethrow() const {
    if (failure_) {
        throw *failure_;
    }
    // Without a kept failure, a generic "ZIP IO" error is thrown.
    throw ZipError("read error", "ZIP IO");
}

} // namespace quarrion::archive
