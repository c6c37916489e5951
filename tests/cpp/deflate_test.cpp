// deflate_test.cpp -- the zlib helpers, the streaming reader and writer, and
// the parallel batch compressor.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "deflate.h"

namespace qd = quarrion::deflate;
namespace fs = std::filesystem;

namespace {

// Text-like data (compresses well) or random bytes (does not).
std::string make_data(size_t size, bool compressible, unsigned seed = 1) {
    // The generator is seeded from the argument, so calls with the same size, kind and seed return
    // the same bytes. The tests rely on this when they compare streams from separate runs or
    // thread counts.
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    static const char* words[] = {"quarrion ", "archive ", "deflate ", "block ", "entry\n"};
    while (out.size() < size) {
        if (compressible) {
            out += words[rng() % 5];
        } else {
            // Each random byte is the low eight bits of a 32-bit draw, so the output has no
            // structure for deflate to find.
            out.push_back(static_cast<char>(rng()));
        }
    }
    // A whole word can carry the string past the requested size, and the resize trims it back. For
    // size 5, the first word "quarrion " gives 9 bytes, which are cut to 5.
    out.resize(size);
    return out;
}

// Inflates a raw stream with plain zlib, independent of the code under test.
std::string plain_inflate(const std::string& in) {
    z_stream s{};
    // Window bits of -15 select a raw deflate stream with a 32 KiB window and no zlib header or
    // Adler-32 trailer, which is the form the code under test produces.
    EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
    std::string out;
    char buffer[65536];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    int code;
    do {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        // inflate returns Z_OK while it makes progress and Z_STREAM_END at the final block. A
        // truncated stream ends the loop with Z_BUF_ERROR, so the check below fails instead of the
        // loop spinning.
        code = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
    } while (code == Z_OK);
    EXPECT_EQ(code, Z_STREAM_END);
    // Stopping at Z_STREAM_END with input still unread would mean the producer wrote bytes past
    // the end of the stream.
    EXPECT_EQ(s.avail_in, 0u) << "bytes left after the end of the stream";
    inflateEnd(&s);
    return out;
}

// Everything one entry reported through the consumer callbacks, filled in by Collector and
// compared by the tests afterwards.
struct Collected {
    std::string stream;
    qd::EntryResult result;
    // The size passed to begin, which the round-trip test expects to equal the input's length.
    uint64_t size_at_open = 0;
    std::string error;
    bool began = false, ended = false;
};

// Collects every entry's stream; optional hooks run inside callbacks.
class Collector : public qd::BatchConsumer {
  public:
    // Entries are created up front and indexed by the callback's entry number, so n must be at
    // least the number of inputs in the batch.
    explicit Collector(size_t n) : entries(n) {}
    bool begin(size_t i, uint64_t size) override {
        entries[i].began = true;
        entries[i].size_at_open = size;
        if (on_begin) {
            on_begin(i);
        }
        return true;
    }
    bool data(size_t i, const uint8_t* p, size_t n, const qd::Progress& progress) override {
        entries[i].stream.append(reinterpret_cast<const char*>(p), n);
        last_progress = progress;
        // stop_after_data set to 0 means the consumer never stops the batch. Set to N, the Nth
        // data call returns false: for 3, the calls see 2 > 0, 1 > 0 and then 0 > 0, so the third
        // returns false. The counter is then 0 again, so any later data call returns true.
        return stop_after_data == 0 || --stop_after_data > 0;
    }
    bool end(size_t i, const qd::EntryResult& r, const qd::Progress& progress) override {
        entries[i].ended = true;
        entries[i].result = r;
        last_progress = progress;
        return true;
    }
    bool error(size_t i, const std::string& message) override {
        entries[i].error = message;
        return true;
    }
    std::vector<Collected> entries;
    qd::Progress last_progress;
    // Runs inside begin, after the batch has opened the input and passed its size. The size-change
    // test uses it to alter the file while it is being read.
    std::function<void(size_t)> on_begin;
    int stop_after_data = 0;
};

class TempDir {
  public:
    TempDir() {
        // The process id and the counter keep directories apart, both between test processes and
        // between TempDirs made one after another in this process.
        path = fs::temp_directory_path() /
               ("deflate_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    // remove_all deletes the directory together with every file written into it.
    ~TempDir() { fs::remove_all(path); }
    std::string write(const std::string& name, const std::string& data) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path / name, std::ios::binary) << data;
        return (path / name).string();
    }
    fs::path path;
    static inline int counter = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Round trips through the batch compressor, one input per case.

struct RoundTrip {
    const char* label;
    size_t size;
    bool compressible;
    int level;
};

// Makes gtest print the case's label rather than a byte dump of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.label;
}

class BatchRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(BatchRoundTrip, InflatesToTheInputWithMatchingCrcAndSizes) {
    const RoundTrip& c = GetParam();
    TempDir dir;
    std::string data = make_data(c.size, c.compressible);
    // The same bytes are fed once from a file and once from memory, and both entries must pass
    // every check below.
    std::vector<qd::BatchInput> inputs(2);
    inputs[0].path = dir.write("input", data);
    inputs[0].level = c.level;
    inputs[1].in_memory = true;
    inputs[1].data = data;
    inputs[1].level = c.level;
    Collector collector(2);
    ASSERT_TRUE(qd::run_batch(inputs, collector, {.threads = 4}));
    for (const Collected& e : collector.entries) {
        ASSERT_TRUE(e.error.empty()) << e.error;
        EXPECT_TRUE(e.began && e.ended);
        EXPECT_EQ(e.size_at_open, c.size);
        EXPECT_EQ(e.result.size, c.size);
        // The compressed size the batch reports must equal the bytes actually delivered through
        // data.
        EXPECT_EQ(e.result.compressed_size, e.stream.size());
        EXPECT_EQ(e.result.crc, qd::crc32_of(data.data(), data.size()));
        // At level 0 the test expects the bytes to pass through unchanged, so the stream is
        // compared with the input directly instead of being inflated.
        if (c.level == 0) {
            EXPECT_EQ(e.stream, data);
        } else {
            EXPECT_EQ(plain_inflate(e.stream), data);
        }
    }
    EXPECT_EQ(collector.entries[0].stream, collector.entries[1].stream)
        << "a file and the same bytes in memory compress alike";
    EXPECT_EQ(collector.last_progress.files_done, 2u);
    // bytes_done counts uncompressed input over both entries. For one_byte it is 2, and for empty
    // it is 0.
    EXPECT_EQ(collector.last_progress.bytes_done, 2 * c.size);
}

// The cases cover sizes on either side of a block boundary, many blocks at zlib's default level
// (-1), random data that does not compress, and stored output at level 0, each with an empty
// variant where it matters.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BatchRoundTrip,
    testing::Values(RoundTrip{"empty", 0, true, 9}, RoundTrip{"one_byte", 1, true, 9},
                    RoundTrip{"one_block", qd::kBlockSize, true, 9},
                    RoundTrip{"block_plus_one", qd::kBlockSize + 1, true, 6},
                    RoundTrip{"many_blocks", 7 * qd::kBlockSize + 12345, true, -1},
                    RoundTrip{"incompressible", 3 * qd::kBlockSize + 5, false, 9},
                    RoundTrip{"stored", 2 * qd::kBlockSize + 3, true, 0},
                    RoundTrip{"stored_empty", 0, true, 0}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.label; });

