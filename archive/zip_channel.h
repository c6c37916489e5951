// zip_channel.h -- the archive's channel as the editor reads and writes it
// (internal to archive/).
//
// Every access names its position: seek, then read or write.  A failing
// channel operation throws ZipError "ZIP IO" with a message that names the
// channel ("error reading "file5": ...").

#pragma once

#include <tcl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zip_error.h"
#include "zipformat.h"

namespace quarrion::archive {

class ArchiveChannel {
  public:
    // The channel stays owned by the caller, who calls detach() when it
    // closes it.
    explicit ArchiveChannel(Tcl_Channel channel);
    ArchiveChannel(const ArchiveChannel&) = delete;
    ArchiveChannel& operator=(const ArchiveChannel&) = delete;

    const std::string& name() const { return name_; }
    Tcl_Channel get() const { return channel_; }
    bool is_open() const { return channel_ != nullptr; }
    void detach() { channel_ = nullptr; }

    // The position of the next read or write.  Reads from a file are
    // positioned reads (Tcl's buffer is not discarded for them), and the
    // channel itself is moved only when a write needs it, so that reading
    // scattered records and appending entries stay cheap.
    void seek(uint64_t position);
    // The channel's own position, as scripts that use the handle as a
    // channel see it: taken over, or set to ours.
    void take_position();
    void give_position();
    // The length of the file.
    uint64_t size();
    // Reads exactly n bytes; a file that ends first throws "ZIP FORMAT":
    // "<what> runs past the end of the archive".
    void read_exact(void* buffer, size_t n, const char* what);
    void write(const void* bytes, size_t n);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void truncate(uint64_t length);

    // True once anything has been written through this object.
    bool written() const { return written_; }
    // "error <what> "<name>": <text of Tcl's errno>".
    std::string error(const char* what) const;

  private:
    void flush();

    Tcl_Channel channel_;
    std::string name_;
    int fd_ = -1; // the file's descriptor, when reads may use it
    uint64_t position_ = 0;
    bool channel_at_position_ = false; // the channel's own position is position_
    bool unflushed_ = false;           // written data may wait in Tcl's buffer
    bool writable_ = false;
    bool written_ = false;
};

// Copies `length` bytes from `from` at `from_offset` to `to` at `to_offset`
// in pieces of at most 1 MiB.  `what` names the bytes when the source ends
// early.
void copy_bytes(ArchiveChannel& from, uint64_t from_offset, ArchiveChannel& to, uint64_t to_offset,
                uint64_t length, const char* what);

// Reads through an archive channel for zipformat's reader.  A read that
// fails keeps the channel's ZipError, which rethrow() throws.
class ChannelSource final : public zip::ByteSource {
  public:
    explicit ChannelSource(ArchiveChannel& channel) : channel_(channel) {}
    int64_t size() override;
    bool read_at(uint64_t offset, void* buffer, size_t n) override;
    [[noreturn]] void rethrow() const;

  private:
    ArchiveChannel& channel_;
    std::optional<ZipError> failure_;
};

} // namespace quarrion::archive
