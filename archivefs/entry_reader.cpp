// entry_reader.cpp -- reading and seeking one archive entry.

#include "entry_reader.h"

#include <cerrno>
#include <ctime>

namespace quarrion::archivefs {

EntryReader::EntryReader(std::unique_ptr<zip::ByteSource> source, EntryPtr entry)
    : source_(std::move(source)), entry_(std::move(entry)) {}

std::unique_ptr<EntryReader> EntryReader::open(std::unique_ptr<zip::ByteSource> source,
                                               EntryPtr entry, zip::ReadStatus* status) {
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
    if (data.header.method != zip::kMethodStored) {
        reader->inflater_ = std::make_unique<deflate::InflatingReader>(kInputBufferSize);
        if (!reader->start_inflater()) {
            *status = zip::ReadStatus::io_error;
            return nullptr;
        }
    }
    return reader;
}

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

ptrdiff_t EntryReader::fail(int code, int* error) {
    failed_ = true;
    failure_ = code;
    *error = code;
    return -1;
}

ptrdiff_t EntryReader::read(uint8_t* buffer, size_t n, int* error) {
    if (failed_) {
        *error = failure_;
        return -1;
    }
    uint64_t remaining = size_ - position_;
    if (n > remaining) {
        n = static_cast<size_t>(remaining);
    }
    if (n == 0) {
        return 0;
    }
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
    if (position_ == size_ && crc_position_ == size_ && crc_ != entry_->crc32) {
        return fail(EIO, error);
    }
    return got;
}

ptrdiff_t EntryReader::read_stored(uint8_t* buffer, size_t n, int* error) {
    if (position_ + n > data_size_) {
        return fail(EIO, error);
    }
    if (!source_->read_at(data_start_ + position_, buffer, n)) {
        return fail(EIO, error);
    }
    return static_cast<ptrdiff_t>(n);
}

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
    entry_->read_time = static_cast<int64_t>(std::time(nullptr));
    deflate::InflatingReader::Step step =
        inflater_->read(buffer, n, [this](uint8_t* in, size_t size) { return fill(in, size); });
    switch (step.status) {
    case Status::filled:
        return static_cast<ptrdiff_t>(n);
    case Status::ended:
        // A stream that ends before the entry does is short data.
        return step.produced == n ? static_cast<ptrdiff_t>(n) : fail(EPERM, error);
    case Status::truncated:
        return fail(EPERM, error); // the data ended before the entry did
    case Status::unreadable:
        return fail(EIO, error);
    case Status::corrupt:
        break;
    }
    return fail(step.code == Z_BUF_ERROR ? EPERM : EIO, error);
}

int64_t EntryReader::seek(int64_t offset, int whence, int* error) {
    int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(position_)
                   : whence == SEEK_END ? static_cast<int64_t>(size_)
                                        : 0;
    int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > size_) {
        *error = EINVAL;
        return -1;
    }
    uint64_t goal = static_cast<uint64_t>(target);
    if (!inflater_) {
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
        if (read(scratch, n, error) <= 0) {
            return -1;
        }
    }
    return target;
}

} // namespace quarrion::archivefs
