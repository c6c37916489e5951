// startup.cpp -- the start-up steps shared by the Tk and the text-only paths.

#include <tk.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
constexpr const char kTkLibrary[] = "/zvfs/tk";
constexpr const char kInitScript[] = "/zvfs/tcl/init.tcl";
constexpr const char kCommandLibrary[] = "/zvfs/quarrionCmds.tcl";

// The encoding the runtime's own start-up scripts (init.tcl and the command
// library, ASCII text) are read in: bytes taken as they are, which for
// ASCII is what any system encoding gives, without converting them one
// character at a time.
constexpr const char kScriptBytes[] = "identity";

// The cp1252 table, loaded once and kept for the life of the process: Tcl
// frees an encoding with its last reference, and each later use (the
// command library's test, the startup script, `source`) would read and
// parse the table from the archive again.
Tcl_Encoding cp1252_table = nullptr;

void hold_cp1252() {
    if (!cp1252_table) {
        cp1252_table = Tcl_GetEncoding(nullptr, "cp1252");
    }
}

// Script files (the startup script, and `source` without -encoding once the
// command library has run) are read in cp1252 whatever the locale; NULL, the
// system encoding, when the archive carries no cp1252 table.
const char* script_encoding() {
    hold_cp1252();
    return cp1252_table ? "cp1252" : nullptr;
}

// The first line of the interpreter's result, for a message of one line.
std::string first_line(Tcl_Interp* interp) {
    std::string text = Tcl_GetStringResult(interp);
    return text.substr(0, text.find('\n'));
}

// Whether the program was made to run a script: it was sealed with an init
// record, or its archive holds one (at "/zvfs" before the command library
// moves it to "/").  Such a program never falls back to a shell when its
// start-up fails.
bool meant_to_run_a_script() {
    return Quarrion_InitExpected() || ZvfsLookup("/zvfs/_quarrion_init.txt") ||
           ZvfsLookup("/_quarrion_init.txt");
}

[[noreturn]] void start_up_failed(Tcl_Interp* interp) {
    std::string reason = "its start-up library failed: " + first_line(interp);
    Quarrion_Damaged(reason.c_str());
    std::abort(); // not reached
}

// An argument of the command line in Tcl's internal form, converted from
// the system encoding.
Tcl_Obj* native_argument(const char* arg) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, arg, -1, &ds);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

// Tcl finds a variable of the environment by converting its strings to
// its own form one after the other until the name matches, for every
// access to the env array; the variables the start-up reads and writes go
// first, so that each access converts one string.
void environment_first(const char* name) {
    size_t length = std::strlen(name);
    for (size_t i = 0; environ[i]; ++i) {
        if (std::strncmp(environ[i], name, length) == 0 && environ[i][length] == '=') {
            char* found = environ[i];
            std::memmove(&environ[1], &environ[0], i * sizeof environ[0]);
            environ[0] = found;
            return;
        }
    }
}

// Sets env(name) to value unless the environment holds it already: each
// access to the env array makes Tcl convert the environment's strings until
// it finds the name, which costs more than the rest of setting it.
void set_env(Tcl_Interp* interp, const char* name, const char* value) {
    const char* now = getenv(name);
    if (!now || std::strcmp(now, value) != 0) {
        Tcl_SetVar2(interp, "env", name, value, TCL_GLOBAL_ONLY);
    }
}

// Whether LibraryInitCmd ran and its init.tcl failed.
bool library_init_failed = false;

