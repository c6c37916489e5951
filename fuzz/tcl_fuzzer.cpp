// tcl_fuzzer.cpp -- the libFuzzer driver of targets written in Tcl.
//
// One interpreter for the whole run, with Tcl's own library (when Tcl finds
// it) and the runtime's native commands: zvfs, zlib and the zip editor.  It
// sources the target's script, named by QUARRION_FUZZ_SCRIPT when the driver
// is compiled, which defines the procedure `fuzz data`; every input is
// passed to it as a byte array.  ::fuzz_source_dir holds the source tree's
// root, so a script can source the code it exercises; ::fuzz_work_dir is an
// empty directory of this run (in /dev/shm when there is one) for the files
// a target writes, removed when the fuzzer exits normally.  A target may
// change the current directory; the driver goes back after every input.
//
// Errors that `fuzz` raises are expected: damaged input is supposed to fail.
// A crash, a sanitizer report, a hang, a channel that an input leaves open,
// or a call of `fuzz_fail message` (a script's own check of a result) is a
// finding.

#include <tcl.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zip_commands.h"
#include "zlib_command.h"
#include "zvfs.h"

#ifndef QUARRION_FUZZ_SCRIPT
#error "QUARRION_FUZZ_SCRIPT must name the target's script"
#endif
#ifndef QUARRION_SOURCE_DIR
#error "QUARRION_SOURCE_DIR must name the source tree"
#endif

namespace {

Tcl_Interp* interp = nullptr;
Tcl_Obj* fuzz_command = nullptr;
Tcl_Obj* start_dir = nullptr; // libFuzzer writes its corpus relative to it
int channels_at_start = 0;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "tcl_fuzzer: %s: %s\n", what,
                 interp ? Tcl_GetStringResult(interp) : "no interpreter");
    std::abort();
}

// fuzz_fail message -- a finding: prints the message and aborts.
int FailCmd(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    std::fprintf(stderr, "tcl_fuzzer: fuzz_fail: %s\n", objc > 1 ? Tcl_GetString(objv[1]) : "");
    std::abort();
}

void cleanup() {
    Tcl_Eval(interp, "cd /; file delete -force $::fuzz_work_dir");
}

// A fresh directory for the run's files.
std::string make_work_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    std::string path = base + "/quarrion-fuzz-XXXXXX";
    if (!mkdtemp(path.data())) {
        std::perror("tcl_fuzzer: mkdtemp");
        std::abort();
    }
    return path;
}

int open_channels() {
    if (Tcl_Eval(interp, "llength [chan names]") != TCL_OK) {
        die("chan names");
    }
    int n = 0;
    Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &n);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Tcl_FindExecutable(*argc > 0 ? (*argv)[0] : nullptr);
    interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
        // Tcl's script library is optional for the targets; say so once.
        std::fprintf(stderr, "tcl_fuzzer: without Tcl's library: %s\n",
                     Tcl_GetStringResult(interp));
    }
    if (Zvfs_Init(interp) != TCL_OK || Zlib_Init(interp) != TCL_OK || Zip_Init(interp) != TCL_OK) {
        die("registering the native commands");
    }
    Tcl_CreateObjCommand(interp, "fuzz_fail", FailCmd, nullptr, nullptr);
    Tcl_SetVar(interp, "fuzz_source_dir", QUARRION_SOURCE_DIR, TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "fuzz_work_dir", make_work_dir().c_str(), TCL_GLOBAL_ONLY);
    if (Tcl_EvalFile(interp, QUARRION_FUZZ_SCRIPT) != TCL_OK) {
        die("sourcing " QUARRION_FUZZ_SCRIPT);
    }
    fuzz_command = Tcl_NewStringObj("fuzz", -1);
    Tcl_IncrRefCount(fuzz_command);
    channels_at_start = open_channels();
    start_dir = Tcl_FSGetCwd(interp);
    if (!start_dir) {
        die("the current directory");
    }
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tcl_Obj* objv[2] = {fuzz_command, Tcl_NewByteArrayObj(data, static_cast<int>(size))};
    Tcl_IncrRefCount(objv[1]);
    Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(objv[1]);
    Tcl_ResetResult(interp);
    Tcl_FSChdir(start_dir);
    if (open_channels() != channels_at_start) {
        Tcl_Eval(interp, "chan names");
        die("an input left a channel open");
    }
    return 0;
}
