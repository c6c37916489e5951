// zip_commands.cpp -- the Tcl commands of the namespace `zip`.
//
// Each command takes the handle first (except open, zip, u_short and the
// time conversions), runs the operation on the handle's directory, reader or
// writer and turns a ZipError into a Tcl error with its message and
// errorCode.

#include "zip_commands.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tcl_values.h"
#include "zip_add_files.h"
#include "zip_handle.h"

namespace quarrion::archive {

// zip_batch.cpp
int ZipZipCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// zip_scan.cpp
int ScanCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

namespace {

// Runs `body`, turning exceptions into a Tcl error.  A body that left an
// error in the interpreter itself returns TCL_ERROR directly.
template <typename F>
int guarded(Tcl_Interp* interp, F&& body) {
    try {
        return body();
    } catch (const ZipError& e) {
        return report(interp, e);
    } catch (const std::bad_alloc&) {
        return report(interp, ZipError("not enough memory", "ZIP MEMORY"));
    } catch (const std::exception& e) {
        return report(interp, ZipError(e.what(), "ZIP"));
    }
}

bool wrong_args(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int min, int max,
                const char* usage) {
    if (objc < min || (max >= 0 && objc > max)) {
        Tcl_WrongNumArgs(interp, 1, objv, usage);
        return true;
    }
    return false;
}

// An entry name from a script value: any text (stored as zipformat says).
std::string entry_name(Tcl_Obj* obj) {
    return text_of(obj);
}

int64_t wide(Tcl_Interp* interp, Tcl_Obj* obj) {
    Tcl_WideInt v;
    if (Tcl_GetWideIntFromObj(interp, obj, &v) != TCL_OK) {
        throw ZipError(Tcl_GetStringResult(interp), "TCL VALUE NUMBER");
    }
    return v;
}

int integer(Tcl_Interp* interp, Tcl_Obj* obj) {
    int v;
    if (Tcl_GetIntFromObj(interp, obj, &v) != TCL_OK) {
        throw ZipError(Tcl_GetStringResult(interp), "TCL VALUE NUMBER");
    }
    return v;
}

bool boolean(Tcl_Interp* interp, Tcl_Obj* obj) {
    int v;
    if (Tcl_GetBooleanFromObj(interp, obj, &v) != TCL_OK) {
        throw ZipError(Tcl_GetStringResult(interp), "TCL VALUE BOOLEAN");
    }
    return v != 0;
}

// Option/value pairs from objv[first] on.
std::vector<std::pair<std::string, Tcl_Obj*>> option_pairs(int objc, Tcl_Obj* const objv[],
                                                           int first) {
    std::vector<std::pair<std::string, Tcl_Obj*>> out;
    for (int i = first; i < objc; i += 2) {
        if (i + 1 >= objc) {
            throw ZipError(
                "missing value for option \"" + std::string(Tcl_GetString(objv[i])) + "\"",
                "TCL WRONGARGS");
        }
        out.emplace_back(Tcl_GetString(objv[i]), objv[i + 1]);
    }
    return out;
}

Tcl_Obj* signed32(uint32_t v) {
    return Tcl_NewIntObj(static_cast<int32_t>(v));
}

// A size, offset or count as the 32-bit field shows it (signed), or in
// full when it does not fit the field (a ZIP64 value).
Tcl_Obj* field_value(uint64_t v) {
    return v < zip::kMaxField ? signed32(static_cast<uint32_t>(v))
                              : Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v));
}

// Sets elements of the array variable `array`; TCL_ERROR with the message
// in the interpreter at the first that cannot be set.
int set_elements(Tcl_Interp* interp, const char* array,
                 std::initializer_list<std::pair<const char*, Tcl_Obj*>> elements) {
    int status = TCL_OK;
    for (const auto& [key, value] : elements) {
        Tcl_IncrRefCount(value);
        if (status == TCL_OK && !Tcl_SetVar2Ex(interp, array, key, value, TCL_LEAVE_ERR_MSG)) {
            status = TCL_ERROR;
        }
        Tcl_DecrRefCount(value);
    }
    return status;
}

// ---------------------------------------------------------------------------

/*
 * OpenCmd -- zip::open path ?access? ?permissions?
 * Results: the handle name.
 * Side effects: opens (or creates) the file, registers the channel and the
 *   handle command.
 */
int OpenCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 2, 4, "path ?access? ?permissions?")) {
        return TCL_ERROR;
    }
    return guarded(interp, [&] {
        const char* access = objc > 2 ? Tcl_GetString(objv[2]) : "a+";
        int permissions = objc > 3 ? integer(interp, objv[3]) : 0666;
        ZipHandle* h = ZipHandle::open(interp, objv[1], access, permissions);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(h->name().c_str(), -1));
        return TCL_OK;
    });
}

/*
 * with_handle -- runs `body` with the handle of that name, kept alive.
 */
template <typename F>
int with_handle(Tcl_Interp* interp, Tcl_Obj* name, F&& body) {
    return guarded(interp, [&] {
        ZipHandle* h = ZipHandle::lookup(interp, name);
        Preserved keep(h);
        return body(*h);
    });
}

/*
 * ExistsCmd -- zip::exists handle name
 * Results: 1 when an entry's name equals the name but for letter case (or
 *   the name is empty), else 0.
 */
int ExistsCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, 3, "handle name")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        std::string name = text_of(objv[2]);
        bool found = name.empty() || h.directory().contains_folded(name);
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
        return TCL_OK;
    });
}

/*
 * ListCmd -- zip::list handle
 * Results: the entry keys in directory order (CentralDirectory::key: an
 *   entry read at open in lower case unless that is ambiguous).
 */
int ListCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 2, 2, "handle")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        for (const Entry& e : h.directory().entries()) {
            Tcl_ListObjAppendElement(nullptr, list, new_text(h.directory().key(e)));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    });
}

/*
 * AddEntryCmd -- zip::addentry handle name source ?-date s? ?-c level? ?-data bool?
 * Results: 1 when added, 0 when an entry has exactly that name.
 * Side effects: appends a local header and the data at the end of the
 *   entries; the directory is written at close.
 */
int AddEntryCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 4, -1, "handle name source ?option value ...?")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        std::string name = entry_name(objv[2]);
        EntryWriter::Options o;
        bool from_data = false;
        for (auto& [option, value] : option_pairs(objc, objv, 4)) {
            if (option == "-date") {
                o.date = wide(interp, value);
            } else if (option == "-c") {
                o.level = integer(interp, value);
            } else if (option == "-data") {
                from_data = boolean(interp, value);
            }
        }
        bool added;
        if (from_data) {
            added = h.writer().add_data(name, bytes_of(objv[3]), o);
        } else {
            if (h.directory().contains(name)) {
                added = false;
            } else {
                Tcl_Channel source = Tcl_GetChannel(interp, Tcl_GetString(objv[3]), nullptr);
                if (!source) {
                    return TCL_ERROR;
                }
                added = h.writer().add_channel(name, source, o);
            }
        }
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(added));
        return TCL_OK;
    });
}

/*
 * AddFileCmd -- zip::addfile handle path ?-j bool? ?addentry options?
 * Results: 1 when added, 0 when an entry has exactly that name.
 * Side effects: appends the file's entry, dated with its modification time
 *   unless -date is given.
 */
int AddFileCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, -1, "handle path ?option value ...?")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        FileToAdd f;
        f.path = objv[2];
        bool junk = false;
        for (auto& [option, value] : option_pairs(objc, objv, 3)) {
            if (option == "-j") {
                junk = boolean(interp, value);
            } else if (option == "-date") {
                f.date = wide(interp, value);
            } else if (option == "-c") {
                f.level = integer(interp, value);
            }
        }
        f.name = entry_name(objv[2]);
        if (junk) {
            f.name = file_tail(f.name);
        }
        size_t added = h.directory().contains(f.name) ? 0 : add_files(interp, h, {f}, {});
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(added == 1));
        return TCL_OK;
    });
}

// The options of zip::addfiles.
struct AddFilesSettings {
    int level = -1;
    bool unix = false;
    bool native = false;
    std::vector<std::string> store; // extensions of files to store
    AddFilesOptions options;
    Tcl_Obj* tally = nullptr; // variable for what was added, or null
    Tcl_Obj* then = nullptr;  // more pairs, added as plain files, or null
};

