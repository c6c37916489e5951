/*
 * quarrion.h -- the runtime's start-up steps.
 *
 * Every program of the toolkit is this runtime followed by a ZIP archive.
 * main() mounts the program's own archive at "/zvfs", initialises Tcl from
 * the library in it, tries Tk, evaluates the command library
 * "quarrionCmds.tcl" (which remounts the archive at "/" and reads the init
 * record) and hands the chosen script to Tk_MainEx, or, when Tk cannot
 * start, to Tcl_Main in a text-only shell.
 */

#ifndef QUARRION_RUNTIME_H
#define QUARRION_RUNTIME_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The argument count and vector the program was started with. */
extern int qrargc;
extern char **qrargv;
/* The interpreter of the latest Quarrion_PreInit. */
extern Tcl_Interp *QuarrionInterp;

/*
 * Quarrion_PreInit --
 *	Registers the archive file system, mounts the program's own file at
 *	"/zvfs" (a failure is ignored, its message stays in the result), sets
 *	env(TCL_LIBRARY) and env(TK_LIBRARY), runs Tcl_Init, sets auto_path,
 *	tcl_libPath and the encoding search path to the archive, and creates
 *	the runtime's native commands.
 * Results:
 *	TCL_ERROR when Tcl_Init or a command registration fails.
 */
int Quarrion_PreInit(Tcl_Interp *interp);

/*
 * Quarrion_LoadTk --
 *	Tk_Init; on success registers Tk as the static package "Tk".
 * Results:
 *	TCL_ERROR with Tk's message when the toolkit cannot start.
 */
int Quarrion_LoadTk(Tcl_Interp *interp);

/*
 * Quarrion_PostInit --
 *	Evaluates "/zvfs/quarrionCmds.tcl" (its status is ignored) and sets the
 *	argument variables.  Results: TCL_OK.
 */
int Quarrion_PostInit(Tcl_Interp *interp);

/*
 * Quarrion_SetTclArguments --
 *	Sets argv0, argv, argc, tcl_interactive and the startup script from
 *	qrargc/qrargv and ::quarrion::startupScript.  Results: TCL_OK.
 */
int Quarrion_SetTclArguments(Tcl_Interp *interp);

/* Application-initialisation procedures for Tk_MainEx and Tcl_Main. */
int Quarrion_TkInit(Tcl_Interp *interp);
int Quarrion_TclInit(Tcl_Interp *interp);

/*
 * Quarrion_Init --
 *	Creates quarrion::loadTk, quarrion::encrypt and quarrion::decrypt, and
 *	makes archive channels unscramble the entries marked in
 *	::quarrion::EncryptionTable.
 */
int Quarrion_Init(Tcl_Interp *interp);
int Quarrion_InitScrambling(Tcl_Interp *interp);

/*
 * Quarrion_Crypt --
 *	The scrambling transform of value's bytes (its own inverse).
 * Results:
 *	A new byte-array object with one reference held by the caller.
 */
Tcl_Obj *Quarrion_Crypt(Tcl_Interp *interp, Tcl_Obj *value);

/*
 * Quarrion_IsEncrypted --
 * Results:
 *	::quarrion::EncryptionTable(path) in interp as an integer, 0 when the
 *	element is absent.
 */
int Quarrion_IsEncrypted(Tcl_Interp *interp, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* QUARRION_RUNTIME_H */
