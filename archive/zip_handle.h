// zip_handle.h -- the state behind an archive handle (internal to archive/).
//
// A handle is a registered binary channel on the archive file and a command
// of the same name.  Its state lives here: the directory records in
// directory order, the index from entry key to record, and the positions the
// editor works with.  The operations throw ZipError; the command procedures
// in zip_commands.cpp turn that into a Tcl error.

#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zipformat.h"

namespace quarrion::archive {

// An error with the message the script sees and an errorCode list.
class ZipError : public std::runtime_error {
  public:
    explicit ZipError(const std::string& message, std::string code = "ZIP")
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

  private:
    std::string code_;
};

// Largest value of a 32-bit size or offset field.
inline constexpr uint64_t kMaxField = 0xffffffffu;

// One directory entry: the raw record written at close and its decoded
// fields (the `toc` record).
struct Entry {
    std::string key;
    std::string raw;       // 46-byte record, name, extra field, comment
    zip::CentralRecord record;
    std::string name, extra, comment;
    int64_t mtime = 0;     // seconds since the epoch
    uint32_t ino = 0;      // local-header offset
    bool read_at_open = false;
};

// Byte strings: every character of a Tcl value is one byte (its low 8 bits).
std::string bytes_of(Tcl_Obj* obj);
Tcl_Obj* new_bytes(std::string_view bytes);
// Lower case as Tcl's `string tolower` does for characters 0 to 255.
std::string lower_latin1(std::string_view s);

// The command procedure of a handle command (zip_commands.cpp).
int HandleObjCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

class ZipHandle {
  public:
    // Opens (or creates) the archive and reads its directory when the file
    // existed.  On failure the channel is closed and ZipError is thrown.
    static ZipHandle* open(Tcl_Interp* interp, Tcl_Obj* path, const char* access,
                           int permissions);
    // The handle named `name`, or ZipError when it names none.
    static ZipHandle* lookup(Tcl_Interp* interp, Tcl_Obj* name);

    const std::string& name() const { return name_; }
    bool is_closed() const { return channel_ == nullptr; }

    // Entries in directory order, and lookup by exact key.
    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    struct AddOptions {
        std::optional<int64_t> date;  // default: now
        int level = -1;               // 0 stores
    };
    // Appends one entry from bytes or from a channel; false when the key
    // exists (nothing written).
    bool add_entry_data(const std::string& name, std::string_view data, const AddOptions& o);
    bool add_entry_channel(const std::string& name, Tcl_Channel source, const AddOptions& o,
                           std::optional<uint64_t> expected_size = std::nullopt,
                           const std::string& source_label = {});

    // Entry writing in steps, for the batch writer: `begin_entry` checks the
    // limits and returns the header position; the caller writes the header
    // and data; `finish_entry` patches the header and records the entry.
    uint64_t begin_entry(const std::string& name, uint64_t size);
    void write_local_header(uint64_t position, const std::string& name, uint16_t method,
                            zip::DosDateTime when, uint32_t crc, uint64_t csize, uint64_t size);
    void finish_entry(const std::string& name, uint64_t header_position, uint16_t method,
                      int64_t date, uint32_t crc, uint64_t csize, uint64_t size,
                      bool header_has_sizes);
    // Throws when an entry of these sizes at this position would not fit
    // the 32-bit fields.
    void check_fits(const std::string& name, uint64_t header_position, uint64_t csize,
                    uint64_t size) const;

    // The uncompressed data of an entry (empty when the key is absent).
    std::string data(std::string_view key, bool verify);
    // Appends the entry `key` of `source` unchanged to this archive.
    void copy_from(ZipHandle& source, std::string_view key);
    void extract(std::string_view key);
    int64_t prefix() const;
    void adjust_prefix();
    int64_t oldest_mtime() const;
    // Writes the directory when needed and closes the channel, which frees
    // the handle.  Throws after closing when writing failed.
    void close();
    // Closes the channel without writing anything.
    void abandon();

    // Channel access with errors as ZipError.
    void seek(uint64_t position);
    uint64_t file_size();
    void read_exact(void* buffer, size_t n, const char* what);
    void write(const void* bytes, size_t n);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

    // Where the next entry goes (after data written in front of the archive).
    void set_toc_offset(uint64_t offset) { toc_offset_ = offset; }

  private:
    ZipHandle(Tcl_Interp* interp, Tcl_Channel channel);
    void read_directory();
    void record_entry(Entry entry);
    std::string channel_error(const char* what) const;

    static void channel_closed(ClientData data);
    static void command_deleted(ClientData data);
    static void free_handle(char* data);

    Tcl_Interp* interp_;
    Tcl_Channel channel_;
    std::string name_;
    Tcl_Command command_ = nullptr;
    bool readonly_ = false;
    bool existed_ = false;
    bool force_write_ = false;
    zip::EndRecord end_{};
    uint64_t directory_start_ = 0;  // real start of the directory at open
    size_t toc_size_ = 0;           // entries when opened
    uint64_t toc_offset_ = 0;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

// Owns one reference to a Tcl_Obj.
class ObjRef {
  public:
    explicit ObjRef(Tcl_Obj* obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
    ObjRef(const ObjRef&) = delete;
    ObjRef& operator=(const ObjRef&) = delete;
    ~ObjRef() { Tcl_DecrRefCount(obj_); }
    Tcl_Obj* get() const { return obj_; }

  private:
    Tcl_Obj* obj_;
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

// ---------------------------------------------------------------------------
// Adding many files through the parallel compressor (zip_add_files.cpp).

struct FileToAdd {
    std::string name;       // entry name (bytes)
    Tcl_Obj* path;          // the file, as given (held by the caller)
    int level = -1;         // 0 stores
    std::optional<int64_t> date; // default: the file's modification time
};

struct AddFilesOptions {
    unsigned threads = 0;         // 0: QUARRION_THREADS, else one per core
    Tcl_Obj* progress = nullptr;  // command prefix, or null
    // Called after each file has been stored (for zip::zip -m).
    std::function<void(size_t index)> stored;
};

// Adds the files in order, skipping names whose key exists.  Every file is
// checked to exist before anything is written.  Returns the count added.
size_t add_files(Tcl_Interp* interp, ZipHandle& handle, const std::vector<FileToAdd>& files,
                 const AddFilesOptions& options);

// Tcl's `file extension`: from the last dot of the last path component.
std::string file_extension(std::string_view path);
std::string file_tail(std::string_view path);

} // namespace quarrion::archive
