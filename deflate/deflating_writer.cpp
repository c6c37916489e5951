// deflating_writer.cpp -- deflating a stream pushed in pieces into a sink
// (see deflate.h).

#include <new>

#include "deflate.h"

namespace quarrion::deflate {

// The buffer is allocated before the deflater is initialised, so a failed allocation returns
// Z_MEM_ERROR without starting a stream.
int DeflatingWriter::start(int level, int window_bits, size_t output_size) {
    output_.reset(new (std::nothrow) uint8_t[output_size]);
    if (!output_) {
        return Z_MEM_ERROR;
    }
    output_size_ = output_size;
    int code = deflater_.init(level, window_bits);
    z_stream& s = deflater_.stream();
    s.next_out = output_.get();
    s.avail_out = static_cast<uInt>(output_size_);
    return code;
}

bool DeflatingWriter::drain(const Sink& sink) {
    z_stream& s = deflater_.stream();
    // The bytes written so far run from the buffer's start to next_out; an empty buffer skips the
    // sink.
    size_t n = output_size_ - s.avail_out;
    if (n > 0 && !sink(output_.get(), n)) {
        return false;
    }
    s.next_out = output_.get();
    s.avail_out = static_cast<uInt>(output_size_);
    return true;
}

int DeflatingWriter::write(const void* data, size_t n, const Sink& sink) {
    z_stream& s = deflater_.stream();
    s.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    s.avail_in = static_cast<uInt>(n);
    // deflate() takes all the input unless the output buffer fills first.
    do {
        int code = deflater_.run(Z_NO_FLUSH);
        // Z_BUF_ERROR only means deflate() could make no progress, as when n is 0, so it is not
        // treated as a failure.
        if (code != Z_OK && code != Z_BUF_ERROR) {
            return code;
        }
        // Output stays buffered until the buffer is full, so a later write or finish sends any
        // partial buffer.
        if (s.avail_out == 0 && !drain(sink)) {
            return Z_ERRNO;
        }
    } while (s.avail_in > 0);
    return Z_OK;
}

int DeflatingWriter::finish(const Sink& sink) {
    int code;
    do {
        // With Z_FINISH, Z_OK means the buffer filled with more to come. For example, 10000
        // pending bytes through a 4096-byte buffer give Z_OK, Z_OK, then Z_STREAM_END with 1808
        // bytes, and each run's output is drained.
        code = deflater_.run(Z_FINISH);
        if (!drain(sink)) {
            return Z_ERRNO;
        }
    } while (code == Z_OK);
    return code;
}

} // namespace quarrion::deflate