// ---------------------------------------------------------------------------

TEST(Batch, OutputIsTheSameForAnyThreadCount) {
    std::vector<qd::BatchInput> inputs;
    for (unsigned i = 0; i < 12; ++i) {
        qd::BatchInput in;
        in.in_memory = true;
        // Sizes range below five blocks, and input 0 is empty. Every third input (i % 3 == 0) is
        // random data, and each input has its own seed.
        in.data = make_data((i * 97531) % (5 * qd::kBlockSize), i % 3 != 0, i);
        // Levels run 0 to 9 and then 0 and 1, except input 0 gets -1: i = 0 gives 0 - 1 = -1, and
        // i = 10 gives level 0.
        in.level = static_cast<int>(i % 10) - (i == 0 ? 1 : 0);
        inputs.push_back(std::move(in));
    }
    std::vector<std::string> reference;
    for (unsigned threads : {1u, 2u, 8u}) {
        Collector collector(inputs.size());
        ASSERT_TRUE(qd::run_batch(inputs, collector, {.threads = threads}));
        std::vector<std::string> streams;
        for (size_t i = 0; i < inputs.size(); ++i) {
            streams.push_back(collector.entries[i].stream);
            // Level-0 streams are skipped here, since the round-trip test expects them to be the
            // input bytes themselves rather than a deflate stream.
            if (inputs[i].level != 0) {
                EXPECT_EQ(plain_inflate(streams.back()), inputs[i].data);
            }
        }
        // The single-thread run becomes the reference, and the 2- and 8-thread runs must match it
        // byte for byte.
        if (reference.empty()) {
            reference = streams;
        } else {
            EXPECT_EQ(streams, reference) << "threads = " << threads;
        }
    }
}

