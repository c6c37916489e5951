// xlibs.cpp -- loading the X libraries Tk uses only when Tk starts.
//
// The runtime is not linked against libX11, libXss, libXft and libfontconfig:
// each function Tk calls in them is a stub generated at build time
// (runtime/xlib_stubs.cmake) that jumps through a slot of
// quarrion_xlib_slots.  Quarrion_LoadXLibraries opens the libraries by their
// SONAMEs and fills the slots; a program that never starts Tk never maps
// them, and runs where they are not installed.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "quarrion.h"

// The generated table.
extern "C" {
extern void* quarrion_xlib_slots[];
extern const unsigned int quarrion_xlib_count;
extern const unsigned int quarrion_xlib_library_count;
extern const unsigned char quarrion_xlib_owner[];
extern const char* const quarrion_xlib_sonames[];
extern const char* const quarrion_xlib_names[];
void quarrion_xlib_bind(void);
}

namespace {

bool bound = false;
std::string failure; // why the libraries could not be loaded, once tried

// Closes the first count handles: a failed load leaves nothing mapped.
void close_all(void* const* handles, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) {
        dlclose(handles[i]);
    }
}

bool bind_all(std::string& error) {
    // Resolve every symbol before filling any slot, so that a failure leaves
    // the table as it was.
    void* handles[8] = {};
    if (quarrion_xlib_library_count > sizeof handles / sizeof handles[0]) {
        error = "too many X libraries";
        return false;
    }
    for (unsigned int i = 0; i < quarrion_xlib_library_count; ++i) {
        handles[i] = dlopen(quarrion_xlib_sonames[i], RTLD_LAZY | RTLD_LOCAL);
        if (!handles[i]) {
            const char* why = dlerror();
            error = why ? why : quarrion_xlib_sonames[i];
            close_all(handles, i);
            return false;
        }
    }
    void** found = new void*[quarrion_xlib_count];
    for (unsigned int i = 0; i < quarrion_xlib_count; ++i) {
        dlerror();
        found[i] = dlsym(handles[quarrion_xlib_owner[i]], quarrion_xlib_names[i]);
        if (!found[i]) {
            error = std::string(quarrion_xlib_names[i]) + " is missing from " +
                    quarrion_xlib_sonames[quarrion_xlib_owner[i]];
            delete[] found;
            close_all(handles, quarrion_xlib_library_count);
            return false;
        }
    }
    for (unsigned int i = 0; i < quarrion_xlib_count; ++i) {
        quarrion_xlib_slots[i] = found[i];
    }
    delete[] found;
    return true;
}

} // namespace

extern "C" int Quarrion_LoadXLibraries(Tcl_Interp* interp) {
    if (!bound && failure.empty()) {
        std::string error;
        if (bind_all(error)) {
            bound = true;
        } else {
            failure = "cannot load the X libraries: " + error;
        }
    }
    if (!bound) {
        if (interp) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(failure.c_str(), -1));
        }
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Called by a stub whose slot is still unfilled: an X function called before
// Tk started.  Without the libraries no such call can go on.
extern "C" void quarrion_xlib_bind(void) {
    if (Quarrion_LoadXLibraries(nullptr) != TCL_OK) {
        std::string line = "quarrion: " + failure + "\n";
        ssize_t ignored = write(2, line.data(), line.size());
        (void)ignored;
        _exit(1);
    }
}