// Parses the options from objv[3] on; TCL_ERROR with the message in the
// interpreter for a -store value that is no list.
int parse_addfiles_options(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[],
                           AddFilesSettings& s) {
    for (auto& [option, value] : option_pairs(objc, objv, 3)) {
        if (option == "-level") {
            s.level = integer(interp, value);
        } else if (option == "-store") {
            int n;
            Tcl_Obj** items;
            if (Tcl_ListObjGetElements(interp, value, &n, &items) != TCL_OK) {
                return TCL_ERROR;
            }
            for (int i = 0; i < n; ++i) {
                s.store.push_back(Tcl_GetString(items[i]));
            }
        } else if (option == "-threads") {
            int threads = integer(interp, value);
            if (threads < 1) {
                throw ZipError("bad -threads \"" + std::string(Tcl_GetString(value)) +
                                   "\": must be a positive integer",
                               "ZIP VALUE");
            }
            s.options.threads = static_cast<unsigned>(threads);
        } else if (option == "-progress") {
            s.options.progress = Tcl_GetCharLength(value) ? value : nullptr;
        } else if (option == "-unix") {
            s.unix = boolean(interp, value);
        } else if (option == "-native") {
            s.native = boolean(interp, value);
        } else if (option == "-status") {
            s.options.status = Tcl_GetString(value);
        } else if (option == "-tally") {
            s.tally = value;
        } else if (option == "-then") {
            s.then = value;
        } else {
            throw ZipError("bad option \"" + option +
                               "\": must be -level, -progress, -store, -threads or -unix",
                           "TCL LOOKUP OPTION");
        }
    }
    return TCL_OK;
}

// The files of a list of entry name / file path pairs, stored when their
// extension is in the -store list.
// With `plain`, the files are added without Unix metadata, looked up
// through the file layer and without a status (the pairs of -then), after
// those already in `files`.
void files_of_pairs(Tcl_Obj* const items[], int n, const AddFilesSettings& s,
                    std::vector<FileToAdd>& files, bool plain = false) {
    if (n % 2 != 0) {
        throw ZipError("list must hold entry name and file path pairs", "ZIP VALUE");
    }
    files.reserve(files.size() + static_cast<size_t>(n / 2));
    for (int i = 0; i < n; i += 2) {
        FileToAdd f;
        f.name = entry_name(items[i]);
        f.path = items[i + 1];
        std::string extension = file_extension(Tcl_GetString(f.path));
        bool stored = false;
        for (const std::string& e : s.store) {
            stored = stored || e == extension;
        }
        f.level = stored ? 0 : s.level;
        f.unix = s.unix && !plain;
        f.native = s.native && !plain;
        f.unscanned = plain;
        files.push_back(std::move(f));
    }
}

// What the directory records of `entries` entries from `first` on, as a
// dict for zip::addfiles -tally: files, links and folders (counted by the
// Unix mode recorded; an entry without one is a file), bytes (their sizes)
// and packed (their compressed sizes).
Tcl_Obj* tally_of(const std::vector<Entry>& entries, size_t first, size_t count) {
    Tcl_WideInt files = 0, links = 0, folders = 0, bytes = 0, packed = 0;
    for (size_t i = first; i < entries.size() && i - first < count; ++i) {
        const Entry& e = entries[i];
        uint32_t type = 0;
        zip::CentralRecord record = e.record();
        if ((record.version_made_by >> 8) == zip::kHostUnix) {
            type = (record.external_attributes >> 16) & 0170000;
        }
        if (type == 0040000) {
            ++folders;
        } else if (type == 0120000) {
            ++links;
        } else {
            ++files;
        }
        bytes += static_cast<Tcl_WideInt>(e.size);
        packed += static_cast<Tcl_WideInt>(e.csize);
    }
    Tcl_Obj* dict = Tcl_NewDictObj();
    std::pair<const char*, Tcl_WideInt> items[] = {{"files", files},
                                                   {"links", links},
                                                   {"folders", folders},
                                                   {"bytes", bytes},
                                                   {"packed", packed}};
    for (auto& [key, value] : items) {
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), Tcl_NewWideIntObj(value));
    }
    return dict;
}

