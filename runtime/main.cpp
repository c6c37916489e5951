// main.cpp -- program entry of every executable the toolkit builds.

#include <tk.h>

#include <cstdlib>
#include <vector>

#include "quarrion.h"

namespace {

// Whether a name Tcl holds (in its internal form) names the file the system
// ran.
bool names_self(const char* name) {
    if (!name) {
        return false;
    }
    Tcl_DString native;
    Tcl_UtfToExternalDString(nullptr, name, -1, &native);
    bool same = Quarrion_SameFile(Tcl_DStringValue(&native), "/proc/self/exe");
    Tcl_DStringFree(&native);
    return same;
}

} // namespace

// Checks the program's own file, establishes its path (the file that carries
// the archive), runs the first start-up step, and then either the toolkit's
// main program or, when the toolkit cannot start (no display), the
// text-only shell, which repeats the start-up in a new interpreter.  Neither
// main program returns.
int main(int argc, char** argv) {
    Quarrion_CheckSelf();
    Quarrion_UseSystemNameEncoding();

    // Tcl finds the program from argv[0] and the search path.  When that
    // does not lead to this very file (a name set with "exec -a", an empty
    // argument vector), the file the system ran is used, and the main
    // programs, which look again, are given its path as argv[0].
    std::vector<char*> args(argv, argv + argc);
    const char* self = Quarrion_SelfPath();
    if (args.empty()) {
        args.push_back(const_cast<char*>(self ? self : "quarrion"));
    }
    Tcl_FindExecutable(args[0]);
    if (self && !names_self(Tcl_GetNameOfExecutable())) {
        args[0] = const_cast<char*>(self);
        Tcl_FindExecutable(self);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    qrargc = argc;
    qrargv = argv;
    // The library locations every interpreter's start-up sets (see
    // Quarrion_PreInit), in the environment before an interpreter copies
    // it, so that the interpreter finds them there.
    setenv("TCL_LIBRARY", "/zvfs/tcl", 1);
    setenv("TK_LIBRARY", "/zvfs/tk", 1);
    Quarrion_EnvironmentFirst("TK_LIBRARY");
    Quarrion_EnvironmentFirst("TCLLIBPATH");
    Quarrion_EnvironmentFirst("TCL_LIBRARY");
    // Without a display name Tk cannot start: go straight to the text-only
    // shell, which creates its own interpreter.
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
        Tcl_Main(count, args.data(), Quarrion_TclInit);
        return 0;
    }
    Tcl_Interp* interp = Tcl_CreateInterp();
    Quarrion_PreInit(interp);
    if (Quarrion_LoadTk(interp) == TCL_OK) {
        Quarrion_PostInit(interp);
        Tk_MainEx(count, args.data(), Quarrion_TkInit, interp);
    } else {
        Tcl_DeleteInterp(interp);
        Tcl_Main(count, args.data(), Quarrion_TclInit);
    }
    return 0;
}
