// entry_reader.cpp -- reading and seeking one archive entry.

#include "entry_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace quarrion::archivefs {

EntryReader::EntryReader(std::unique_ptr<zip::ByteSource> source, EntryPtr entry)
    : source_(std::move(source)), entry_(std::move(entry)) {}

// The local header is checked against the central directory's CRC-32 and sizes. On failure
// `status` says why, nullptr is returned, and `source` is destroyed with it.
std::unique_ptr<EntryReader> EntryReader::open(std::unique_ptr<zip::ByteSource> source,
                                               EntryPtr entry, zip::ReadStatus* status,
                                               uint64_t whole_limit) {
    zip::EntryData data;
    *status = zip::read_entry_data(*source, entry->local_header_offset,
                                   {entry->crc32, entry->compressed_size, entry->size}, data);
    if (*status != zip::ReadStatus::ok) {
        return nullptr;
    }
    std::unique_ptr<EntryReader> reader(new EntryReader(std::move(source), std::move(entry)));
    reader->data_start_ = data.start;
    reader->size_ = data.sizes.uncompressed_size;
    reader->data_size_ = data.sizes.compressed_size;
    // An entry of at most `whole_limit` bytes is inflated once into memory at its first read.
    // Seeks on it then only move a position.
    reader->whole_ = reader->size_ <= whole_limit;
    if (data.header.method != zip::kMethodStored) {
        reader->inflater_ = std::make_unique<deflate::InflatingReader>(kInputBufferSize);
        // The inflater is started now, so an inflater that cannot start is reported by open() as
        // io_error rather than at the first read.
        if (!reader->start_inflater()) {
            *status = zip::ReadStatus::io_error;
            return nullptr;
        }
    }
    return reader;
}

// This restarts decoding from the entry's first byte. It is used by open(), load_whole() and a
// backward seek.
bool EntryReader::start_inflater() {
    if (inflater_->start() != Z_OK) {
        return false;
    }
    compressed_read_ = 0;
    position_ = 0;
    crc_ = 0;
    crc_position_ = 0;
    return true;
}

// A failure is sticky: every later read() returns the same errno, and a deflated entry's seek()
// does too.
ptrdiff_t EntryReader::fail(int code, const char* reason, int* error) {
    failed_ = true;
    failure_ = code;
    reason_ = reason;
    *error = code;
    return -1;
}

ptrdiff_t EntryReader::read(uint8_t* buffer, size_t n, int* error) {
    if (failed_) {
        *error = failure_;
        return -1;
    }
    // seek() never sets a position past size_, so this cannot wrap. At the end `n` becomes 0 and
    // read() returns 0, which is end of file.
    uint64_t remaining = size_ - position_;
    if (n > remaining) {
        n = static_cast<size_t>(remaining);
    }
    if (n == 0) {
        return 0;
    }
    ptrdiff_t got;
    if (whole_) {
        if (!held_loaded_ && !load_whole(error)) {
            return -1;
        }
        got = read_held(buffer, n);
    } else {
        got = read_stream(buffer, n, error);
    }
    if (got > 0) {
        // delivered_ tells verify_rest() that the caller has seen some data, so the remainder must
        // still be checked.
        delivered_ = true;
    }
    return got;
}

bool EntryReader::load_whole(int* error) {
    // Read from the start, whatever position a seek has set, and grow the
    // buffer with the data actually produced: a claimed size is no reason
    // to allocate.
    const uint64_t wanted = position_;
    // A seek may have moved the position before the first read. The position is saved, the entry
    // is read from byte 0, and the position is restored afterwards; for example, a seek to 1000
    // followed by a read loads everything and then reads from 1000.
    if (inflater_ && !start_inflater()) {
        fail(EIO, "its data cannot be inflated", error);
        return false;
    }
    position_ = 0;
    crc_ = 0;
    crc_position_ = 0;
    // An entry of 150000 bytes is read in pieces of 65536, 65536 and 18928.
    constexpr size_t kPiece = 64 * 1024;
    std::string held;
    while (position_ < size_) {
        size_t have = held.size();
        size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, size_ - position_));
        held.resize(have + piece);
        // read_stream keeps the running CRC-32 and checks it at the end, so a mismatch fails here
        // before any held byte reaches the caller.
        ptrdiff_t got = read_stream(reinterpret_cast<uint8_t*>(held.data() + have), piece, error);
        if (got <= 0) {
            // A return of 0 before size_ is reached means the data is short. A negative return
            // already went through fail().
            if (got == 0) {
                fail(EPERM, "its data ends early", error);
            }
            return false;
        }
        held.resize(have + static_cast<size_t>(got));
    }
    held_ = std::move(held);
    held_loaded_ = true;
    verified_ = true;
    position_ = wanted;
    return true;
}

