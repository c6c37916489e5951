// tcl_values.h -- Tcl values and files as the archive editor uses them
// (internal to archive/).
//
// Entry data are byte strings: every character of a Tcl value is one byte
// (its low 8 bits).  Entry names are text: the editor holds them as Tcl
// holds strings and stores them as zipformat says (pure ASCII as it stands,
// anything else UTF-8 with flag bit 11).  Paths follow Tcl's own text rules.

#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quarrion::archive {

std::string bytes_of(Tcl_Obj* obj);
Tcl_Obj* new_bytes(std::string_view bytes);

// A Tcl value's string (Tcl's own UTF-8), and a value of such a string.
std::string text_of(Tcl_Obj* obj);
Tcl_Obj* new_text(std::string_view text);

// An entry name as stored: its bytes, and whether they are UTF-8 (flag bit
// 11).  A name of characters below 0x80 only is stored one byte each, as
// it always was.
struct StoredName {
    std::string bytes;
    bool utf8 = false;
};
StoredName stored_name(std::string_view text);
// The text of a stored name (zip::decode_name), as a Tcl string.
std::string name_text(std::string_view bytes);

// Tcl's `string tolower`.
std::string lower_text(std::string_view text);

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

// Tcl's `file tail`: the last path component, trailing slashes ignored.
std::string file_tail(std::string_view path);
// Tcl's `file extension`: from the last dot of the last path component.
std::string file_extension(std::string_view path);

// A file's status through Tcl's file layer (so files inside mounted
// archives have one too).
struct FileStat {
    bool ok = false;
    int error = 0; // errno when !ok
    unsigned mode = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
    int64_t atime = 0;
};
FileStat stat_of(Tcl_Obj* path);
// The same without following a final symbolic link.
FileStat lstat_of(Tcl_Obj* path);

} // namespace quarrion::archive
