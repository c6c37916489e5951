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

Deflater::~Deflater() {
    if (active_) {
        deflateEnd(&stream_);
    }
}

int Deflater::init(int level, int window_bits) {
    if (active_) {
        deflateEnd(&stream_);
        active_ = false;
    }
    stream_ = z_stream{};
    int code = deflateInit2(&stream_, level, kMethod, window_bits, kMemoryLevel, kStrategy);
    active_ = code == Z_OK;
    return code;
}

Inflater::~Inflater() {
    if (active_) {
        inflateEnd(&stream_);
    }
}

int Inflater::init(int window_bits) {
    if (active_) {
        inflateEnd(&stream_);
        active_ = false;
    }
    stream_ = z_stream{};
    int code = inflateInit2(&stream_, window_bits);
    active_ = code == Z_OK;
    return code;
}

size_t compress_bound(size_t size, int window_bits) {
    // deflateBound() for these parameters, plus the room the older bound of
    // size + size/1000 + 12 asked for, whichever is larger.
    size_t tight =
        size + (size >> 12) + (size >> 14) + (size >> 25) + 7 + (window_bits > 0 ? 6 : 0);
    return std::max(tight, size + size / 1000 + 12);
}

Result compress_into(std::string_view in, int level, int window_bits, uint8_t* out,
                     size_t capacity) {
    Result result;
    if (in.size() > UINT_MAX || capacity > UINT_MAX) {
        result.code = Z_BUF_ERROR;
        return result;
    }
    Deflater deflater;
    result.code = deflater.init(level, window_bits);
    if (result.code != Z_OK) {
        return result;
    }
    z_stream& s = deflater.stream();
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out;
    s.avail_out = static_cast<uInt>(capacity);
    int code = deflater.run(Z_FINISH);
    result.produced = capacity - s.avail_out;
    // "No error" without finishing means the output did not fit.
    result.code = code == Z_OK ? Z_BUF_ERROR : code;
    return result;
}

Result decompress_into(std::string_view in, int window_bits, uint8_t* out, size_t capacity) {
    Result result;
    if (in.size() > UINT_MAX || capacity > UINT_MAX) {
        result.code = Z_BUF_ERROR;
        return result;
    }
    Inflater inflater;
    result.code = inflater.init(window_bits);
    if (result.code != Z_OK) {
        return result;
    }
    z_stream& s = inflater.stream();
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out;
    s.avail_out = static_cast<uInt>(capacity);
    int code = inflater.run(Z_FINISH);
    result.produced = capacity - s.avail_out;
    if (code == Z_OK || code == Z_BUF_ERROR) {
        // Not finished: either the output is full, or the input ran out
        // with room still left for output.
        result.code = Z_BUF_ERROR;
        result.input_ended = s.avail_out > 0 && s.avail_in == 0;
    } else {
        result.code = code;
    }
    return result;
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
