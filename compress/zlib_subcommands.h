// zlib_subcommands.h -- what the files of the `zlib` command share (internal
// to compress/): the error and result conventions, and the subcommands
// defined outside zlib_command.cpp.

#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

namespace quarrion::compress {

// The errorCode word for a zlib code: STREAM, DATA, MEMORY, BUFFER, VERSION,
// NEED_DICT or UNKNOWN.
const char* code_name(int code);

// Sets zlib's own text for `code` as the result and {ZLIB <code name>} as the
// errorCode.  Returns TCL_ERROR.
int zlib_error(Tcl_Interp* interp, int code);

// Sets `message` as the result and {ZLIB <code>} as the errorCode.  Returns
// TCL_ERROR.
int message_error(Tcl_Interp* interp, const std::string& message, const char* code);

// A checksum as Tcl shows it: a signed 32-bit integer.
Tcl_Obj* signed32(uint32_t value);

// FcopyCmd -- zlib fcopy ?options? inchan outchan (zlib_fcopy.cpp)
//   Deflates everything that can be read from inchan into outchan.
// Results:
//   The count of compressed bytes written, or TCL_ERROR with a message.
// Side effects:
//   Reads inchan to its end, writes outchan, sets the variables named by
//   -in, -out, -crc32 and -adler32.
int FcopyCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

} // namespace quarrion::compress
