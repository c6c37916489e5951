// tcl_values.cpp -- byte strings, path text and file status (see
// tcl_values.h).

#include "tcl_values.h"

#include <cerrno>

#include "zipformat.h"

namespace quarrion::archive {

// Tcl_GetByteArrayFromObj keeps only each character's low 8 bits; the explicit length keeps
// embedded zero bytes in the result.
std::string bytes_of(Tcl_Obj* obj) {
    int length;
    const unsigned char* p = Tcl_GetByteArrayFromObj(obj, &length);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
}

Tcl_Obj* new_bytes(std::string_view bytes) {
    return Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
}

// The string is Tcl's internal UTF-8, where a NUL character takes two bytes, so the explicit
// length matters here too.
std::string text_of(Tcl_Obj* obj) {
    int length;
    const char* p = Tcl_GetStringFromObj(obj, &length);
    return std::string(p, static_cast<size_t>(length));
}

Tcl_Obj* new_text(std::string_view text) {
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

namespace {

// The function-local static is set up once, on first use, and the encoding is never freed.
Tcl_Encoding utf8_encoding() {
    static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8"); // kept for the process
    return encoding;
}

} // namespace

// There are three cases. Plain ASCII such as "a.txt" is returned as it is. Text whose only
// non-ASCII bytes are Tcl's two-byte NULs goes through a byte array, so each NUL becomes one zero
// byte. Anything else is converted to UTF-8 and flagged.
StoredName stored_name(std::string_view text) {
    if (zip::is_ascii(text)) {
        return {std::string(text), false};
    }
    bool ascii = true;
    // The scan stops at the first character of 0x80 or above.
    for (const char* p = text.data(); ascii && p < text.data() + text.size();) {
        Tcl_UniChar ch;
        p += Tcl_UtfToUniChar(p, &ch);
        ascii = ch < 0x80;
    }
    if (ascii) {
        // Only NUL characters, which Tcl holds in two bytes: one byte each.
        ObjRef obj(new_text(text));
        return {bytes_of(obj.get()), false};
    }
    Tcl_DString utf8;
    Tcl_UtfToExternalDString(utf8_encoding(), text.data(), static_cast<int>(text.size()), &utf8);
    StoredName out{
        std::string(Tcl_DStringValue(&utf8), static_cast<size_t>(Tcl_DStringLength(&utf8))), true};
    // Tcl_UtfToExternalDString set up `utf8`, so it must be freed here, after its bytes have been
    // copied.
    Tcl_DStringFree(&utf8);
    return out;
}

// ASCII without zero bytes needs no conversion. Otherwise the decoded UTF-8 is turned into Tcl's
// internal form, so a zero byte becomes two bytes.
std::string name_text(std::string_view bytes) {
    if (zip::is_ascii(bytes) && bytes.find('\0') == std::string_view::npos) {
        return std::string(bytes);
    }
    std::string utf8 = zip::decode_name(bytes);
    Tcl_DString text;
    Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &text);
    std::string out(Tcl_DStringValue(&text), static_cast<size_t>(Tcl_DStringLength(&text)));
    Tcl_DStringFree(&text);
    return out;
}

std::string lower_text(std::string_view text) {
    std::string out(text);
    if (zip::is_ascii(out)) {
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                // Adding 32 maps 'A'..'Z' onto 'a'..'z'.
                c = static_cast<char>(c + 32);
            }
        }
        return out;
    }
    // Tcl_UtfToLower works in place and returns the new byte length, which can be shorter; the
    // resize drops the leftover bytes.
    out.resize(static_cast<size_t>(Tcl_UtfToLower(out.data())));
    return out;
}

std::string file_tail(std::string_view path) {
    // Keeping at least one character makes "a/b//" give "b".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string file_extension(std::string_view path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory, so "d.v1/f" gives "" while "a/b.tar.gz"
    // gives ".gz".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) {
        return {};
    }
    return std::string(path.substr(dot));
}

namespace {

FileStat status(Tcl_Obj* path, bool follow) {
    FileStat out;
    Tcl_StatBuf* st = Tcl_AllocStatBuf();
    out.ok = (follow ? Tcl_FSStat(path, st) : Tcl_FSLstat(path, st)) == 0;
    // errno is read straight after the stat call, before any other call can change it.
    out.error = errno;
    if (out.ok) {
        out.mode = Tcl_GetModeFromStat(st);
        out.size = static_cast<uint64_t>(Tcl_GetSizeFromStat(st));
        out.mtime = static_cast<int64_t>(Tcl_GetModificationTimeFromStat(st));
        out.atime = static_cast<int64_t>(Tcl_GetAccessTimeFromStat(st));
    }
    // The buffer came from Tcl_AllocStatBuf, so it is released with ckfree.
    ckfree(reinterpret_cast<char*>(st));
    return out;
}

} // namespace

FileStat stat_of(Tcl_Obj* path) {
    return status(path, true);
}

FileStat lstat_of(Tcl_Obj* path) {
    return status(path, false);
}

} // namespace quarrion::archive