TEST(Batch, DictionaryPrimingKeepsTheRatioOfOneStream) {
    // Repetitive data split into blocks compresses almost as well as one
    // stream, because each block sees the previous 32 KiB.
    std::string data = make_data(2 << 20, true);
    // data is 2 << 20 bytes, 2 MiB. The one-shot stream over all of it is the size to compare
    // against.
    std::string whole;
    ASSERT_EQ(qd::deflate_raw(data, 9, whole), Z_STREAM_END);
    std::vector<qd::BatchInput> inputs(1);
    inputs[0].in_memory = true;
    inputs[0].data = data;
    inputs[0].level = 9;
    Collector collector(1);
    ASSERT_TRUE(qd::run_batch(inputs, collector, {.threads = 3}));
    // The bound allows 1% plus 64 bytes over one stream. For example, a 10000-byte whole stream
    // permits up to 10164 bytes from the blocked batch.
    EXPECT_LE(collector.entries[0].stream.size(), whole.size() * 101 / 100 + 64);
}

TEST(Batch, MissingFileIsAnErrorAndLaterInputsStillArrive) {
    TempDir dir;
    std::vector<qd::BatchInput> inputs(2);
    inputs[0].path = (dir.path / "absent").string();
    inputs[1].path = dir.write("present", "hello");
    Collector collector(2);
    ASSERT_TRUE(qd::run_batch(inputs, collector, {.threads = 2}));
    // A file that cannot be opened gets an error and no begin, and the batch still returns true
    // and goes on to the next input.
    EXPECT_NE(collector.entries[0].error.find("couldn't open"), std::string::npos);
    EXPECT_FALSE(collector.entries[0].began);
    EXPECT_TRUE(collector.entries[1].ended);
    EXPECT_EQ(plain_inflate(collector.entries[1].stream), "hello");
}

struct SizeChange {
    const char* label;
    bool grow;
    const char* message;
};

void PrintTo(const SizeChange& c, std::ostream* os) {
    *os << c.label;
}

class BatchSizeChange : public testing::TestWithParam<SizeChange> {};

