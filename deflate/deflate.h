// deflate.h -- raw and zlib-format deflate/inflate over zlib: stream owners,
// a reader and a writer that stream through buffers, one-shot helpers, and
// the parallel batch compressor.
//
// Every compressor this system creates uses method 8 (deflate), memory level
// 9 and the default strategy; raw streams (ZIP entry data) use window bits
// -15, zlib-format streams 15.  Nothing here depends on Tcl.
//
// The batch compressor turns an ordered list of inputs (files or bytes held in
// memory) into one raw deflate stream per input, using worker threads.  Each
// input is cut into fixed-size blocks; every block is compressed on its own,
// primed with the previous 32 KiB of the same input as dictionary and ended
// with a sync flush (the last one with the finish flag), so the blocks joined
// in order form one valid stream.  The bytes produced depend only on the
// inputs, the levels and the block size, never on the thread count or timing.

#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrion::deflate {

inline constexpr int kMethod = Z_DEFLATED;
inline constexpr int kMemoryLevel = 9;
inline constexpr int kStrategy = Z_DEFAULT_STRATEGY;
inline constexpr int kRawWindowBits = -15;
inline constexpr int kZlibWindowBits = 15;
inline constexpr size_t kBlockSize = 128 * 1024;
inline constexpr size_t kDictionarySize = 32 * 1024;

// CRC-32 continued from `crc` over the bytes (0 starts a new sum).
uint32_t crc32_of(const void* data, size_t size, uint32_t crc = 0);

// ---------------------------------------------------------------------------
// Streams.  Small owners of a zlib stream: the destructor ends it.  `init`
// returns zlib's code (Z_OK, or Z_STREAM_ERROR for a bad level, Z_MEM_ERROR);
// the stream is usable only after Z_OK.  `stream()` gives the z_stream for
// next_in/avail_in/next_out/avail_out and the running checksum in `adler`.

// What both owners share: the stream, ended by `End` (deflateEnd or
// inflateEnd) when it is active.
template <int (*End)(z_streamp)>
class StreamOwner {
  public:
    StreamOwner() = default;
    StreamOwner(const StreamOwner&) = delete;
    StreamOwner& operator=(const StreamOwner&) = delete;
    ~StreamOwner() { end(); }
    z_stream& stream() { return stream_; }

  protected:
    // Ends an active stream and clears it for the next initialisation.
    void reset() {
        end();
        stream_ = z_stream{};
    }
    // Notes the initialisation's code; returns it.
    int started(int code) {
        active_ = code == Z_OK;
        return code;
    }
    z_stream stream_{};

  private:
    void end() {
        if (active_) {
            End(&stream_);
            active_ = false;
        }
    }
    bool active_ = false;
};

class Deflater : public StreamOwner<deflateEnd> {
  public:
    int init(int level, int window_bits) {
        reset();
        return started(
            deflateInit2(&stream_, level, kMethod, window_bits, kMemoryLevel, kStrategy));
    }
    // Calls deflate() with the flush value; returns its code.
    int run(int flush) { return ::deflate(&stream_, flush); }
};

class Inflater : public StreamOwner<inflateEnd> {
  public:
    int init(int window_bits) {
        reset();
        return started(inflateInit2(&stream_, window_bits));
    }
    int run(int flush) { return ::inflate(&stream_, flush); }
};

// ---------------------------------------------------------------------------
// Streams through buffers.  The reader pulls compressed input as its output
// asks for it; the writer pushes its output to a sink as its input comes.
// Exceptions thrown by a fill function or a sink pass through unchanged.

// Inflates a raw deflate stream whose compressed bytes are pulled in pieces
// of at most `input_size` bytes.
class InflatingReader {
  public:
    // Fills `buffer` with up to `n` compressed bytes.  Returns the count, 0
    // when the compressed data has ended, or -1 when it cannot be read.
    using Fill = std::function<ptrdiff_t(uint8_t* buffer, size_t n)>;

    enum class Status {
        filled,     // the output holds every byte asked for
        ended,      // the stream has ended; `produced` may fall short
        truncated,  // the compressed data ended before the stream did
        unreadable, // the fill function failed
        corrupt,    // inflate() refused the data; `code` is its code
    };
    struct Step {
        Status status = Status::filled;
        size_t produced = 0; // bytes placed in the output by this read
        int code = Z_OK;
    };

    explicit InflatingReader(size_t input_size = 8192);
    InflatingReader(const InflatingReader&) = delete;
    InflatingReader& operator=(const InflatingReader&) = delete;

    // Begins a stream (again), dropping any input still buffered.  Returns
    // zlib's code: Z_OK, or Z_MEM_ERROR.
    int start();
    // Inflates up to `n` bytes (below 4 GiB) into `out`, pulling input
    // through `fill` whenever the buffered input is used up.  After `ended`
    // every further read ends at once with nothing produced.
    Step read(uint8_t* out, size_t n, const Fill& fill);

  private:
    Inflater inflater_;
    std::unique_ptr<uint8_t[]> input_;
    size_t input_size_;
    bool ended_ = false;
    bool input_ended_ = false; // the fill function has reported the end
};

// Deflates a stream pushed in pieces, handing its output to a sink in pieces
// of at most `output_size` bytes.
class DeflatingWriter {
  public:
    // Takes `n` compressed bytes; returns false to stop the writer.
    using Sink = std::function<bool(const uint8_t* bytes, size_t n)>;

    DeflatingWriter() = default;
    DeflatingWriter(const DeflatingWriter&) = delete;
    DeflatingWriter& operator=(const DeflatingWriter&) = delete;

