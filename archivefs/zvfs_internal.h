// zvfs_internal.h -- what the archive file system's Tcl-facing files share.

#pragma once

#include <tcl.h>

#include <string>
#include <string_view>

#include "mount_table.h"
#include "zipformat.h"
#include "zvfs.h"

namespace quarrion::archivefs {

// A ByteSource over a Tcl channel opened through the file layer (so an
// archive that itself lies in a mounted archive can be read).  The channel
// is binary and owned by the source, which closes it unless the process
// exit has already released it.
class TclChannelSource final : public zip::ByteSource {
  public:
    explicit TclChannelSource(Tcl_Channel channel);
    ~TclChannelSource() override;
    TclChannelSource(const TclChannelSource&) = delete;
    TclChannelSource& operator=(const TclChannelSource&) = delete;

    int64_t size() override;
    bool read_at(uint64_t offset, void* buffer, size_t n) override;

    // Called at process exit: Tcl closes every channel itself then.
    void release() { released_ = true; }
    bool released() const { return released_; }

  private:
    Tcl_Channel channel_;
    int64_t size_ = -2;     // -2: not yet measured
    int64_t position_ = -1; // -1: unknown
    bool released_ = false;
};

// Opens `path` for reading through Tcl's file layer in binary mode; on
// failure returns null and leaves the file layer's message in interp.
Tcl_Channel open_binary(Tcl_Interp* interp, const std::string& path);

// The absolute canonical form of a path object; false for paths the
// archive never holds (empty, or starting with "~").
bool resolve_path(Tcl_Obj* path, std::string& out);
bool resolve_path(const char* path, std::string& out);

// Opens a "vfs" channel on a visible entry.  Returns null when the archive
// file cannot be opened (*status io_error) or the local header is not where
// the directory says (*status bad_local).
Tcl_Channel open_entry_channel(const EntryPtr& entry, zip::ReadStatus* status);

// The registered file system, and whether Zvfs_Init has run.
const Tcl_Filesystem* zvfs_filesystem();
bool zvfs_initialised();
void zvfs_register_filesystem();

ZvfsReadHook* read_hook();

// The read hook applied to a piece of an entry's data at a position.
void apply_read_hook(const Entry& entry, uint64_t position, uint8_t* bytes, size_t n);

// Text between Tcl's UTF-8 and the system encoding (file names, messages).
std::string to_native(std::string_view utf);
std::string from_native(std::string_view text);

// Reads the value of a -threads option (1 to 256) into *threads; on a bad
// value leaves a message in interp and returns false.
bool get_thread_count(Tcl_Interp* interp, Tcl_Obj* value, unsigned* threads);

// Creates zvfs::extract (zvfs_extract.cpp) and zvfs::install
// (zvfs_install.cpp, register_install_command).
void register_extract_command(Tcl_Interp* interp);
void register_install_command(Tcl_Interp* interp);

} // namespace quarrion::archivefs