// tclInit, defined before Tcl_Init when the archive holds the library:
// Tcl_Init then calls it instead of its own tclInit, whose search would
// try env(TCL_LIBRARY), that is the archive's library, first.  This does
// what that first try does (tcl_library set to it, its init.tcl evaluated
// at the global level, the command gone afterwards) with no search, and
// reads init.tcl as bytes.  When init.tcl fails, Tcl_Init fails;
// Quarrion_PreInit then runs Tcl_Init again, with Tcl's own search.
int LibraryInitCmd(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    Tcl_DeleteCommand(interp, "tclInit");
    Tcl_SetVar2(interp, "tcl_library", nullptr, kLibrary, TCL_GLOBAL_ONLY);
    Tcl_Obj* path = Tcl_NewStringObj(kInitScript, -1);
    Tcl_IncrRefCount(path);
    int status = Tcl_FSEvalFileEx(interp, path, kScriptBytes);
    Tcl_DecrRefCount(path);
    if (status != TCL_OK) {
        library_init_failed = true;
        return TCL_ERROR;
    }
    Tcl_UnsetVar2(interp, "tclDefaultLibrary", nullptr, TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Tcl_Init, taking the archive's init.tcl directly when the archive is
// mounted and holds it and nothing has chosen another library.
int init_library(Tcl_Interp* interp) {
    library_init_failed = false;
    bool direct = ZvfsLookup(kInitScript) &&
                  !Tcl_GetVar2(interp, "tcl_library", nullptr, TCL_GLOBAL_ONLY) &&
                  !Tcl_FindCommand(interp, "tclInit", nullptr, TCL_GLOBAL_ONLY);
    if (direct) {
        Tcl_CreateObjCommand(interp, "tclInit", LibraryInitCmd, nullptr, nullptr);
    }
    if (Tcl_Init(interp) == TCL_OK) {
        return TCL_OK;
    }
    if (!direct || !library_init_failed) {
        return TCL_ERROR;
    }
    // The archive's init.tcl failed: Tcl's own search, which tries it again
    // and then the other places it knows.
    Tcl_UnsetVar2(interp, "tcl_library", nullptr, TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);
    return Tcl_Init(interp);
}

} // namespace

extern "C" void Quarrion_EnvironmentFirst(const char* name) {
    environment_first(name);
}

extern "C" int Quarrion_PreInit(Tcl_Interp* interp) {
    QuarrionInterp = interp;
    Zvfs_Init(interp);
    // Without an archive the runtime starts as far as it can, as a shell.
    // A file that goes on after its runtime must carry a readable archive:
    // one that does not mount is damaged.  (A second interpreter of the
    // same process finds the archive mounted already.)
    // The directory is kept for the command library, which moves the
    // archive to "/" (an unmount, then a mount).
    const char* exe = Tcl_GetNameOfExecutable();
    if (exe && Zvfs_MountKeeping(interp, exe, kMountPoint) != TCL_OK &&
        Quarrion_ArchiveExpected() &&
        std::string(Tcl_GetStringResult(interp)).rfind("already mounted at ", 0) != 0) {
        std::string reason = "its archive cannot be read: " + first_line(interp);
        Quarrion_Damaged(reason.c_str());
    }
    Tcl_ResetResult(interp);

    set_env(interp, "TCL_LIBRARY", kLibrary);
    set_env(interp, "TK_LIBRARY", kTkLibrary);
    if (init_library(interp) != TCL_OK) {
        if (meant_to_run_a_script()) {
            start_up_failed(interp);
        }
        return TCL_ERROR;
    }
    // init.tcl may have added TCLLIBPATH (at the end); the command library
    // reads and writes it and TCL_LIBRARY.
    environment_first("TCLLIBPATH");
    environment_first("TCL_LIBRARY");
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
    hold_cp1252();
    if (Quarrion_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Zlib_Init(interp) != TCL_OK || Zip_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

extern "C" int Quarrion_LoadTk(Tcl_Interp* interp) {
    if (Quarrion_LoadXLibraries(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Tk", Tk_Init, nullptr);
    return TCL_OK;
}

extern "C" int Quarrion_PostInit(Tcl_Interp* interp) {
    // A failing library leaves a shell a shell (its error is not shown); a
    // program made to run a script reports it and ends instead.
    Tcl_Obj* library = Tcl_NewStringObj(kCommandLibrary, -1);
    Tcl_IncrRefCount(library);
    int status = Tcl_FSEvalFileEx(interp, library, kScriptBytes);
    Tcl_DecrRefCount(library);
    if (status != TCL_OK && meant_to_run_a_script()) {
        start_up_failed(interp);
    }
    if (Quarrion_InitExpected() && !ZvfsLookup("/_quarrion_init.txt")) {
        Quarrion_Damaged("its init record is missing from its archive");
    }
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
        Tcl_SetStartupScript(script, script_encoding());
    } else if (qrargc <= 1) {
        // No arguments: an interactive shell, whatever standard input is.
        script = native_argument(qrargc > 0 ? qrargv[0] : "");
        Tcl_SetStartupScript(nullptr, nullptr);
        Tcl_SetVar(interp, "tcl_interactive", "1", TCL_GLOBAL_ONLY);
    } else {
        // The first argument is the script, even when it begins with "-".
        script = native_argument(qrargv[1]);
        Tcl_SetStartupScript(script, script_encoding());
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
