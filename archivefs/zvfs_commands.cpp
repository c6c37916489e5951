// zvfs_commands.cpp -- the zvfs:: commands and Zvfs_Init.

#include <cstring>

#include "zvfs_internal.h"

using namespace quarrion::archivefs;

namespace {

// zvfs::mount ZIP-FILE MOUNT-POINT
//   Results: empty, or the mount's error.
//   Side effects: the archive's entries become visible.
int MountCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("wrong # args: should be \"%s ZIP-FILE MOUNT-POINT\"",
                                       Tcl_GetString(objv[0])));
        Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
        return TCL_ERROR;
    }
    return Zvfs_Mount(interp, Tcl_GetString(objv[1]), Tcl_GetString(objv[2]));
}

// zvfs::unmount ZIP-FILE
//   Results: empty, also when the file was not mounted.
int UnmountCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s ZIP-FILE\"",
                                               Tcl_GetString(objv[0])));
        Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
        return TCL_ERROR;
    }
    Zvfs_Unmount(Tcl_GetString(objv[1]));
    return TCL_OK;
}

EntryPtr lookup(Tcl_Obj* path) {
    std::string absolute;
    return resolve_path(path, absolute) ? process_mount_table().lookup(absolute) : nullptr;
}

// zvfs::exists FILENAME
//   Results: 1 when the path names a visible entry, else 0.
int ExistsCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "FILENAME");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(lookup(objv[1]) != nullptr));
    return TCL_OK;
}

// zvfs::info FILENAME
//   Results: {archive-path size compressed-size local-header-offset
//   unix-mode mtime}, or empty when no visible entry has that path.  The
//   Unix mode (type and permission bits, an integer) is empty when the
//   archive recorded none; mtime is the modification time in seconds.
int InfoCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "FILENAME");
        return TCL_ERROR;
    }
    EntryPtr entry = lookup(objv[1]);
    if (!entry) {
        return TCL_OK;
    }
    Tcl_Obj* items[6] = {
        Tcl_NewStringObj(entry->archive_path().c_str(), -1),
        Tcl_NewWideIntObj(entry->size),
        Tcl_NewWideIntObj(entry->compressed_size),
        Tcl_NewWideIntObj(entry->local_header_offset),
        entry->unix_mode ? Tcl_NewIntObj(entry->unix_mode) : Tcl_NewObj(),
        Tcl_NewWideIntObj(entry->mtime()),
    };
    Tcl_SetObjResult(interp, Tcl_NewListObj(6, items));
    return TCL_OK;
}

bool is_prefix_of(const char* word, const char* full) {
    size_t n = std::strlen(word);
    return n >= 2 && std::strncmp(word, full, n) == 0;
}

// zvfs::list ?(-glob|-regexp)? ?PATTERN?
//   Results: the full paths of the visible entries, or of those matching.
int ListCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?(-glob|-regexp)? ?PATTERN?");
        return TCL_ERROR;
    }
    bool regexp = false;
    const char* pattern = nullptr;
    if (objc == 3) {
        const char* option = Tcl_GetString(objv[1]);
        if (is_prefix_of(option, "-glob")) {
            regexp = false;
        } else if (is_prefix_of(option, "-regexp")) {
            regexp = true;
        } else {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown option: %s", option));
            Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "INDEX", "option", option, nullptr);
            return TCL_ERROR;
        }
        pattern = Tcl_GetString(objv[2]);
    } else if (objc == 2) {
        pattern = Tcl_GetString(objv[1]);
    }
    Tcl_RegExp re = nullptr;
    if (regexp) {
        re = Tcl_RegExpCompile(interp, pattern);
        if (!re) {
            return TCL_ERROR;
        }
    }
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    for (const std::string& path : process_mount_table().list()) {
        bool match = true;
        if (re) {
            int found = Tcl_RegExpExec(interp, re, path.c_str(), path.c_str());
            if (found < 0) {
                Tcl_DecrRefCount(result);
                return TCL_ERROR;
            }
            match = found == 1;
        } else if (pattern) {
            match = Tcl_StringMatch(path.c_str(), pattern);
        }
        if (match) {
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(path.c_str(), -1));
        }
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// zvfs::filecopy from to: a copy through channels in binary mode.
const char filecopy_script[] = R"tcl(
proc ::zvfs::filecopy {from to} {
    set in [open $from r]
    fconfigure $in -translation binary
    if {[catch {open $to w} out]} {
        close $in
        return -code error $out
    }
    fconfigure $out -translation binary
    if {[catch {fcopy $in $out} msg]} {
        close $in
        catch {close $out}
        return -code error $msg
    }
    close $in
    close $out
    return
}
)tcl";

} // namespace

extern "C" int Zvfs_Init(Tcl_Interp* interp) {
    zvfs_register_filesystem();
    Tcl_CreateObjCommand(interp, "zvfs::mount", MountCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zvfs::unmount", UnmountCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zvfs::exists", ExistsCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zvfs::info", InfoCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zvfs::list", ListCmd, nullptr, nullptr);
    register_extract_command(interp);
    Tcl_Eval(interp, filecopy_script);
    Tcl_ResetResult(interp);
    Tcl_PkgProvide(interp, "zvfs", "1.0");
    return TCL_OK;
}
