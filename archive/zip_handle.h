// zip_handle.h -- an archive handle: the Tcl face of an open archive
// (internal to archive/).
//
// A handle is a registered binary channel on the archive file and a command
// of the same name.  It owns the parts that work on the archive: the
// channel, the central directory, the entry reader and the entry writer.
// Closing the channel, by `zip::close` or by a plain `close`, deletes the
// command and frees the handle once no command procedure uses it any more
// (Preserved).

#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "zip_channel.h"
#include "zip_directory.h"
#include "zip_entry_reader.h"
#include "zip_entry_writer.h"
#include "zip_error.h"

namespace quarrion::archive {

// The command procedure of a handle command (zip_commands.cpp).
int HandleObjCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

class ZipHandle {
  public:
    // Opens (or creates) the archive and reads its directory when the file
    // existed and `access` does not truncate it (an access that truncates
    // makes a new archive of the file).  On failure the channel is closed
    // and ZipError is thrown; the file is then as it was.
    static ZipHandle* open(Tcl_Interp* interp, Tcl_Obj* path, const char* access, int permissions);
    // The handle named `name`, or ZipError "ZIP HANDLE" when it names none.
    static ZipHandle* lookup(Tcl_Interp* interp, Tcl_Obj* name);

    const std::string& name() const { return channel_.name(); }
    // The path the archive was opened by.
    const std::string& path() const { return path_; }
    bool is_closed() const { return !channel_.is_open(); }

    ArchiveChannel& channel() { return channel_; }
    CentralDirectory& directory() { return directory_; }
    EntryReader& reader() { return reader_; }
    EntryWriter& writer() { return writer_; }

    // The oldest entry time; ZipError "ZIP EMPTY" without entries.
    int64_t oldest_mtime() const;

    // Writes the directory when needed and closes the channel, which frees
    // the handle.  Throws after closing when writing failed.
    void close();
    // Closes the channel without writing anything.
    void abandon();

  private:
    ZipHandle(Tcl_Interp* interp, Tcl_Channel channel, bool readonly);

    static void channel_closed(ClientData data);
    static void command_deleted(ClientData data);
    static void free_handle(char* data);

    Tcl_Interp* interp_;
    std::string path_;
    Tcl_Command command_ = nullptr;
    bool readonly_;
    ArchiveChannel channel_;
    CentralDirectory directory_;
    EntryReader reader_{channel_, directory_};
    EntryWriter writer_{channel_, directory_};
};

// RAII for Tcl_Preserve/Tcl_Release on a handle.
class Preserved {
  public:
    explicit Preserved(ZipHandle* h) : h_(h) { Tcl_Preserve(h_); }
    Preserved(const Preserved&) = delete;
    Preserved& operator=(const Preserved&) = delete;
    ~Preserved() { Tcl_Release(h_); }

  private:
    ZipHandle* h_;
};

} // namespace quarrion::archive
