// integrity.h -- the integrity record of a program file, and the init record
// as native code reads it.
//
// Every archive made from blank.zip begins with the entry
// "_quarrion_integrity.txt": a stored text of kRecordSize bytes that names
// how many runtime entries follow it and how many bytes they take.  In a
// program (stub + archive) the record is the first entry, so its local header
// starts exactly where the runtime's own ELF image ends, and the stub finds
// it there without reading the central directory.  Sealing a program fills in
// the record: the runtime's length S, whether the archive holds an init
// record, and an XXH64 sum (seed 0) over, in this order,
//
//   1. the file's bytes [0, S): the runtime;
//   2. the runtime entries: the `bytes` bytes that follow the record's own
//      entry (local headers, names, extra fields and data of the `entries`
//      entries that blank.zip put there);
//   3. for each of the central-directory records of those entries (records
//      1 to `entries`, record 0 being the record's own): the 42 bytes of its
//      fixed part after the signature as stored (versions, flags, method,
//      time, CRC-32, sizes, lengths, attributes, local-header offset: every
//      field the file system serves) and its name.
//
// Entries added or replaced after the runtime entries (scripts, payload,
// the init record, an install log) do not enter the sum, so a sealed program
// stays sealed through every later change of them.  The record's own entry
// is checked by its CRC-32 and by its central record, which must agree with
// its local header.  Nothing here depends on Tcl.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zipformat.h"

namespace quarrion::integrity {

// ---------------------------------------------------------------------------
// XXH64 (Yann Collet's 64-bit hash), fed in pieces.

class Xxh64 {
  public:
    explicit Xxh64(uint64_t seed = 0);
    void update(const void* data, size_t size);
    // The sum of everything fed so far (the state is left as it is).
    uint64_t digest() const;

  private:
    uint64_t seed_;
    uint64_t lanes_[4];
    uint8_t pending_[32];
    size_t pending_size_ = 0;
    uint64_t total_ = 0;
};

// ---------------------------------------------------------------------------
// ELF images.

// The length of the ELF file whose headers begin `file`: the end of the
// section-header table, the program-header table or the last segment's file
// bytes, whichever lies last.  0 when the file does not begin with a 64- or
// 32-bit little-endian ELF header.
uint64_t elf_image_size(zip::ByteSource& file);

// ---------------------------------------------------------------------------
// The integrity record.

inline constexpr std::string_view kRecordName = "_quarrion_integrity.txt";
inline constexpr size_t kRecordSize = 192;

struct Record {
    uint64_t entries = 0; // runtime entries that follow the record's entry
    uint64_t bytes = 0;   // their length in the file
    bool sealed = false;
    // Sealed records only:
    uint64_t stub = 0; // S, the runtime's length: where the record's entry starts
    bool init = false; // the archive held an init record when it was sealed
    uint64_t sum = 0;  // XXH64 of the bytes listed above
};

// The record's text, exactly kRecordSize bytes of ASCII:
//   "quarrion-integrity 1\n", then lines "entries N", "bytes N" and, when
//   sealed, "stub N", "init 0|1", "xxh64 <16 lower-case hex digits>", each
//   ended by "\n", then blanks and a final "\n".
std::string format_record(const Record& record);

// Reads a record's text.  False when it is not exactly kRecordSize bytes,
// does not begin with the version line, or a known key has a malformed or
// repeated value, or a sealed record lacks one of its keys.  Unknown keys are
// skipped.
bool parse_record(std::string_view text, Record& out);

// ---------------------------------------------------------------------------
// The init record "_quarrion_init.txt": line 1 the main script (a leading
// blank marks scrambled scripts), line 2 the runtime's name and revision,
// line 3 the stub size.  Lines end with "\n" ("\r\n" is accepted); the text is
// UTF-8.

inline constexpr std::string_view kInitName = "_quarrion_init.txt";

struct InitRecord {
    std::string script;     // line 1 by the start-up rules: trimmed, drive
                            // letter dropped, "/" in front
    bool scrambled = false; // line 1 began with a blank
    std::string revision;   // line 2 as written
    bool has_stub = false;  // line 3 is a decimal number greater than 0
    uint64_t stub = 0;
};

// False when the text holds no line 1 at all (empty text).
bool parse_init_record(std::string_view text, InitRecord& out);

// ---------------------------------------------------------------------------
// Checking a program.

enum class Status {
    no_archive, // the file ends where its runtime ends: a bare runtime
    unchecked,  // an archive follows without a sealed record (older or hand-made)
    ok,         // the record holds
    damaged,    // something does not match: `reason` says what
};

struct Verdict {
    Status status = Status::unchecked;
    std::string reason; // for damaged: an English phrase ("its runtime ...")
    bool init = false;  // for ok: the program was sealed with an init record
};

// Checks the program in `file`, whose runtime is `stub` bytes long (the
// record's entry is expected to start there).  Reads the record, the start
// of the central directory and the covered bytes; an I/O failure counts as
// damage.
Verdict check_program(zip::ByteSource& file, uint64_t stub);

// ---------------------------------------------------------------------------
// Sealing a program.

// One write of a seal: `bytes` at `offset`.
struct Patch {
    uint64_t offset = 0;
    std::string bytes;
};

enum class SealStatus {
    sealed,
    no_record, // the archive does not begin with a record entry (an older blank archive)
    failed,
};

// Computes the writes that seal the program in `file`: its record's text and
// the record entry's CRC-32 in its local header and central record.  The
// runtime's length is the record entry's offset; offsets must be absolute.
// On no_record and failed, `message` says why in English (runtime entries
// that no longer match the record, an init record naming another stub
// size, an archive that cannot be read, ...).
SealStatus seal_patches(zip::ByteSource& file, std::vector<Patch>& patches, std::string& message);

// Seals the file at `path` in place.
SealStatus seal_file(const std::string& path, std::string& message);

// The status of the program at `path`, its runtime's length taken from its
// ELF headers; a file that is not an ELF program is damaged ("it is not a
// program").
Verdict check_file(const std::string& path);

} // namespace quarrion::integrity
