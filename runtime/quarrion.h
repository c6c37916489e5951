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

/*
 * Before Tcl (self_check.cpp).
 *
 * Quarrion_CheckSelf --
 *	The first step of every start: reads the program's own file
 *	(/proc/self/exe) and, when it carries a sealed integrity record,
 *	checks it.  A damaged file ends the process with one line on standard
 *	error and status 65 (Quarrion_Damaged); so does a fault while the
 *	check runs.  Without /proc nothing is checked.
 */
void Quarrion_CheckSelf(void);

/*
 * Quarrion_Damaged --
 *	Writes "<program>: this program's file is damaged (<reason>). Get a
 *	new copy of it." on standard error and ends the process with status
 *	65.  Does not return.
 */
void Quarrion_Damaged(const char *reason);

/*
 * After Quarrion_CheckSelf: whether an archive follows the runtime in the
 * program's file (it must then mount), and whether the file was sealed
 * with an init record (it must then run a script, never fall back to a
 * shell).  Quarrion_SelfPath is the program's file as /proc/self/exe names
 * it (native bytes), or NULL.
 */
int Quarrion_ArchiveExpected(void);
int Quarrion_InitExpected(void);
const char *Quarrion_SelfPath(void);

/*
 * Quarrion_UseSystemNameEncoding --
 *	Makes Tcl decode and encode file names, the environment and the
 *	arguments as the system writes them: the locale's encoding, and UTF-8
 *	in the C and POSIX locales (LC_CTYPE, or LC_ALL when that is set,
 *	becomes C.UTF-8 in the environment).  Call before Tcl_FindExecutable.
 */
void Quarrion_UseSystemNameEncoding(void);

/* Quarrion_SameFile -- 1 when both native paths name one file. */
int Quarrion_SameFile(const char *a, const char *b);

/*
 * Quarrion_EnvironmentFirst --
 *	Moves the variable `name` of the process environment, when it is
 *	there, to the front of `environ` (the others keep their order): Tcl
 *	looks a variable up by converting the environment's strings in order,
 *	at every access to the env array.
 */
void Quarrion_EnvironmentFirst(const char *name);

/* The argument count and vector the program was started with. */
extern int qrargc;
extern char **qrargv;
/* The interpreter of the latest Quarrion_PreInit. */
extern Tcl_Interp *QuarrionInterp;

/*
 * Quarrion_PreInit --
 *	Registers the archive file system, mounts the program's own file at "/zvfs", sets
 *	env(TCL_LIBRARY) and env(TK_LIBRARY), runs Tcl_Init, sets auto_path,
 *	tcl_libPath and the encoding search path to the archive, and creates
 *	the runtime's native commands.  A file without an archive starts as a
 *	shell; a file whose archive does not mount is damaged, and so is one
 *	made to run a script whose Tcl_Init fails (Quarrion_Damaged: the
 *	process ends).
 * Results:
 *	TCL_ERROR when Tcl_Init or a command registration fails.
 */
int Quarrion_PreInit(Tcl_Interp *interp);

/*
 * Quarrion_LoadXLibraries --
 *	Loads the X libraries Tk calls (libX11, libXss, libXft, libfontconfig,
 *	by their SONAMEs) and binds every function Tk uses in them.  The
 *	runtime does not link them: a program that never starts Tk never loads
 *	them.  Once loaded (or failed) the answer stays the same.
 * Results:
 *	TCL_ERROR, with "cannot load the X libraries: <reason>" in interp
 *	when interp is not NULL, when a library or a function is missing.
 */
int Quarrion_LoadXLibraries(Tcl_Interp *interp);

/*
 * Quarrion_LoadTk --
 *	Quarrion_LoadXLibraries, then Tk_Init; on success registers Tk as the
 *	static package "Tk".
 * Results:
 *	TCL_ERROR with the reason when the toolkit cannot start.
 */
int Quarrion_LoadTk(Tcl_Interp *interp);

/*
 * Quarrion_PostInit --
 *	Evaluates "/zvfs/quarrionCmds.tcl" and sets the argument variables.  A
 *	failing command library leaves a shell a shell; a program made to run
 *	a script (its archive holds an init record, or it was sealed with one)
 *	ends instead with Quarrion_Damaged.  Results: TCL_OK.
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