/*
 * AddFilesCmd -- zip::addfiles handle list ?-level n? ?-store extensions?
 *                 ?-threads n? ?-progress command? ?-unix bool? ?-native bool?
 *                 ?-status text? ?-tally varName? ?-then list?
 *   `list` holds entry name / file path pairs.  Files whose extension is in
 *   the -store list are stored, the others deflated at -level (default -1).
 *   The progress command is called with files done, files in total, bytes
 *   done and bytes in total after each file and during large ones.
 *   With -unix 1 each entry records the Unix mode of its path (lstat: type
 *   and permission bits, host Unix) and its modification time (an
 *   extended-timestamp field in both headers); a symbolic link is stored as
 *   a link (its target as stored data, mode S_IFLNK|0777), and a name
 *   ending in "/" whose path is a directory as a directory entry.
 *   With -native 1 absolute paths are looked up directly on the native file
 *   system (for trees just read with zip::scan; what is not found there is
 *   looked up through Tcl's file layer).  -status gives what a fresh scan
 *   found of every file in the list, in order: its full mode (type bits
 *   too), size and time, as three decimal numbers each; an absolute path so
 *   given is not looked up again (its bytes are still read with its size
 *   checked).  -tally names a variable that is set, once the files are
 *   added, to a dict of what the directory records of the entries added:
 *   files, links and folders (by the Unix mode recorded; without one, a
 *   file), bytes and packed (their sizes and compressed sizes in all).
 *   -then gives more entry name / file path pairs, added after the list's
 *   in the same run of the compressor (so that their compression overlaps
 *   the writing of the list's entries) as plain files: without Unix
 *   metadata, looked up through the file layer, not in -status, not
 *   counted by -tally; -level and -store hold for them too.
 * Results: the number of entries added (existing keys are skipped).
 * Side effects: appends the entries in the order of the list; the files are
 *   compressed on worker threads (-threads, else QUARRION_THREADS, else one
 *   per core).
 */
int AddFilesCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, -1, "handle list ?option value ...?")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        AddFilesSettings settings;
        if (parse_addfiles_options(interp, objc, objv, settings) != TCL_OK) {
            return TCL_ERROR;
        }
        // A private copy of the list: the progress command cannot change
        // its elements while the files are added.
        ObjRef list(Tcl_DuplicateObj(objv[2]));
        int n;
        Tcl_Obj** items;
        if (Tcl_ListObjGetElements(interp, list.get(), &n, &items) != TCL_OK) {
            return TCL_ERROR;
        }
        std::vector<FileToAdd> files;
        files_of_pairs(items, n, settings, files);
        size_t listed = files.size();
        std::optional<ObjRef> then;
        if (settings.then) {
            then.emplace(Tcl_DuplicateObj(settings.then));
            if (Tcl_ListObjGetElements(interp, then->get(), &n, &items) != TCL_OK) {
                return TCL_ERROR;
            }
            files_of_pairs(items, n, settings, files, true);
        }
        // The list's entries come first; the tally counts only them.
        size_t from_list = 0;
        settings.options.stored = [&](size_t index) { from_list += index < listed; };
        size_t before = h.directory().entries().size();
        size_t added = add_files(interp, h, files, settings.options);
        if (settings.tally && !Tcl_ObjSetVar2(interp, settings.tally, nullptr,
                                              tally_of(h.directory().entries(), before, from_list),
                                              TCL_LEAVE_ERR_MSG)) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(added)));
        return TCL_OK;
    });
}

/*
 * ExtractCmd -- zip::extract handle name
 * Results: empty.
 * Side effects: writes the entry's data to the file of that name below the
 *   current directory (nothing for an empty entry).  Absolute names and
 *   names with a ".." component are refused.
 */
int ExtractCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, 3, "handle name")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        h.reader().extract(interp, text_of(objv[2]));
        return TCL_OK;
    });
}

// Handle commands without arguments: prefix, adjust_prefix, oldest_mtime, close.
enum class Simple { prefix, adjust_prefix, oldest_mtime, close };

template <Simple op>
int SimpleCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 2, 2, "handle")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        switch (op) {
        case Simple::prefix:
            Tcl_SetObjResult(interp, Tcl_NewWideIntObj(h.directory().prefix()));
            break;
        case Simple::adjust_prefix:
            h.directory().adjust_prefix();
            break;
        case Simple::oldest_mtime:
            Tcl_SetObjResult(interp, Tcl_NewWideIntObj(h.oldest_mtime()));
            break;
        case Simple::close:
            h.close();
            Tcl_ResetResult(interp);
            break;
        }
        return TCL_OK;
    });
}