    // Begins a stream.  Returns zlib's code: Z_OK, Z_STREAM_ERROR for a bad
    // level, Z_MEM_ERROR (also when the output buffer cannot be allocated).
    int start(int level, int window_bits, size_t output_size);
    // Compresses `n` bytes (below 4 GiB), handing every full output buffer
    // to `sink`.  Returns Z_OK, Z_ERRNO when the sink stopped, or deflate()'s
    // error code.
    int write(const void* data, size_t n, const Sink& sink);
    // Ends the stream and hands the rest of the output to `sink`.  Returns
    // Z_STREAM_END, Z_ERRNO when the sink stopped, or deflate()'s code.
    int finish(const Sink& sink);
    // The Adler-32 of the input so far, for a zlib-format stream.
    uint32_t adler() { return static_cast<uint32_t>(deflater_.stream().adler); }

  private:
    // Hands the output produced so far to the sink and empties the buffer.
    bool drain(const Sink& sink);

    Deflater deflater_;
    std::unique_ptr<uint8_t[]> output_;
    size_t output_size_ = 0;
};

// ---------------------------------------------------------------------------
// One-shot helpers.

// An output size that always holds the compressed form of `size` bytes made
// by compress_into with the given window bits.
size_t compress_bound(size_t size, int window_bits);

struct Result {
    int code = Z_OK;          // Z_STREAM_END on success, else zlib's code
    size_t produced = 0;      // bytes written to the output
    bool input_ended = false; // inflate: all input consumed before the end of the stream
};

// Compresses all of `in` in one call with the finish flag into `out`
// (capacity `capacity`).  Success is code Z_STREAM_END; an output too small
// gives Z_BUF_ERROR; a bad level Z_STREAM_ERROR.
Result compress_into(std::string_view in, int level, int window_bits, uint8_t* out,
                     size_t capacity);

// Decompresses `in` in one call into `out`.  Success is Z_STREAM_END.  When
// the stream did not end, code is Z_BUF_ERROR and `input_ended` tells input
// that stops early (true) from output that did not fit (false, retry with a
// larger buffer).  Corrupt data gives Z_DATA_ERROR.
Result decompress_into(std::string_view in, int window_bits, uint8_t* out, size_t capacity);

// Convenience forms for native callers: the whole result in a string.
// Return zlib's code; Z_STREAM_END on success.
int deflate_raw(std::string_view in, int level, std::string& out);
// Inflates a raw stream whose uncompressed size is expected to be
// `size_hint` (the buffer grows when it is larger).
int inflate_raw(std::string_view in, std::string& out, size_t size_hint = 0);

// English text for a zlib code ("stream error", "data error", ...).
const char* describe(int code);

// ---------------------------------------------------------------------------
// Parallel batch compressor.

struct BatchInput {
    std::string path; // read from this file unless `in_memory`
    std::string data; // the bytes, when `in_memory`
    bool in_memory = false;
    int level = Z_DEFAULT_COMPRESSION; // 0 stores, -1 default, 1 to 9
    // The file's size as the caller found it, when known.  Inputs of at
    // most one block (a file by this size, bytes in memory by theirs) are
    // read and compressed whole, several to a slot, on the worker threads:
    // their streams are the same as the single blocks they would make.
    // Such a file found larger than one block when it is read is an
    // error ("grew while it was read").
    std::optional<uint64_t> size_hint;
};

struct BatchOptions {
    unsigned threads = 0; // worker threads; 0 means one per core
    size_t block_size = kBlockSize;
    // Slots in flight: a slot holds one block of a large input, or whole
    // small inputs (at most one block's bytes and 256 inputs together).
    unsigned blocks_in_flight = 0; // 0 means 2 per thread + 2
};

struct EntryResult {
    uint32_t crc = 0;
    uint64_t size = 0;            // uncompressed bytes
    uint64_t compressed_size = 0; // bytes handed to `data`
};

struct Progress {
    size_t files_done = 0;
    uint64_t bytes_done = 0; // uncompressed bytes delivered so far
};

// The consumer sees, for every input in order: `begin` (with the input's size
// as found when it was opened), any number of `data` chunks, then `end`; or,
// for an input that cannot be read or that changes size while it is read,
// `error` (possibly after `begin` and some data).  Every callback runs on the
// thread that called run_batch.  A callback returning false stops the batch:
// no further callbacks follow and run_batch returns false.
class BatchConsumer {
  public:
    virtual ~BatchConsumer() = default;
    virtual bool begin(size_t index, uint64_t size) = 0;
    virtual bool data(size_t index, const uint8_t* bytes, size_t size,
                      const Progress& progress) = 0;
    virtual bool end(size_t index, const EntryResult& result, const Progress& progress) = 0;
    virtual bool error(size_t index, const std::string& message) = 0;
};

struct BatchStats {
    unsigned threads = 0; // worker threads used
    unsigned peak_blocks_in_flight = 0;
    unsigned blocks_in_flight_limit = 0;
};

// Runs the batch.  Returns true when every input was delivered (errors
// included) and false when a callback stopped it or the compressor could not
// be set up (then `setup_error` says why when given).
bool run_batch(const std::vector<BatchInput>& inputs, BatchConsumer& consumer,
               const BatchOptions& options = {}, BatchStats* stats = nullptr,
               std::string* setup_error = nullptr);

// The thread count from QUARRION_THREADS when it holds a positive number,
// else the number of cores (at least 1).
unsigned default_threads();

} // namespace quarrion::deflate
