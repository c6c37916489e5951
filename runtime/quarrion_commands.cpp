// quarrion_commands.cpp -- the runtime's native commands in ::quarrion.

#include "quarrion.h"

namespace {

// quarrion::loadTk ?ignored ...?
//   Results: empty, or Tk's error message when the toolkit cannot start.
//   Side effects: Tk is initialised in the calling interpreter and
//   registered as the static package "Tk".
int LoadTkCmd(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    if (Quarrion_LoadTk(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

extern "C" int Quarrion_Init(Tcl_Interp* interp) {
    if (!Tcl_CreateObjCommand(interp, "quarrion::loadTk", LoadTkCmd, nullptr, nullptr)) {
        return TCL_ERROR;
    }
    return Quarrion_InitScrambling(interp);
}