/*
 * HandlerCmd -- zip::Handler handle operation ?arg ...?
 * Results: what ::zip::operation returns when called with the handle and
 *   the arguments.
 */
int dispatch(Tcl_Interp* interp, Tcl_Obj* handle, Tcl_Obj* operation, int objc,
             Tcl_Obj* const rest[]) {
    std::vector<Tcl_Obj*> words;
    words.push_back(Tcl_ObjPrintf("::zip::%s", Tcl_GetString(operation)));
    words.push_back(handle);
    words.insert(words.end(), rest, rest + objc);
    for (Tcl_Obj* w : words) {
        Tcl_IncrRefCount(w);
    }
    int code = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
    for (Tcl_Obj* w : words) {
        Tcl_DecrRefCount(w);
    }
    return code;
}

int HandlerCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, -1, "handle operation ?arg ...?")) {
        return TCL_ERROR;
    }
    return dispatch(interp, objv[1], objv[2], objc - 3, objv + 3);
}

/*
 * ReadArchiveHeaderCmd -- zip::ReadArchiveHeader handle arrayName
 * Results: empty.
 * Side effects: sets ndisk, cdisk, nitems, ntotal, csize, coff and comment
 *   in the caller's array from the end record (the counts, the size and
 *   the offset from the ZIP64 end record when there is one); leaves the
 *   channel at the real start of the central directory.
 */
int ReadArchiveHeaderCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, 3, "handle arrayName")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        ChannelSource source(h.channel());
        zip::DirectoryPlace place;
        switch (zip::read_directory_place(source, place)) {
        case zip::ReadStatus::ok:
            break;
        case zip::ReadStatus::io_error:
            source.rethrow();
        case zip::ReadStatus::not_zip:
            throw ZipError("bad end of central directory record", "ZIP FORMAT");
        default:
            throw ZipError("bad central file header", "ZIP FORMAT");
        }
        const zip::EndRecord& end = place.end;
        if (set_elements(
                interp, Tcl_GetString(objv[2]),
                {{"ndisk", Tcl_NewIntObj(end.this_disk)},
                 {"cdisk", Tcl_NewIntObj(end.directory_disk)},
                 {"nitems", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(place.entry_count))},
                 {"ntotal", place.zip64
                                ? Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(place.entry_count))
                                : Tcl_NewIntObj(end.entries_total)},
                 {"csize", field_value(place.directory_size)},
                 {"coff", field_value(place.recorded_offset)},
                 {"comment", Tcl_NewIntObj(end.comment_length)}}) != TCL_OK) {
            return TCL_ERROR;
        }
        h.channel().seek(place.directory_start);
        h.channel().give_position();
        return TCL_OK;
    });
}

/*
 * TocEntryCmd -- zip::TocEntry handle recordArray infoArray
 * Results: empty.
 * Side effects: reads the directory record at the channel's position, fills
 *   the record array (vem ver flags method crc csize size disk attr atx ino
 *   mtime mode type name extra comment; sizes and offset in full from the
 *   record's ZIP64 block where it has one) and appends the raw record to
 *   infoArray(tocEntries).
 */
int TocEntryCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 4, 4, "handle recordArray infoArray")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        uint8_t fixed[zip::kCentralRecordSize];
        zip::CentralEntry read;
        const zip::CentralRecord& r = read.record;
        h.channel().take_position();
        h.channel().read_exact(fixed, sizeof fixed, "central directory");
        if (!zip::decode_central_record(fixed, read.record)) {
            throw ZipError("bad central file header", "ZIP FORMAT");
        }
        std::string variable(zip::central_fields_length(r), '\0');
        h.channel().read_exact(variable.data(), variable.size(), "central directory");
        h.channel().give_position();
        if (!zip::assign_central_fields(read, variable.data())) {
            throw ZipError("bad central file header", "ZIP FORMAT");
        }
        if (set_elements(
                interp, Tcl_GetString(objv[2]),
                {{"vem", Tcl_NewIntObj(r.version_made_by)},
                 {"ver", Tcl_NewIntObj(r.version_needed)},
                 {"flags", Tcl_NewIntObj(r.flags)},
                 {"method", Tcl_NewIntObj(r.method)},
                 {"crc", signed32(r.crc32)},
                 {"csize", field_value(read.compressed_size)},
                 {"size", field_value(read.size)},
                 {"disk", Tcl_NewIntObj(r.disk_start)},
                 {"attr", Tcl_NewIntObj(r.internal_attributes)},
                 {"atx", signed32(r.external_attributes)},
                 {"ino", field_value(read.local_header_offset)},
                 {"mtime", Tcl_NewWideIntObj(zip::dos_to_unix_utc(r.dos_date, r.dos_time))},
                 {"mode", Tcl_NewIntObj(static_cast<int>(r.external_attributes >> 16))},
                 {"type",
                  Tcl_NewStringObj(r.external_attributes & 0x10 ? "directory" : "file", -1)},
                 {"name", new_bytes(read.name)},
                 {"extra", new_bytes(read.extra)},
                 {"comment", new_bytes(read.comment)}}) != TCL_OK) {
            return TCL_ERROR;
        }
        std::string raw(reinterpret_cast<const char*>(fixed), sizeof fixed);
        raw += variable;
        if (!Tcl_SetVar2Ex(interp, Tcl_GetString(objv[3]), "tocEntries", new_bytes(raw),
                           TCL_APPEND_VALUE | TCL_LIST_ELEMENT | TCL_LEAVE_ERR_MSG)) {
            return TCL_ERROR;
        }
        return TCL_OK;
    });
}

/*
 * DataCmd -- zip::Data handle name ?verify?
 * Results: the entry's uncompressed data (the entry named exactly so, else
 *   the one named so but for letter case); empty when there is none.
 */
int DataCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, 4, "handle name ?verify?")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        bool verify = objc > 3 && boolean(interp, objv[3]);
        Tcl_SetObjResult(interp, new_bytes(h.reader().data(text_of(objv[2]), verify)));
        return TCL_OK;
    });
}

/*
 * CopyCmd -- zip::Copy source name destination ?-as newname -date seconds
 *            -offset n ?-level n??
 * Results: empty; with -as, 1 when the entry was copied, else 0.
 * Side effects: appends the entry, header and data unchanged, to the
 *   destination archive (nothing when the source has no such entry).  With
 *   -as (and -date and -offset, all three) only its data is copied, stored
 *   or deflated as it is, into a new entry of that name and date without a
 *   Unix mode, the headers those of a file added with the same bytes; and
 *   only when the entry's local header is at the given offset (it is the
 *   entry meant), its data stored for -level 0 and deflated for another
 *   level (when -level is given), and no entry has the new name.
 */
int CopyCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 4, 12,
                   "source name destination ?-as newname -date seconds -offset n ?-level n??")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& source) {
        ZipHandle* destination = ZipHandle::lookup(interp, objv[3]);
        Preserved keep(destination);
        if (objc == 4) {
            destination->writer().copy(source.reader(), text_of(objv[2]));
            return TCL_OK;
        }
        Tcl_Obj *as = nullptr, *date = nullptr, *offset = nullptr, *level = nullptr;
        for (auto& [option, value] : option_pairs(objc, objv, 4)) {
            if (option == "-as") {
                as = value;
            } else if (option == "-date") {
                date = value;
            } else if (option == "-offset") {
                offset = value;
            } else if (option == "-level") {
                level = value;
            } else {
                throw ZipError(
                    "bad option \"" + option + "\": must be -as, -date, -level or -offset",
                    "TCL LOOKUP OPTION");
            }
        }
        if (!as || !date || !offset) {
            throw ZipError("-as, -date and -offset go together", "TCL WRONGARGS");
        }
        int64_t seconds = wide(interp, date);
        int64_t at = wide(interp, offset);
        const Entry* found = source.directory().find(text_of(objv[2]));
        if (found && level &&
            found->record().method !=
                (integer(interp, level) == 0 ? zip::kMethodStored : zip::kMethodDeflated)) {
            found = nullptr;
        }
        bool copied =
            found && static_cast<int64_t>(found->ino) == at &&
            destination->writer().copy_data_as(source.reader(), *found, text_of(as), seconds);
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(copied));
        return TCL_OK;
    });
}

