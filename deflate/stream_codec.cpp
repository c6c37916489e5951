// stream_codec.cpp -- zlib stream owners and the one-shot helpers.

#include <algorithm>
#include <climits>

#include "deflate.h"

namespace quarrion::deflate {

uint32_t crc32_of(const void* data, size_t size, uint32_t crc) {
    const auto* p = static_cast<const Bytef*>(data);
    // crc32() takes a 32-bit length: feed large buffers in pieces.
    while (size > 0) {
        uInt n = static_cast<uInt>(std::min<size_t>(size, UINT_MAX / 2));
        crc = static_cast<uint32_t>(::crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

size_t compress_bound(size_t size, int window_bits) {
    // deflateBound() for these parameters, plus the room the older bound of
    // size + size/1000 + 12 asked for, whichever is larger.
    size_t tight =
        size + (size >> 12) + (size >> 14) + (size >> 25) + 7 + (window_bits > 0 ? 6 : 0);
    return std::max(tight, size + size / 1000 + 12);
}

namespace {

// Runs a stream once with Z_FINISH over all of `in` into out[0..capacity):
// `init` starts the codec's stream and gives zlib's code, `finish` turns the
// run's code into the result's, given the stream as the run left it.  Sizes
// beyond zlib's 32-bit counts are Z_BUF_ERROR; a failed start gives its code.
template <typename Codec, typename Init, typename Finish>
Result run_once(Codec& codec, Init init, Finish finish, std::string_view in, uint8_t* out,
                size_t capacity) {
    Result result;
    if (in.size() > UINT_MAX || capacity > UINT_MAX) {
        result.code = Z_BUF_ERROR;
        return result;
    }
    result.code = init();
    if (result.code != Z_OK) {
        return result;
    }
    z_stream& s = codec.stream();
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out;
    s.avail_out = static_cast<uInt>(capacity);
    int code = codec.run(Z_FINISH);
    result.produced = capacity - s.avail_out;
    finish(code, s, result);
    return result;
}

} // namespace

Result compress_into(std::string_view in, int level, int window_bits, uint8_t* out,
                     size_t capacity) {
    Deflater deflater;
    return run_once(
        deflater, [&] { return deflater.init(level, window_bits); },
        [](int code, const z_stream&, Result& result) {
            // "No error" without finishing means the output did not fit.
            result.code = code == Z_OK ? Z_BUF_ERROR : code;
        },
        in, out, capacity);
}

Result decompress_into(std::string_view in, int window_bits, uint8_t* out, size_t capacity) {
    Inflater inflater;
    return run_once(
        inflater, [&] { return inflater.init(window_bits); },
        [](int code, const z_stream& s, Result& result) {
            if (code == Z_OK || code == Z_BUF_ERROR) {
                // Not finished: either the output is full, or the input ran
                // out with room still left for output.
                result.code = Z_BUF_ERROR;
                result.input_ended = s.avail_out > 0 && s.avail_in == 0;
            } else {
                result.code = code;
            }
        },
        in, out, capacity);
}

int deflate_raw(std::string_view in, int level, std::string& out) {
    out.resize(compress_bound(in.size(), kRawWindowBits));
    Result r = compress_into(in, level, kRawWindowBits, reinterpret_cast<uint8_t*>(out.data()),
                             out.size());
    out.resize(r.code == Z_STREAM_END ? r.produced : 0);
    return r.code;
}

int inflate_raw(std::string_view in, std::string& out, size_t size_hint) {
    size_t capacity = std::max<size_t>(size_hint, 1);
    for (;;) {
        out.resize(capacity);
        Result r =
            decompress_into(in, kRawWindowBits, reinterpret_cast<uint8_t*>(out.data()), out.size());
        if (r.code == Z_STREAM_END) {
            out.resize(r.produced);
            return r.code;
        }
        if (r.code != Z_BUF_ERROR || r.input_ended || capacity >= UINT_MAX / 2) {
            out.clear();
            return r.code == Z_BUF_ERROR ? Z_DATA_ERROR : r.code;
        }
        capacity *= 2;
    }
}

const char* describe(int code) {
    return zError(code);
}

} // namespace quarrion::deflate
