// entry_reader.h -- reading and seeking one archive entry (internal to
// archivefs; no Tcl).
//
// A reader is positioned in the entry's uncompressed data.  Stored entries
// are read straight from the source; deflated ones are inflated by deflate's
// InflatingReader through an 8192-byte input buffer.  The sizes that bound
// reading come from the local header (from the central directory when the
// local header defers them to a data descriptor).
//
// Integrity.  An entry of at most `whole_limit` uncompressed bytes (scripts,
// the script libraries, most files) is read whole on the first read and its
// size and CRC-32 checked before a single byte is delivered: a damaged entry
// fails that first read, so no part of it reaches the caller.  The bytes
// held are bounded by what the data really yields, never allocated from the
// size the archive claims.
//
// A larger entry is streamed.  While it is read from its first byte onwards
// the CRC-32 of the bytes delivered is kept; the read that reaches the end
// compares it with the central directory's and fails with EIO on a
// mismatch, and a read that finds the data ending early fails with EPERM.
// A caller that stops before the end (Tcl's `source` stops at the first
// ^Z byte) calls verify_rest() when it closes: the rest is read and checked
// then, so bytes already delivered are never left standing unverified.
//
// Once a read has failed the reader stays failed.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "deflate.h"
#include "mount_table.h"
#include "zipformat.h"

namespace quarrion::archivefs {

// Entries up to this many uncompressed bytes are verified whole before
// their first byte is delivered: far above any script or script library,
// small enough to hold for every open channel.
inline constexpr uint64_t kWholeEntryLimit = 4 << 20;

class EntryReader {
  public:
    // Opens `entry` over `source` (which the reader then owns): reads and
    // checks the local header.  Returns null with *status set when the
    // local header is not where the directory says (bad_local) or the source
    // cannot be read (io_error).
    // Entries of up to `whole_limit` bytes are verified whole before their
    // first byte is delivered (see above).
    static std::unique_ptr<EntryReader> open(std::unique_ptr<zip::ByteSource> source,
                                             EntryPtr entry, zip::ReadStatus* status,
                                             uint64_t whole_limit = kWholeEntryLimit);
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Reads up to n bytes.  Returns the count delivered (0 at the end of the
    // entry), or -1 with *error set: EPERM when deflated data ends early,
    // EIO for damaged data, a CRC mismatch or a failed read of the source.
    ptrdiff_t read(uint8_t* buffer, size_t n, int* error);

    // For a caller that is done with the entry: when bytes were delivered
    // that have not been verified yet (a streamed entry left before its
    // end, or read only after a seek), reads the whole rest and checks the
    // CRC-32.  Returns 0 when everything delivered is verified (or nothing
    // was delivered, or a read has already reported a failure), else the
    // error code as read() gives it.
    int verify_rest();

    // Why the reader failed, in words: "its data ends early", "its data
    // does not match its CRC-32", ...; empty while it has not failed.
    const char* failure_reason() const { return reason_; }

    // Moves to `offset` from SEEK_SET, SEEK_CUR or SEEK_END.  Returns the
    // new position, or -1 with *error set (EINVAL for a target outside the
    // entry or above the largest int64_t, or the error of the reads that
    // skip forward in deflated data).
    int64_t seek(int64_t offset, int whence, int* error);

    uint64_t position() const { return position_; }
    uint64_t size() const { return size_; }
    const EntryPtr& entry() const { return entry_; }

  private:
    EntryReader(std::unique_ptr<zip::ByteSource> source, EntryPtr entry);
    bool start_inflater();
    // Reads the whole entry into held_ and verifies it; false with *error
    // set (and the reader failed) when it is damaged.
    bool load_whole(int* error);
    ptrdiff_t read_held(uint8_t* buffer, size_t n);
    // Reads from the archive at position_, keeping the CRC-32.
    ptrdiff_t read_stream(uint8_t* buffer, size_t n, int* error);
    ptrdiff_t read_stored(uint8_t* buffer, size_t n, int* error);
    ptrdiff_t read_deflated(uint8_t* buffer, size_t n, int* error);
    // The fill function of the inflating reader: the next compressed bytes.
    ptrdiff_t fill(uint8_t* buffer, size_t n);
    ptrdiff_t fail(int code, const char* reason, int* error);

    std::unique_ptr<zip::ByteSource> source_;
    EntryPtr entry_;
    uint64_t data_start_ = 0;
    uint64_t size_ = 0;      // uncompressed bytes of the entry
    uint64_t data_size_ = 0; // compressed bytes of the entry
    uint64_t position_ = 0;
    uint64_t compressed_read_ = 0; // compressed bytes taken from the source
    bool failed_ = false;
    int failure_ = 0;
    const char* reason_ = "";
    bool whole_ = false; // read whole and verified before delivery
    bool held_loaded_ = false;
    std::string held_;       // the verified entry, once loaded
    bool delivered_ = false; // bytes have been handed to the caller
    bool verified_ = false;  // every byte of the entry has been verified
    std::unique_ptr<deflate::InflatingReader> inflater_; // for a deflated entry
    // CRC of bytes 0..crc_position_-1; valid while crc_position_ == position_.
    uint32_t crc_ = 0;
    uint64_t crc_position_ = 0;
};

inline constexpr size_t kInputBufferSize = 8192;

} // namespace quarrion::archivefs
