// main.cpp -- program entry of every executable the toolkit builds.

#include <tk.h>

#include <cstdlib>

#include "quarrion.h"

// Establishes the program's own path (the file that carries the archive),
// runs the first start-up step, and then either the toolkit's main program
// or, when the toolkit cannot start (no display), the text-only shell, which
// repeats the start-up in a new interpreter.  Neither main program returns.
int main(int argc, char** argv) {
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp* interp = Tcl_CreateInterp();
    qrargc = argc;
    qrargv = argv;
    // Without a display name Tk cannot start: go straight to the text-only
    // shell instead of initialising an interpreter only to delete it.
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
        Tcl_DeleteInterp(interp);
        Tcl_Main(argc, argv, Quarrion_TclInit);
        return 0;
    }
    Quarrion_PreInit(interp);
    if (Quarrion_LoadTk(interp) == TCL_OK) {
        Quarrion_PostInit(interp);
        Tk_MainEx(argc, argv, Quarrion_TkInit, interp);
    } else {
        Tcl_DeleteInterp(interp);
        Tcl_Main(argc, argv, Quarrion_TclInit);
    }
    return 0;
}
