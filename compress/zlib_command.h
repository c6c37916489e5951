// zlib_command.h -- the `zlib` command: checksums, whole-buffer compression
// and decompression, and the streaming channel compressor `zlib fcopy`.

#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Zlib_Init --
//   Registers the command `zlib` in the interpreter, in place of Tcl's own
//   command of that name.  Subcommands that the command does not implement
//   itself (stream, push, gzip, gunzip) are handed to the command that was
//   registered before, when there was one, so Tcl's http package keeps
//   working.
// Results:
//   TCL_OK.
// Side effects:
//   Replaces the global command `zlib`.
int Zlib_Init(Tcl_Interp* interp);

#ifdef __cplusplus
}
#endif