/*
 * EmitCmd -- zip::Emit handle bytes
 * Results: empty.  Side effects: writes the bytes at the channel's position.
 */
int EmitCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, 3, "handle bytes")) {
        return TCL_ERROR;
    }
    return with_handle(interp, objv[1], [&](ZipHandle& h) {
        h.channel().take_position();
        h.channel().write(bytes_of(objv[2]));
        return TCL_OK;
    });
}

/*
 * UShortCmd -- zip::u_short n
 * Results: n as an unsigned 16-bit number, (n + 65536) mod 65536.
 */
int UShortCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 2, 2, "integer")) {
        return TCL_ERROR;
    }
    Tcl_WideInt n;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &n) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(((n % 65536) + 65536) % 65536)));
    return TCL_OK;
}

/*
 * DosTimeToSecondsCmd -- zip::DosTimeToSeconds date time
 * Results: seconds since the epoch, the fields read as UTC.
 */
int DosTimeToSecondsCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 3, 3, "date time")) {
        return TCL_ERROR;
    }
    Tcl_WideInt date, time;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &date) != TCL_OK ||
        Tcl_GetWideIntFromObj(interp, objv[2], &time) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(zip::dos_to_unix_utc(static_cast<uint16_t>(date),
                                                                    static_cast<uint16_t>(time))));
    return TCL_OK;
}

/*
 * SecondsToDosTimeCmd -- zip::SecondsToDosTime seconds
 * Results: {date time}, UTC; times before 1980 or after 2107 are clamped.
 */
int SecondsToDosTimeCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (wrong_args(interp, objc, objv, 2, 2, "seconds")) {
        return TCL_ERROR;
    }
    Tcl_WideInt seconds;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &seconds) != TCL_OK) {
        return TCL_ERROR;
    }
    zip::DosDateTime d = zip::unix_to_dos_utc(seconds);
    Tcl_Obj* pair[] = {Tcl_NewIntObj(d.date), Tcl_NewIntObj(d.time)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

} // namespace

/*
 * HandleObjCmd -- handle operation ?arg ...?
 * Results: as zip::Handler.
 */
int HandleObjCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "operation ?arg ...?");
        return TCL_ERROR;
    }
    auto* h = static_cast<ZipHandle*>(data);
    ObjRef name(Tcl_NewStringObj(h->name().c_str(), -1));
    return dispatch(interp, name.get(), objv[1], objc - 2, objv + 2);
}

} // namespace quarrion::archive

extern "C" int Zip_Init(Tcl_Interp* interp) {
    using namespace quarrion::archive;
    if (!Tcl_CreateNamespace(interp, "::zip", nullptr, nullptr) &&
        !Tcl_FindNamespace(interp, "::zip", nullptr, 0)) {
        return TCL_ERROR;
    }
    struct {
        const char* name;
        Tcl_ObjCmdProc* proc;
    } commands[] = {
        {"open", OpenCmd},
        {"exists", ExistsCmd},
        {"list", ListCmd},
        {"addentry", AddEntryCmd},
        {"addfile", AddFileCmd},
        {"addfiles", AddFilesCmd},
        {"extract", ExtractCmd},
        {"prefix", SimpleCmd<Simple::prefix>},
        {"adjust_prefix", SimpleCmd<Simple::adjust_prefix>},
        {"oldest_mtime", SimpleCmd<Simple::oldest_mtime>},
        {"close", SimpleCmd<Simple::close>},
        {"zip", ZipZipCmd},
        {"scan", ScanCmd},
        {"Handler", HandlerCmd},
        {"ReadArchiveHeader", ReadArchiveHeaderCmd},
        {"TocEntry", TocEntryCmd},
        {"Data", DataCmd},
        {"Copy", CopyCmd},
        {"Emit", EmitCmd},
        {"u_short", UShortCmd},
        {"DosTimeToSeconds", DosTimeToSecondsCmd},
        {"SecondsToDosTime", SecondsToDosTimeCmd},
    };
    for (auto& c : commands) {
        std::string name = std::string("::zip::") + c.name;
        Tcl_CreateObjCommand(interp, name.c_str(), c.proc, nullptr, nullptr);
    }
    return TCL_OK;
}
