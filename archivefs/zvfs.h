/*
 * zvfs.h -- the archive file system: mounted ZIP archives seen as read-only
 * files at absolute paths, in front of the native file system.
 *
 * Package "zvfs" 1.0: the commands zvfs::mount, zvfs::unmount,
 * zvfs::exists, zvfs::info, zvfs::list, the procedure zvfs::filecopy, the
 * channel type "vfs", and a Tcl file system registered ahead of the native
 * one.  For every path the file system answers three questions:
 *
 *   status  a visible entry is a regular file, mode 0100444; a path whose
 *           "path/" names a directory entry is a directory, mode 040555;
 *   access  read and existence queries for a visible entry succeed;
 *   open    a visible entry opens as a read-only "vfs" channel;
 *
 * and everything else (other paths, write and execute access queries, every
 * other operation) goes to the native file system.  Paths are made absolute
 * against the current directory and canonicalised ("." and ".." resolved,
 * repeated "/" dropped) before they are looked up.
 */

#ifndef QUARRION_ZVFS_H
#define QUARRION_ZVFS_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An entry record as the file system keeps it (opaque to callers). */
typedef struct ZvfsEntryRecord ZvfsEntryRecord;

/*
 * Zvfs_Init --
 *	Provides package zvfs 1.0 in interp, creates the zvfs:: commands and
 *	zvfs::filecopy; the first call in the process also registers the file
 *	system.
 * Results:
 *	TCL_OK always.
 */
int Zvfs_Init(Tcl_Interp *interp);

/*
 * Zvfs_Mount --
 *	Mounts the archive file `archive` (opened through Tcl's file layer) at
 *	`mountPoint`, which is used exactly as given.
 * Results:
 *	TCL_OK, or TCL_ERROR with the message in interp's result (when interp
 *	is not NULL): the file layer's open error, "not a ZIP archive",
 *	"already mounted at " + earlier mount point, "ill-formed central
 *	directory entry" (the records read before the bad one stay mounted),
 *	or "ill-formed central directory" when the directory does not fit.
 *	Fails without a message before the first Zvfs_Init.
 */
int Zvfs_Mount(Tcl_Interp *interp, const char *archive, const char *mountPoint);

/*
 * Zvfs_MountKeeping --
 *	Zvfs_Mount that keeps the archive's directory after its unmount, for
 *	the next mount: when that is of the same file, read at the same place
 *	with the same bytes, the entries are taken over instead of decoded
 *	again (the runtime moves its own archive to another mount point at
 *	start).  Any other mount drops the kept directory.
 */
int Zvfs_MountKeeping(Tcl_Interp *interp, const char *archive, const char *mountPoint);

/*
 * Zvfs_Unmount --
 *	Unmounts the archive file `archive` (made absolute against the current
 *	directory); nothing happens when it is not mounted.  Channels open on
 *	its entries stay usable until they are closed.
 */
void Zvfs_Unmount(const char *archive);

/*
 * ZvfsLookup --
 *	The visible entry of `path` (made absolute and canonical), or NULL.  The
 *	record stays valid until its archive is unmounted.
 */
const ZvfsEntryRecord *ZvfsLookup(const char *path);

/*
 * Hook for script unscrambling: after every successful read from a "vfs"
 * channel the file system calls the hook with the entry's full path, the
 * position in the entry of the first byte delivered, and the bytes, which
 * the hook may transform in place.  NULL removes the hook.
 */
typedef void(ZvfsReadHook)(const char *fullPath, Tcl_WideInt position, unsigned char *bytes,
                           int count);
void Zvfs_SetReadHook(ZvfsReadHook *hook);

#ifdef __cplusplus
}
#endif

#endif /* QUARRION_ZVFS_H */