ptrdiff_t EntryReader::read_held(uint8_t* buffer, size_t n) {
    if (inflater_) {
        // Deflated entries note the read time here, as read_deflated() does on each call; stored
        // entries do not.
        entry_->note_read(static_cast<int64_t>(std::time(nullptr)));
    }
    // `n` was already clamped to size_ - position_, and held_ holds size_ bytes, so the copy stays
    // in range.
    std::memcpy(buffer, held_.data() + position_, n);
    position_ += n;
    return static_cast<ptrdiff_t>(n);
}

ptrdiff_t EntryReader::read_stream(uint8_t* buffer, size_t n, int* error) {
    // The CRC-32 runs only while it covers every byte up to the position. For example, a stored
    // entry seeked to 500 has crc_position_ 0, so a later read there adds nothing to it.
    const bool tracking = crc_position_ == position_;
    ptrdiff_t got = inflater_ ? read_deflated(buffer, n, error) : read_stored(buffer, n, error);
    if (got <= 0) {
        return got;
    }
    if (tracking) {
        crc_ = deflate::crc32_of(buffer, static_cast<size_t>(got), crc_);
        crc_position_ += static_cast<uint64_t>(got);
    }
    position_ += static_cast<uint64_t>(got);
    // The CRC-32 is compared only when both the position and the CRC coverage reach the end, that
    // is, when every byte passed through crc_.
    if (position_ == size_ && crc_position_ == size_) {
        if (crc_ != entry_->crc32) {
            return fail(EIO, "its data does not match its CRC-32", error);
        }
        verified_ = true;
    }
    return got;
}

// This returns 0 when no data was delivered, the entry is already verified, or it has already
// failed. Otherwise it reads the rest of the entry to check its CRC-32 and returns the errno of
// any failure.
int EntryReader::verify_rest() {
    if (!delivered_ || verified_ || failed_) {
        return 0;
    }
    int error = 0;
    // A stored entry read after a seek has no running CRC-32: start again.
    if (crc_position_ != position_ && seek(0, SEEK_SET, &error) < 0) {
        return error;
    }
    uint8_t scratch[16384];
    while (position_ < size_) {
        uint64_t left = size_ - position_;
        size_t n = left < sizeof scratch ? static_cast<size_t>(left) : sizeof scratch;
        ptrdiff_t got = read_stream(scratch, n, &error);
        if (got < 0) {
            return error;
        }
        if (got == 0) {
            fail(EPERM, "its data ends early", &error);
            return error;
        }
    }
    return 0;
}

ptrdiff_t EntryReader::read_stored(uint8_t* buffer, size_t n, int* error) {
    // The claimed compressed size bounds a stored entry's reads, even when the claimed size is
    // larger.
    if (position_ + n > data_size_) {
        return fail(EIO, "its data runs past its compressed size", error);
    }
    if (!source_->read_at(data_start_ + position_, buffer, n)) {
        return fail(EIO, "the archive cannot be read", error);
    }
    return static_cast<ptrdiff_t>(n);
}

