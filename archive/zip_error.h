// zip_error.h -- the error every operation of the archive editor throws
// (internal to archive/).
//
// The command procedures turn a ZipError into a Tcl error: its message as
// the result, its code (a list such as "ZIP FORMAT") as the errorCode.

#pragma once

#include <tcl.h>

#include <stdexcept>
#include <string>

namespace quarrion::archive {

class ZipError : public std::runtime_error {
  public:
    explicit ZipError(const std::string& message, std::string code = "ZIP")
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

  private:
    std::string code_;
};

// Sets the error's message as the result and its code as the errorCode.
// Returns TCL_ERROR.
inline int report(Tcl_Interp* interp, const ZipError& e) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
    Tcl_SetObjErrorCode(interp, Tcl_NewStringObj(e.code().c_str(), -1));
    return TCL_ERROR;
}

} // namespace quarrion::archive
