// inflating_reader.cpp -- inflating a raw stream whose input is pulled in
// pieces (see deflate.h).

#include "deflate.h"

namespace quarrion::deflate {

InflatingReader::InflatingReader(size_t input_size)
    : input_(std::make_unique<uint8_t[]>(input_size)), input_size_(input_size) {}

int InflatingReader::start() {
    ended_ = false;
    input_ended_ = false;
    return inflater_.init(kRawWindowBits);
}

InflatingReader::Step InflatingReader::read(uint8_t* out, size_t n, const Fill& fill) {
    if (ended_) {
        return {Status::ended, 0, Z_STREAM_END};
    }
    z_stream& s = inflater_.stream();
    s.next_out = out;
    s.avail_out = static_cast<uInt>(n);
    while (s.avail_out > 0) {
        if (s.avail_in == 0 && !input_ended_) {
            ptrdiff_t got = fill(input_.get(), input_size_);
            if (got < 0) {
                return {Status::unreadable, n - s.avail_out, Z_OK};
            }
            input_ended_ = got == 0;
            s.next_in = input_.get();
            s.avail_in = static_cast<uInt>(got);
        }
        // With the input all read, inflate() may still hold output that an
        // earlier, full output buffer left behind: only a run that makes no
        // progress shows that the stream was cut short.
        uInt room = s.avail_out;
        int code = inflater_.run(Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            ended_ = true;
            return {Status::ended, n - s.avail_out, code};
        }
        if (input_ended_ && s.avail_in == 0 &&
            (code == Z_BUF_ERROR || (code == Z_OK && s.avail_out == room))) {
            return {Status::truncated, n - s.avail_out, Z_OK};
        }
        if (code != Z_OK) {
            return {Status::corrupt, n - s.avail_out, code};
        }
    }
    return {Status::filled, n, Z_OK};
}

} // namespace quarrion::deflate