// This feeds compressed input to the inflater, never past data_size_. It returns 0 once every
// compressed byte has been consumed and -1 when the source cannot be read.
ptrdiff_t EntryReader::fill(uint8_t* buffer, size_t n) {
    uint64_t left = data_size_ - compressed_read_;
    size_t want = left < n ? static_cast<size_t>(left) : n;
    if (want == 0) {
        return 0;
    }
    if (!source_->read_at(data_start_ + compressed_read_, buffer, want)) {
        return -1;
    }
    compressed_read_ += want;
    return static_cast<ptrdiff_t>(want);
}

ptrdiff_t EntryReader::read_deflated(uint8_t* buffer, size_t n, int* error) {
    using Status = deflate::InflatingReader::Status;
    entry_->note_read(static_cast<int64_t>(std::time(nullptr)));
    deflate::InflatingReader::Step step =
        inflater_->read(buffer, n, [this](uint8_t* in, size_t size) { return fill(in, size); });
    switch (step.status) {
    case Status::filled:
        return static_cast<ptrdiff_t>(n);
    case Status::ended:
        // A stream that ends before the entry does is short data.
        return step.produced == n ? static_cast<ptrdiff_t>(n)
                                  : fail(EPERM, "its data ends early", error);
    case Status::truncated:
        return fail(EPERM, "its data ends early", error);
    case Status::unreadable:
        return fail(EIO, "the archive cannot be read", error);
    case Status::corrupt:
        break;
    }
    // Z_BUF_ERROR means the inflater ran out of input, so it is reported as short data rather than
    // damage.
    return step.code == Z_BUF_ERROR ? fail(EPERM, "its data ends early", error)
                                    : fail(EIO, "its deflate data is damaged", error);
}

int64_t EntryReader::seek(int64_t offset, int whence, int* error) {
    // In unsigned arithmetic: a ZIP64 entry may claim a size that no signed
    // offset holds.  The base lies within the entry, so the target does
    // when the offset moves no further back than the base and no further on
    // than the end; a target above the largest offset cannot be returned.
    const uint64_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
    // Writing -(offset+1)+1 avoids negating INT64_MIN, which would overflow; INT64_MIN gives 2^63.
    // Any whence other than SEEK_CUR or SEEK_END is treated as SEEK_SET.
    const uint64_t distance =
        offset < 0 ? static_cast<uint64_t>(-(offset + 1)) + 1 : static_cast<uint64_t>(offset);
    // A move past either end is rejected. For example, with size 100, SEEK_END with offset -10
    // gives 90, while SEEK_END with offset 1 fails with EINVAL.
    if (offset < 0 ? distance > base : distance > size_ - base) {
        *error = EINVAL;
        return -1;
    }
    const uint64_t goal = offset < 0 ? base - distance : base + distance;
    if (goal > static_cast<uint64_t>(INT64_MAX)) {
        *error = EINVAL;
        return -1;
    }
    const int64_t target = static_cast<int64_t>(goal);
    if (whole_) {
        // Positions only; the first read loads and verifies the entry.
        position_ = goal;
        return target;
    }
    if (!inflater_) {
        // A stored entry is read at data_start_ plus the position, so moving is enough. Returning
        // to 0 restarts the CRC-32 so that a full read is verified again.
        if (goal == 0) {
            crc_ = 0;
            crc_position_ = 0;
        }
        position_ = goal;
        return target;
    }
    if (failed_) {
        *error = failure_;
        return -1;
    }
    // Going backwards restarts inflation from byte 0; going forwards continues from the current
    // position. Either way, the cost is the bytes inflated up to `goal`.
    if (goal < position_) {
        if (!start_inflater()) {
            *error = EIO;
            return -1;
        }
    }
    // Skip forward by inflating and discarding; the CRC keeps running, so a
    // later read to the end is still verified.
    uint8_t scratch[4096];
    while (position_ < goal) {
        uint64_t step = goal - position_;
        size_t n = step < sizeof scratch ? static_cast<size_t>(step) : sizeof scratch;
        ptrdiff_t got = read_stream(scratch, n, error);
        if (got <= 0) {
            if (got == 0) {
                fail(EPERM, "its data ends early", error);
            }
            return -1;
        }
    }
    return target;
}

} // namespace quarrion::archivefs
