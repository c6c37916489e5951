// entry_reader.cpp -- reading and seeking one archive entry.

#include "entry_reader.h"

#include <cerrno>
#include <ctime>

namespace quarrion::archivefs {

EntryReader::EntryReader(std::unique_ptr<zip::ByteSource> source, EntryPtr entry)
    : source_(std::move(source)), entry_(std::move(entry)) {}

EntryReader::~EntryReader() {
    if (inflater_live_) {
        inflateEnd(&stream_);
    }
}

std::unique_ptr<EntryReader> EntryReader::open(std::unique_ptr<zip::ByteSource> source,
                                               EntryPtr entry, zip::ReadStatus* status) {
    zip::LocalHeader header;
    uint64_t data_start = 0;
    *status = zip::read_local_header(*source, entry->local_header_offset, header, data_start);
    if (*status != zip::ReadStatus::ok) {
        return nullptr;
    }
    std::unique_ptr<EntryReader> reader(new EntryReader(std::move(source), std::move(entry)));
    reader->data_start_ = data_start;
    if (header.flags & zip::kFlagDataDescriptor) {
        // Sizes follow the data; the central directory has the real ones.
        reader->size_ = reader->entry_->size;
        reader->data_size_ = reader->entry_->compressed_size;
    } else {
        reader->size_ = header.uncompressed_size;
        reader->data_size_ = header.compressed_size;
    }
    reader->deflated_ = header.method != zip::kMethodStored;
    if (reader->deflated_) {
        reader->input_ = std::make_unique<uint8_t[]>(kInputBufferSize);
        if (!reader->start_inflater()) {
            *status = zip::ReadStatus::io_error;
            return nullptr;
        }
    }
    return reader;
}

bool EntryReader::start_inflater() {
    if (inflater_live_) {
        inflateEnd(&stream_);
        inflater_live_ = false;
    }
    stream_ = z_stream{};
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
        return false;
    }
    inflater_live_ = true;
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
    ptrdiff_t got = deflated_ ? read_deflated(buffer, n, error) : read_stored(buffer, n, error);
    if (got <= 0) {
        return got;
    }
    if (tracking) {
        crc_ = static_cast<uint32_t>(crc32(crc_, buffer, static_cast<uInt>(got)));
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

ptrdiff_t EntryReader::read_deflated(uint8_t* buffer, size_t n, int* error) {
    entry_->read_time = static_cast<int64_t>(std::time(nullptr));
    stream_.next_out = buffer;
    stream_.avail_out = static_cast<uInt>(n);
    while (stream_.avail_out > 0) {
        if (stream_.avail_in == 0) {
            uint64_t left = data_size_ - compressed_read_;
            size_t want = left < kInputBufferSize ? static_cast<size_t>(left) : kInputBufferSize;
            if (want == 0) {
                return fail(EPERM, error); // the data ended before the entry did
            }
            if (!source_->read_at(data_start_ + compressed_read_, input_.get(), want)) {
                return fail(EIO, error);
            }
            compressed_read_ += want;
            stream_.next_in = input_.get();
            stream_.avail_in = static_cast<uInt>(want);
        }
        int status = inflate(&stream_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            if (stream_.avail_out > 0) {
                return fail(EPERM, error);
            }
            break;
        }
        if (status != Z_OK) {
            return fail(status == Z_BUF_ERROR ? EPERM : EIO, error);
        }
    }
    return static_cast<ptrdiff_t>(n);
}

int64_t EntryReader::seek(int64_t offset, int whence, int* error) {
    int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(position_)
                 : whence == SEEK_END ? static_cast<int64_t>(size_)
                                      : 0;
    int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > size_) {
        *error = EINVAL;
        return -1;
    }
    uint64_t goal = static_cast<uint64_t>(target);
    if (!deflated_) {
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
