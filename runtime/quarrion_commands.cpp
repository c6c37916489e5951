// quarrion_commands.cpp -- the runtime's native commands in ::quarrion.

#include <exception>
#include <string>

#include "integrity.h"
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

// Runs a command's body; an exception (only memory can run out here) becomes
// the command's error instead of ending the process.
template <typename Body>
int guarded(Tcl_Interp* interp, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    }
}

// The native form of a file name argument (made absolute); false with an
// error in interp when there is none.
bool native_path(Tcl_Interp* interp, Tcl_Obj* name, std::string& out) {
    Tcl_Obj* normalized = Tcl_FSGetNormalizedPath(interp, name);
    if (!normalized) {
        return false;
    }
    Tcl_DString native;
    Tcl_UtfToExternalDString(nullptr, Tcl_GetString(normalized), -1, &native);
    out.assign(Tcl_DStringValue(&native), static_cast<size_t>(Tcl_DStringLength(&native)));
    Tcl_DStringFree(&native);
    return true;
}

int Seal(Tcl_Interp* interp, Tcl_Obj* file);
int Verify(Tcl_Interp* interp, Tcl_Obj* file);

// quarrion::seal file
//   Fills in the integrity record of a program file (the first entry of its
//   archive) for the runtime in front of it and the runtime entries after
//   it, in place.
//   Results: 1 when sealed; 0 when the archive does not begin with an
//   integrity record (it was made from an older blank archive); an error
//   {QUARRION SEAL} with the reason otherwise.
int SealCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "file");
        return TCL_ERROR;
    }
    return guarded(interp, [&] { return Seal(interp, objv[1]); });
}

int Seal(Tcl_Interp* interp, Tcl_Obj* file) {
    std::string path, message;
    if (!native_path(interp, file, path)) {
        return TCL_ERROR;
    }
    switch (quarrion::integrity::seal_file(path, message)) {
    case quarrion::integrity::SealStatus::sealed:
        Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
        return TCL_OK;
    case quarrion::integrity::SealStatus::no_record:
        Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
        return TCL_OK;
    case quarrion::integrity::SealStatus::failed:
        break;
    }
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("cannot seal \"%s\": %s", Tcl_GetString(file), message.c_str()));
    Tcl_SetErrorCode(interp, "QUARRION", "SEAL", nullptr);
    return TCL_ERROR;
}

// quarrion::verify ?file?
//   Whether a program file (the running program by default) is what its
//   integrity record says.
//   Results: 1 when the record holds; 0 when the file carries no sealed
//   record (an older or hand-made program, a bare runtime); an error
//   {QUARRION DAMAGED} whose message says what is wrong otherwise (also for
//   a file that cannot be read or is not a program).
int VerifyCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?file?");
        return TCL_ERROR;
    }
    return guarded(interp, [&] { return Verify(interp, objc == 2 ? objv[1] : nullptr); });
}

int Verify(Tcl_Interp* interp, Tcl_Obj* file) {
    std::string path = "/proc/self/exe";
    if (file && !native_path(interp, file, path)) {
        return TCL_ERROR;
    }
    quarrion::integrity::Verdict verdict = quarrion::integrity::check_file(path);
    switch (verdict.status) {
    case quarrion::integrity::Status::ok:
        Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
        return TCL_OK;
    case quarrion::integrity::Status::no_archive:
    case quarrion::integrity::Status::unchecked:
        Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
        return TCL_OK;
    case quarrion::integrity::Status::damaged:
        break;
    }
    const char* name = file ? Tcl_GetString(file) : Tcl_GetNameOfExecutable();
    Tcl_SetObjResult(
        interp, Tcl_ObjPrintf("\"%s\" is damaged: %s", name ? name : "", verdict.reason.c_str()));
    Tcl_SetErrorCode(interp, "QUARRION", "DAMAGED", nullptr);
    return TCL_ERROR;
}

} // namespace

extern "C" int Quarrion_Init(Tcl_Interp* interp) {
    if (!Tcl_CreateObjCommand(interp, "quarrion::loadTk", LoadTkCmd, nullptr, nullptr) ||
        !Tcl_CreateObjCommand(interp, "quarrion::seal", SealCmd, nullptr, nullptr) ||
        !Tcl_CreateObjCommand(interp, "quarrion::verify", VerifyCmd, nullptr, nullptr)) {
        return TCL_ERROR;
    }
    return Quarrion_InitScrambling(interp);
}