TEST_P(BatchSizeChange, IsReportedAsAnErrorForThatEntry) {
    // The ring holds two blocks, so the reader is still far from the end of
    // the 40-block file when the consumer changes the file's size.
    TempDir dir;
    // 40 blocks of 4096 bytes, 163840 in all. The resize below cuts it to 10 blocks, and the
    // append adds 4 bytes.
    std::string path = dir.write("changing", make_data(40 * 4096, true));
    std::vector<qd::BatchInput> inputs(2);
    inputs[0].path = path;
    inputs[1].in_memory = true;
    inputs[1].data = "after";
    Collector collector(2);
    // Only entry 0's file is changed, and the change happens after begin has received its original
    // size.
    collector.on_begin = [&](size_t i) {
        if (i != 0) {
            return;
        }
        if (GetParam().grow) {
            std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        } else {
            fs::resize_file(path, 10 * 4096);
        }
    };
    // With 4096-byte blocks and only two in flight, most of the file is still unread when the hook
    // changes it.
    ASSERT_TRUE(qd::run_batch(inputs, collector,
                              {.threads = 2, .block_size = 4096, .blocks_in_flight = 2}));
    EXPECT_TRUE(collector.entries[0].began);
    // An entry whose size changed receives error in place of end, while the next input still
    // completes.
    EXPECT_FALSE(collector.entries[0].ended);
    EXPECT_NE(collector.entries[0].error.find(GetParam().message), std::string::npos)
        << collector.entries[0].error;
    EXPECT_TRUE(collector.entries[1].ended);
}

INSTANTIATE_TEST_SUITE_P(Files, BatchSizeChange,
                         testing::Values(SizeChange{"grows", true, "grew while it was read"},
                                         SizeChange{"shrinks", false, "shrank while it was read"}),
                         [](const auto& info) { return info.param.label; });

TEST(Batch, BlocksInFlightStayWithinTheLimit) {
    std::vector<qd::BatchInput> inputs(3);
    for (auto& in : inputs) {
        in.in_memory = true;
        // Three inputs of 60 random 4096-byte blocks each, at level 1, give enough blocks for the
        // limit to matter.
        in.data = make_data(60 * 4096, false);
        in.level = 1;
    }
    Collector collector(inputs.size());
    qd::BatchStats stats;
    ASSERT_TRUE(qd::run_batch(inputs, collector,
                              {.threads = 8, .block_size = 4096, .blocks_in_flight = 5}, &stats));
    // The statistics report the requested thread count and limit, and the peak must stay between 1
    // and the limit.
    EXPECT_EQ(stats.threads, 8u);
    EXPECT_EQ(stats.blocks_in_flight_limit, 5u);
    EXPECT_GE(stats.peak_blocks_in_flight, 1u);
    EXPECT_LE(stats.peak_blocks_in_flight, 5u);
    // The default limit also bounds memory: two blocks per thread and two.
    qd::BatchStats defaults;
    Collector again(inputs.size());
    ASSERT_TRUE(qd::run_batch(inputs, again, {.threads = 3, .block_size = 4096}, &defaults));
    // With no limit given, the default is two blocks per thread plus two: 3 threads give 3 * 2 + 2
    // = 8.
    EXPECT_EQ(defaults.blocks_in_flight_limit, 8u);
    EXPECT_LE(defaults.peak_blocks_in_flight, 8u);
}

TEST(Batch, AConsumerCanStopTheBatch) {
    std::vector<qd::BatchInput> inputs(4);
    for (auto& in : inputs) {
        in.in_memory = true;
        in.data = make_data(10 * 4096, true);
    }
    Collector collector(inputs.size());
    // The third data call returns false, which makes run_batch return false. Entry 0 never reaches
    // end, and the last entry never begins.
    collector.stop_after_data = 3;
    EXPECT_FALSE(qd::run_batch(inputs, collector, {.threads = 4, .block_size = 4096}));
    EXPECT_FALSE(collector.entries[0].ended);
    EXPECT_FALSE(collector.entries[3].began);
}

