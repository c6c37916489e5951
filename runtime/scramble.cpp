// scramble.cpp -- script scrambling: the byte transform, the
// quarrion::encrypt and quarrion::decrypt commands, and the unscrambling of
// marked archive entries as they are read.
//
// Scrambling hides scripts from casual reading in a program's archive; it
// is not encryption.  Byte i of a text is combined by exclusive or with byte
// (i mod 8) of an 8-byte key set when the runtime is built, so the same
// transform scrambles and unscrambles.

#include <tcl.h>

#include "quarrion.h"
#include "scramble_key.h"
#include "zvfs.h"

namespace {

void crypt_bytes(unsigned char* bytes, int count, Tcl_WideInt position) {
    for (int i = 0; i < count; ++i) {
        bytes[i] ^= kScrambleKey[(position + i) % 8];
    }
}

// After every read from an archive channel: unscramble the bytes when the
// entry is marked in ::quarrion::EncryptionTable of the start-up
// interpreter.
void UnscrambleOnRead(const char* fullPath, Tcl_WideInt position, unsigned char* bytes, int count) {
    if (QuarrionInterp && Quarrion_IsEncrypted(QuarrionInterp, fullPath)) {
        crypt_bytes(bytes, count, position);
    }
}

// quarrion::encrypt string_to_encrypt, quarrion::decrypt string_to_decrypt
//   Results: the transformed bytes, as many as the argument has.
int CryptCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, static_cast<const char*>(clientData));
        return TCL_ERROR;
    }
    Tcl_Obj* result = Quarrion_Crypt(interp, objv[1]);
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    return TCL_OK;
}

} // namespace

extern "C" Tcl_Obj* Quarrion_Crypt(Tcl_Interp*, Tcl_Obj* value) {
    int length = 0;
    const unsigned char* bytes = Tcl_GetByteArrayFromObj(value, &length);
    Tcl_Obj* result = Tcl_NewByteArrayObj(bytes, length);
    Tcl_IncrRefCount(result);
    crypt_bytes(Tcl_GetByteArrayFromObj(result, nullptr), length, 0);
    return result;
}

extern "C" int Quarrion_IsEncrypted(Tcl_Interp* interp, const char* path) {
    const char* value = Tcl_GetVar2(interp, "::quarrion::EncryptionTable", path, TCL_GLOBAL_ONLY);
    int flag = 0;
    if (value && Tcl_GetInt(nullptr, value, &flag) != TCL_OK) {
        flag = 0;
    }
    return flag;
}

extern "C" int Quarrion_InitScrambling(Tcl_Interp* interp) {
    static const char encryptUsage[] = "string_to_encrypt";
    static const char decryptUsage[] = "string_to_decrypt";
    if (!Tcl_CreateObjCommand(interp, "quarrion::encrypt", CryptCmd,
                              const_cast<char*>(encryptUsage), nullptr) ||
        !Tcl_CreateObjCommand(interp, "quarrion::decrypt", CryptCmd,
                              const_cast<char*>(decryptUsage), nullptr)) {
        return TCL_ERROR;
    }
    Zvfs_SetReadHook(UnscrambleOnRead);
    return TCL_OK;
}
