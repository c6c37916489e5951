// zip_commands.h -- the archive editor (namespace `zip`) and the batch
// command `zip::zip`.

#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Zip_Init --
//   Registers the commands of the namespace `zip`: open, exists, list,
//   addentry, addfile, addfiles, extract, prefix, adjust_prefix,
//   oldest_mtime, close, zip, and the internal Handler, ReadArchiveHeader,
//   TocEntry, Data, Copy, Emit, u_short, DosTimeToSeconds and
//   SecondsToDosTime.
// Results:
//   TCL_OK, or TCL_ERROR when the namespace cannot be created.
// Side effects:
//   Creates the namespace `::zip` and its commands.
int Zip_Init(Tcl_Interp* interp);

#ifdef __cplusplus
}
#endif