TEST(Batch, SmallInputsGroupedCompressAsTheirOwnBlocksWould) {
    // Files with their size given, and bytes in memory, of at most a block
    // are compressed whole, many to a slot; each stream is the one the
    // same file makes without a size given.
    TempDir dir;
    std::vector<qd::BatchInput> hinted, plain;
    for (unsigned i = 0; i < 300; ++i) {
        // Every seventh file is empty, and the others are 1 to 5000 bytes, so some exceed the
        // 4096-byte block even with a size hint. Even-numbered files are compressible.
        std::string data = make_data(i % 7 == 0 ? 0 : (i * 131) % 5000 + 1, i % 2 == 0, i);
        qd::BatchInput in;
        in.path = dir.write("f" + std::to_string(i), data);
        // Every fifth file (i % 5 == 4) is stored at level 0, and the rest use level 9.
        in.level = i % 5 == 4 ? 0 : 9;
        plain.push_back(in);
        // plain receives the input before size_hint is set, so only the hinted list carries sizes.
        in.size_hint = data.size();
        hinted.push_back(in);
    }
    // Entry 150 becomes an in-memory input and entry 200 a missing file, identically in both
    // lists, so these cases are grouped alongside the files.
    hinted[150].in_memory = true;
    hinted[150].data = "in memory";
    plain[150] = hinted[150];
    hinted[200].path = (dir.path / "absent").string();
    plain[200] = hinted[200];
    std::vector<std::vector<Collected>> results;
    // results[0] holds the unhinted run and results[1] the hinted one.
    for (auto* inputs : {&plain, &hinted}) {
        Collector collector(inputs->size());
        qd::BatchStats stats;
        ASSERT_TRUE(qd::run_batch(*inputs, collector, {.threads = 3, .block_size = 4096}, &stats));
        EXPECT_EQ(collector.last_progress.files_done, inputs->size());
        results.push_back(collector.entries);
    }
    for (size_t i = 0; i < hinted.size(); ++i) {
        const Collected& a = results[0][i];
        const Collected& b = results[1][i];
        EXPECT_EQ(a.stream, b.stream) << i;
        EXPECT_EQ(a.result.crc, b.result.crc) << i;
        EXPECT_EQ(a.result.size, b.result.size) << i;
        EXPECT_EQ(a.ended, b.ended) << i;
        // Entry 200 is the only one expected to carry an error.
        EXPECT_EQ(b.error.empty(), i != 200) << i << ": " << b.error;
    }
    EXPECT_NE(results[1][200].error.find("couldn't open"), std::string::npos);
}

TEST(Batch, ASmallFileFoundLargerIsAnError) {
    TempDir dir;
    std::vector<qd::BatchInput> inputs(3);
    inputs[0].path = dir.write("grown", make_data(5000, true));
    // The file is 5000 bytes against a hint of 100, which is more than a 4096-byte block, so it
    // must be reported as grown.
    inputs[0].size_hint = 100;
    inputs[1].path = dir.write("grew a little", "abcdef");
    // The hint is 3 but the file has 6 bytes. That is still within one block, so the test expects
    // the file to be read at its current size.
    inputs[1].size_hint = 3;
    inputs[2].path = dir.write("ok", "fine");
    inputs[2].size_hint = 4;
    Collector collector(inputs.size());
    ASSERT_TRUE(qd::run_batch(inputs, collector, {.threads = 2, .block_size = 4096}));
    EXPECT_NE(collector.entries[0].error.find("grew while it was read"), std::string::npos)
        << collector.entries[0].error;
    EXPECT_TRUE(collector.entries[1].ended) << "still small: read as it is now";
    EXPECT_EQ(plain_inflate(collector.entries[1].stream), "abcdef");
    EXPECT_EQ(plain_inflate(collector.entries[2].stream), "fine");
}

TEST(Batch, ThreadCountComesFromTheEnvironment) {
    // The final argument 1 overwrites any existing value. The unset at the end keeps later tests
    // from seeing the variable.
    setenv("QUARRION_THREADS", "3", 1);
    EXPECT_EQ(qd::default_threads(), 3u);
    // A value that is not a number still has to yield a usable count of at least one thread.
    setenv("QUARRION_THREADS", "lots", 1);
    EXPECT_GE(qd::default_threads(), 1u);
    unsetenv("QUARRION_THREADS");
}

// ---------------------------------------------------------------------------
// One-shot helpers.

