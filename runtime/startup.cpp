// startup.cpp -- the start-up steps shared by the Tk and the text-only paths.

#include <tk.h>

#include <unistd.h>

#include <string>

#include "quarrion.h"
#include "zip_commands.h"
#include "zlib_command.h"
#include "zvfs.h"

int qrargc = 0;
char** qrargv = nullptr;
Tcl_Interp* QuarrionInterp = nullptr;

namespace {

constexpr const char kMountPoint[] = "/zvfs";
constexpr const char kLibrary[] = "/zvfs/tcl";

// An argument of the command line in Tcl's internal form, converted from
// the system encoding.
Tcl_Obj* native_argument(const char* arg) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, arg, -1, &ds);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

} // namespace

extern "C" int Quarrion_PreInit(Tcl_Interp* interp) {
    QuarrionInterp = interp;
    Zvfs_Init(interp);
    // Without an archive (or with a damaged one) the runtime starts as far
    // as it can; the message stays in the result and is not shown.
    Zvfs_Mount(interp, Tcl_GetNameOfExecutable(), kMountPoint);

    Tcl_SetVar2(interp, "env", "TCL_LIBRARY", kLibrary, TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "env", "TK_LIBRARY", "/zvfs/tk", TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    // When the library came from the archive, every library path leads
    // there; a library found elsewhere (a bare stub on a machine with Tcl
    // installed) keeps the paths Tcl computed for it.
    const char* library = Tcl_GetVar(interp, "tcl_library", TCL_GLOBAL_ONLY);
    if (library && std::string(library) == kLibrary) {
        Tcl_SetVar(interp, "auto_path", "/zvfs/tcl /zvfs", TCL_GLOBAL_ONLY);
        Tcl_SetVar(interp, "tcl_libPath", kLibrary, TCL_GLOBAL_ONLY);
        Tcl_Obj* dirs = Tcl_NewStringObj("/zvfs/tcl/encoding", -1);
        Tcl_IncrRefCount(dirs);
        Tcl_SetEncodingSearchPath(dirs);
        Tcl_DecrRefCount(dirs);
    }
    if (Quarrion_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Zlib_Init(interp) != TCL_OK || Zip_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

extern "C" int Quarrion_LoadTk(Tcl_Interp* interp) {
    if (Tk_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Tk", Tk_Init, nullptr);
    return TCL_OK;
}

extern "C" int Quarrion_PostInit(Tcl_Interp* interp) {
    // A failing library leaves the runtime a shell: its error is not shown.
    Tcl_EvalFile(interp, "/zvfs/quarrionCmds.tcl");
    Tcl_ResetResult(interp);
    Quarrion_SetTclArguments(interp);
    return TCL_OK;
}

extern "C" int Quarrion_SetTclArguments(Tcl_Interp* interp) {
    int skip = 1;
    Tcl_Obj* script = nullptr;
    Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
    if (const char* startup =
            Tcl_GetVar2(interp, "::quarrion::startupScript", nullptr, TCL_GLOBAL_ONLY)) {
        script = Tcl_NewStringObj(startup, -1);
        Tcl_SetStartupScript(script, nullptr);
    } else if (qrargc <= 1) {
        // No arguments: an interactive shell, whatever standard input is.
        script = native_argument(qrargc > 0 ? qrargv[0] : "");
        Tcl_SetStartupScript(nullptr, nullptr);
        Tcl_SetVar(interp, "tcl_interactive", "1", TCL_GLOBAL_ONLY);
    } else {
        // The first argument is the script, even when it begins with "-".
        script = native_argument(qrargv[1]);
        Tcl_SetStartupScript(script, nullptr);
        skip = 2;
    }
    Tcl_SetVar2Ex(interp, "argv0", nullptr, script, TCL_GLOBAL_ONLY);

    Tcl_Obj* argv = Tcl_NewListObj(0, nullptr);
    for (int i = skip; i < qrargc; ++i) {
        Tcl_ListObjAppendElement(nullptr, argv, native_argument(qrargv[i]));
    }
    int argc = qrargc > skip ? qrargc - skip : 0;
    Tcl_SetVar2Ex(interp, "argv", nullptr, argv, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(argc), TCL_GLOBAL_ONLY);
    return TCL_OK;
}

namespace {

// Commands piped into the windowing shell.  Tk's own reader keeps the
// program running after the input ends; a shell fed from a pipe or a file
// ends with its input instead, as the text-only shell does.
struct PipedInput {
    Tcl_Interp* interp;
    Tcl_Channel channel;
    Tcl_DString command;
};

void PipedInputProc(ClientData clientData, int) {
    auto* input = static_cast<PipedInput*>(clientData);
    Tcl_DString line;
    Tcl_DStringInit(&line);
    int length = Tcl_Gets(input->channel, &line);
    if (length < 0 && !Tcl_Eof(input->channel)) {
        Tcl_DStringFree(&line);
        return; // no whole line yet
    }
    bool end = length < 0;
    if (!end) {
        Tcl_DStringAppend(&input->command, Tcl_DStringValue(&line), -1);
        Tcl_DStringAppend(&input->command, "\n", 1);
    }
    Tcl_DStringFree(&line);
    const char* command = Tcl_DStringValue(&input->command);
    if (end || Tcl_CommandComplete(command)) {
        Tcl_Preserve(input->interp);
        if (Tcl_RecordAndEval(input->interp, command, TCL_EVAL_GLOBAL) != TCL_OK) {
            Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
            if (err) {
                Tcl_WriteObj(err, Tcl_GetObjResult(input->interp));
                Tcl_WriteChars(err, "\n", 1);
            }
        }
        Tcl_Release(input->interp);
        Tcl_DStringSetLength(&input->command, 0);
    }
    if (end) {
        Tcl_Eval(input->interp, "exit");
    }
}

} // namespace

extern "C" int Quarrion_TkInit(Tcl_Interp* interp) {
    Quarrion_SetTclArguments(interp);
    Tcl_SetVar(interp, "tcl_rcFileName", "~/.wishrc", TCL_GLOBAL_ONLY);
    Tcl_Channel stdinChannel = Tcl_GetStdChannel(TCL_STDIN);
    if (!Tcl_GetStartupScript(nullptr) && stdinChannel && !isatty(0)) {
        auto* input = new PipedInput{interp, stdinChannel, {}};
        Tcl_DStringInit(&input->command);
        Tcl_RegisterChannel(nullptr, stdinChannel); // keep it while Tk sees none
        Tcl_SetStdChannel(nullptr, TCL_STDIN);
        Tcl_CreateChannelHandler(stdinChannel, TCL_READABLE, PipedInputProc, input);
    }
    return TCL_OK;
}

extern "C" int Quarrion_TclInit(Tcl_Interp* interp) {
    Quarrion_PreInit(interp);
    Quarrion_PostInit(interp);
    Tcl_SetVar(interp, "tcl_rcFileName", "~/.tclshrc", TCL_GLOBAL_ONLY);
    return TCL_OK;
}
