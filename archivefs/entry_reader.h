// entry_reader.h -- reading and seeking one archive entry (internal to
// archivefs; no Tcl).
//
// A reader is positioned in the entry's uncompressed data.  Stored entries
// are read straight from the source; deflated ones are inflated by deflate's
// InflatingReader through an 8192-byte input buffer.  The sizes that bound
// reading come from the local header (from the central directory when the
// local header defers them to a data descriptor).
//
// Integrity: while an entry is read from its first byte onwards, the CRC-32
// of the bytes delivered is kept; the read that reaches the end compares it
// with the central directory's and fails with EIO on a mismatch, so damaged
// data is never delivered as if it were whole.  Once a read has failed the
// reader stays failed.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "deflate.h"
#include "mount_table.h"
#include "zipformat.h"

namespace quarrion::archivefs {

class EntryReader {
  public:
    // Opens `entry` over `source` (which the reader then owns): reads and
    // checks the local header.  Returns null with *status set when the
    // local header is not where the directory says (bad_local) or the source
    // cannot be read (io_error).
    static std::unique_ptr<EntryReader> open(std::unique_ptr<zip::ByteSource> source,
                                             EntryPtr entry, zip::ReadStatus* status);
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Reads up to n bytes.  Returns the count delivered (0 at the end of the
    // entry), or -1 with *error set: EPERM when deflated data ends early,
    // EIO for damaged data, a CRC mismatch or a failed read of the source.
    ptrdiff_t read(uint8_t* buffer, size_t n, int* error);

    // Moves to `offset` from SEEK_SET, SEEK_CUR or SEEK_END.  Returns the
    // new position, or -1 with *error set (EINVAL for a target outside the
    // entry, or the error of the reads that skip forward in deflated data).
    int64_t seek(int64_t offset, int whence, int* error);

    uint64_t position() const { return position_; }
    uint64_t size() const { return size_; }
    const EntryPtr& entry() const { return entry_; }

  private:
    EntryReader(std::unique_ptr<zip::ByteSource> source, EntryPtr entry);
    bool start_inflater();
    ptrdiff_t read_stored(uint8_t* buffer, size_t n, int* error);
    ptrdiff_t read_deflated(uint8_t* buffer, size_t n, int* error);
    // The fill function of the inflating reader: the next compressed bytes.
    ptrdiff_t fill(uint8_t* buffer, size_t n);
    ptrdiff_t fail(int code, int* error);

    std::unique_ptr<zip::ByteSource> source_;
    EntryPtr entry_;
    uint64_t data_start_ = 0;
    uint64_t size_ = 0;      // uncompressed bytes of the entry
    uint64_t data_size_ = 0; // compressed bytes of the entry
    uint64_t position_ = 0;
    uint64_t compressed_read_ = 0; // compressed bytes taken from the source
    bool failed_ = false;
    int failure_ = 0;
    std::unique_ptr<deflate::InflatingReader> inflater_; // for a deflated entry
    // CRC of bytes 0..crc_position_-1; valid while crc_position_ == position_.
    uint32_t crc_ = 0;
    uint64_t crc_position_ = 0;
};

inline constexpr size_t kInputBufferSize = 8192;

} // namespace quarrion::archivefs