TEST(OneShot, RawRoundTripAndTruncatedInput) {
    std::string data = make_data(100000, true);
    std::string packed, unpacked;
    ASSERT_EQ(qd::deflate_raw(data, 9, packed), Z_STREAM_END);
    EXPECT_EQ(plain_inflate(packed), data);
    // The last argument is the starting output size, here 10, which must grow until the 100000
    // bytes fit.
    ASSERT_EQ(qd::inflate_raw(packed, unpacked, 10), Z_STREAM_END) << "buffer grows from 10";
    EXPECT_EQ(unpacked, data);

    std::string out(200000, '\0');
    // With half the stream, the input runs out before the final block: Z_BUF_ERROR with
    // input_ended set.
    auto r = qd::decompress_into(std::string_view(packed).substr(0, packed.size() / 2), -15,
                                 reinterpret_cast<uint8_t*>(out.data()), out.size());
    EXPECT_EQ(r.code, Z_BUF_ERROR);
    EXPECT_TRUE(r.input_ended);
    // The whole stream but only 1000 bytes of room also gives Z_BUF_ERROR, this time with
    // input_ended clear, which is how the two cases are told apart.
    r = qd::decompress_into(packed, -15, reinterpret_cast<uint8_t*>(out.data()), 1000);
    EXPECT_EQ(r.code, Z_BUF_ERROR);
    EXPECT_FALSE(r.input_ended) << "output full is not input ended";
    EXPECT_NE(qd::inflate_raw(packed.substr(0, 100), unpacked), Z_STREAM_END);
}

TEST(OneShot, CompressBoundHoldsIncompressibleData) {
    // For each size, the output buffer is exactly compress_bound, both raw (-15) and with the zlib
    // wrapper (15). Random data at level 9 must still finish inside it.
    for (size_t size : {0u, 1u, 100u, 65536u, 1000000u}) {
        std::string data = make_data(size, false);
        for (int wbits : {-15, 15}) {
            std::string out(qd::compress_bound(size, wbits), '\0');
            auto r = qd::compress_into(data, 9, wbits, reinterpret_cast<uint8_t*>(out.data()),
                                       out.size());
            EXPECT_EQ(r.code, Z_STREAM_END) << size << " " << wbits;
        }
    }
    std::string out(64, '\0');
    // Level 10 is outside zlib's range, so compression is refused with Z_STREAM_ERROR.
    EXPECT_EQ(qd::compress_into("x", 10, -15, reinterpret_cast<uint8_t*>(out.data()), 64).code,
              Z_STREAM_ERROR);
}

// ---------------------------------------------------------------------------
// Streaming through buffers.

namespace {

// Compressed bytes served from memory in pieces; `fail_at` makes the fill
// function fail once that many bytes have been served.
struct MemoryFill {
    std::string bytes;
    size_t served = 0;
    // npos means the fill never fails.
    size_t fail_at = std::string::npos;
    ptrdiff_t operator()(uint8_t* buffer, size_t n) {
        // The check happens before copying, so once served reaches fail_at, every later call
        // returns -1. With 512-byte requests and fail_at 1024, two calls serve 512 bytes each and
        // the third fails.
        if (served >= fail_at) {
            return -1;
        }
        // At the end of the bytes, n becomes 0 and the call returns 0, which tells the reader the
        // input has ended.
        n = std::min(n, bytes.size() - served);
        std::copy_n(bytes.data() + served, n, buffer);
        served += n;
        return static_cast<ptrdiff_t>(n);
    }
};

// Everything a reader delivers in pieces of `piece` bytes, and how it ended.
std::string read_through(qd::InflatingReader& reader, MemoryFill& fill, size_t piece,
                         qd::InflatingReader::Step& last) {
    std::string out;
    std::vector<uint8_t> buffer(piece);
    do {
        // std::ref hands over the fill object itself, so served and fail_at carry over between
        // reads and stay visible to the test afterwards.
        last = reader.read(buffer.data(), buffer.size(), std::ref(fill));
        out.append(reinterpret_cast<const char*>(buffer.data()), last.produced);
    } while (last.status == qd::InflatingReader::Status::filled);
    return out;
}

} // namespace

TEST(Streaming, WriterMakesTheOneShotStreamInSmallPieces) {
    std::string data = make_data(300000, true);
    qd::DeflatingWriter writer;
    // The third argument is the largest piece handed to the sink, which the test checks equals
    // 100.
    ASSERT_EQ(writer.start(6, qd::kRawWindowBits, 100), Z_OK);
    std::string stream;
    size_t largest = 0;
    auto sink = [&](const uint8_t* p, size_t n) {
        stream.append(reinterpret_cast<const char*>(p), n);
        largest = std::max(largest, n);
        return true;
    };
    for (size_t at = 0; at < data.size(); at += 1000) {
        ASSERT_EQ(writer.write(data.data() + at, std::min<size_t>(1000, data.size() - at), sink),
                  Z_OK);
    }
    ASSERT_EQ(writer.finish(sink), Z_STREAM_END);
    std::string whole;
    ASSERT_EQ(qd::deflate_raw(data, 6, whole), Z_STREAM_END);
    // Writing in 1000-byte pieces must give exactly the bytes of one-shot deflate_raw at the same
    // level.
    EXPECT_EQ(stream, whole);
    EXPECT_EQ(largest, 100u);
    EXPECT_EQ(plain_inflate(stream), data);
}

TEST(Streaming, WriterReportsTheSinkBadLevelsAndTheAdler) {
    qd::DeflatingWriter writer;
    // An out-of-range level fails at start.
    EXPECT_EQ(writer.start(10, qd::kRawWindowBits, 64), Z_STREAM_ERROR);
    ASSERT_EQ(writer.start(1, qd::kZlibWindowBits, 64), Z_OK);
    std::string data = make_data(200000, false);
    auto refuse = [](const uint8_t*, size_t) { return false; };
    // Level-1 output for 200000 random bytes exceeds 64 bytes, so the sink is called, and its
    // refusal comes back as Z_ERRNO.
    EXPECT_EQ(writer.write(data.data(), data.size(), refuse), Z_ERRNO);
    // start resets the writer after a failure, so one object serves all three runs.
    ASSERT_EQ(writer.start(1, qd::kZlibWindowBits, 64), Z_OK);
    // A single byte stays inside zlib, so the refusing sink is not reached until finish flushes.
    ASSERT_EQ(writer.write("x", 1, refuse), Z_OK) << "nothing to hand on yet";
    EXPECT_EQ(writer.finish(refuse), Z_ERRNO);
    ASSERT_EQ(writer.start(1, qd::kZlibWindowBits, 64), Z_OK);
    std::string stream;
    auto sink = [&](const uint8_t* p, size_t n) {
        stream.append(reinterpret_cast<const char*>(p), n);
        return true;
    };
    ASSERT_EQ(writer.write(data.data(), data.size(), sink), Z_OK);
    ASSERT_EQ(writer.finish(sink), Z_STREAM_END);
    // adler32 begins at 1, as zlib defines. The writer's value must be the checksum of the
    // uncompressed input carried by the zlib wrapper.
    EXPECT_EQ(writer.adler(), adler32(1, reinterpret_cast<const Bytef*>(data.data()),
                                      static_cast<uInt>(data.size())));
    std::string out(data.size(), '\0');
    auto r = qd::decompress_into(stream, qd::kZlibWindowBits,
                                 reinterpret_cast<uint8_t*>(out.data()), out.size());
    EXPECT_EQ(r.code, Z_STREAM_END);
    EXPECT_EQ(out, data);
}

TEST(Streaming, ReaderInflatesInPiecesAndStartsAgain) {
    std::string data = make_data(200000, true);
    MemoryFill fill;
    ASSERT_EQ(qd::deflate_raw(data, 9, fill.bytes), Z_STREAM_END);
    // The constructor argument is how many compressed bytes each fill call asks for, so 10 forces
    // thousands of fills.
    qd::InflatingReader reader(10);
    ASSERT_EQ(reader.start(), Z_OK);
    qd::InflatingReader::Step last;
    EXPECT_EQ(read_through(reader, fill, 777, last), data);
    EXPECT_EQ(last.status, qd::InflatingReader::Status::ended);
    uint8_t byte;
    // A read after the end returns ended again and produces nothing.
    last = reader.read(&byte, 1, std::ref(fill));
    EXPECT_EQ(last.status, qd::InflatingReader::Status::ended) << "a read after the end";
    EXPECT_EQ(last.produced, 0u);

    // Rewinding the source and calling start again must inflate the same stream from its
    // beginning.
    fill.served = 0;
    ASSERT_EQ(reader.start(), Z_OK);
    EXPECT_EQ(read_through(reader, fill, 65536, last), data) << "read again from the start";
}

TEST(Streaming, ReaderDeliversOutputHeldAfterTheInputEnded) {
    // Zeros compress to long matches: input taken a byte at a time is all
    // in while the last match still has bytes to give, which later reads
    // deliver after the fill function has reported the end of the input.
    std::string data(1 << 16, '\0');
    MemoryFill fill;
    ASSERT_EQ(qd::deflate_raw(data, 9, fill.bytes), Z_STREAM_END);
    // Taking one compressed byte per fill lets the input end while the last long match still has
    // output to give.
    qd::InflatingReader reader(1);
    ASSERT_EQ(reader.start(), Z_OK);
    qd::InflatingReader::Step last;
    EXPECT_EQ(read_through(reader, fill, 10, last), data);
    EXPECT_EQ(last.status, qd::InflatingReader::Status::ended);
    // Every compressed byte was consumed, with none left over after the end.
    EXPECT_EQ(fill.served, fill.bytes.size());
}

// How a damaged stream or a failing fill function ends the reading.
struct ReaderFault {
    const char* label;
    // Capture-free lambdas convert to this plain function pointer.
    void (*damage)(MemoryFill&);
    qd::InflatingReader::Status status;
    int code;
};

void PrintTo(const ReaderFault& c, std::ostream* os) {
    *os << c.label;
}

class ReaderFaults : public testing::TestWithParam<ReaderFault> {};

TEST_P(ReaderFaults, EndTheReading) {
    std::string data = make_data(100000, true);
    MemoryFill fill;
    ASSERT_EQ(qd::deflate_raw(data, 9, fill.bytes), Z_STREAM_END);
    GetParam().damage(fill);
    qd::InflatingReader reader(512);
    ASSERT_EQ(reader.start(), Z_OK);
    qd::InflatingReader::Step last;
    std::string out = read_through(reader, fill, 4096, last);
    EXPECT_EQ(last.status, GetParam().status);
    EXPECT_EQ(last.code, GetParam().code);
    // Whatever was delivered before the fault must be a prefix of the original data.
    EXPECT_EQ(out, data.substr(0, out.size())) << "what came before the fault is sound";
}

// A stream cut in half ends as truncated with Z_OK. A fill failing after 1024 bytes ends as
// unreadable with Z_OK. Overwriting the first eight bytes ends as corrupt with zlib's
// Z_DATA_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderFaults,
    testing::Values(ReaderFault{"truncated",
                                [](MemoryFill& f) { f.bytes.resize(f.bytes.size() / 2); },
                                qd::InflatingReader::Status::truncated, Z_OK},
                    ReaderFault{"unreadable", [](MemoryFill& f) { f.fail_at = 1024; },
                                qd::InflatingReader::Status::unreadable, Z_OK},
                    ReaderFault{"corrupt", [](MemoryFill& f) { f.bytes.replace(0, 8, 8, '\xff'); },
                                qd::InflatingReader::Status::corrupt, Z_DATA_ERROR}),
    [](const auto& info) { return info.param.label; });
