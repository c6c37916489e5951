// batch_compressor.cpp -- the parallel batch compressor (see deflate.h).
//
// Three roles share one ring of block slots:
//   * the reader thread opens the inputs one after the other and cuts them
//     into blocks, each carrying the previous 32 KiB of its input as
//     dictionary; it waits while the ring is full, which bounds memory;
//   * worker threads compress blocks in any order;
//   * the calling thread hands finished blocks to the consumer strictly in
//     sequence, then frees their slots.
// A block's bytes depend only on its input, dictionary, level and whether it
// is the last of its input, so the output is the same for any thread count.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "deflate.h"

namespace quarrion::deflate {

unsigned default_threads() {
    if (const char* env = std::getenv("QUARRION_THREADS")) {
        char* end = nullptr;
        long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n > 0 && n <= 1024) {
            return static_cast<unsigned>(n);
        }
    }
    // The count of cores is read from the system once (the unpacker asks
    // for every group of files).
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

namespace {

// One whole small input of a group slot: where its stream lies in the
// slot's output, or why it failed.
struct Item {
    size_t entry = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    size_t begin = 0, end = 0; // its stream in the slot's output
    bool failed = false;
    bool done = false; // compressed, or failed
    std::string message;
};

struct Block {
    // A group slot holds whole small inputs (`items`), read and compressed
    // by the worker; any other slot one block of one input.
    bool group = false;
    std::vector<Item> items;
    size_t entry = 0;
    bool first = false;
    bool last = false;
    bool failed = false; // an error marker for the entry instead of data
    std::string message;
    uint64_t entry_size = 0; // the input's size, on its first block
    int level = Z_DEFAULT_COMPRESSION;
    std::vector<uint8_t> dictionary;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    uint32_t crc = 0;
    bool ready = false;
};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads up to n bytes, but ends without reading on at the end when a read
// comes back short with `expected` bytes in all: a regular file reads
// short only at its end, so the read that returns the size it had is the
// last (no second read to find the end).  Returns the count, or -1 with
// errno set.
ssize_t read_expected(int fd, uint8_t* buffer, size_t n, size_t expected) {
    size_t got = 0;
    while (got < n) {
        size_t want = n - got;
        ssize_t r = ::read(fd, buffer + got, want);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return -1;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<size_t>(r);
        if (static_cast<size_t>(r) < want && got == expected) {
            break;
        }
    }
    return static_cast<ssize_t>(got);
}

// Reads up to n bytes, on to the end of the file; returns the count, or -1
// with errno set.
ssize_t read_fully(int fd, uint8_t* buffer, size_t n) {
    return read_expected(fd, buffer, n, SIZE_MAX);
}

// Compresses one block in place: output, crc.  Returns false with a message
// when zlib fails.
class BlockCompressor {
  public:
    bool compress(Block& block) {
        block.crc = crc32_of(block.input.data(), block.input.size());
        block.output.clear();
        std::string message;
        if (!compress_piece(block.level, block.dictionary, block.input.data(), block.input.size(),
                            block.last, block.output, message)) {
            block.failed = true;
            block.message = std::move(message);
            return false;
        }
        return true;
    }

    // Reads and compresses every input of a group slot, each whole into
    // its own stream, one after the other in the slot's output.
    void compress_group(Block& block, const std::vector<BatchInput>& inputs, size_t block_size) {
        block.output.clear();
        for (Item& item : block.items) {
            const BatchInput& in = inputs[item.entry];
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data.data());
            size_t n = in.data.size();
            if (!in.in_memory) {
                if (!read_whole(in, block_size, item)) {
                    item.done = true;
                    continue;
                }
                bytes = input_.data();
                n = input_.size();
            }
            item.size = n;
            item.crc = crc32_of(bytes, n);
            item.begin = block.output.size();
            if (!compress_piece(in.level, {}, bytes, n, true, block.output, item.message)) {
                item.failed = true;
            }
            item.end = block.output.size();
            item.done = true;
        }
    }

  private:
    // Reads a small input file into `input_`; false with the item failed
    // when it cannot be read or is no longer small.
    bool read_whole(const BatchInput& in, size_t block_size, Item& item) {
        FileDescriptor fd(::open(in.path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        item.failed = true;
        if (fd.get() < 0) {
            item.message = "couldn't open \"" + in.path + "\": " + std::strerror(errno);
            return false;
        }
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            item.message = "couldn't read \"" + in.path + "\": not a regular file";
            return false;
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size > block_size) {
            item.message = "file \"" + in.path + "\" grew while it was read";
            return false;
        }
        // One byte more than the size shows a file that grows meanwhile.
        input_.resize(static_cast<size_t>(size) + 1);
        ssize_t got =
            read_expected(fd.get(), input_.data(), input_.size(), static_cast<size_t>(size));
        if (got < 0) {
            item.message = "error reading \"" + in.path + "\": " + std::strerror(errno);
            return false;
        }
        if (static_cast<uint64_t>(got) != size) {
            item.message = "file \"" + in.path + "\" " +
                           (static_cast<uint64_t>(got) > size ? "grew" : "shrank") +
                           " while it was read";
            return false;
        }
        input_.resize(static_cast<size_t>(size));
        item.failed = false;
        return true;
    }

  public:
    // Compresses `n` bytes primed with `dictionary`, ended with a sync
    // flush or (last) the finish flag, appending the stream to `out`;
    // level 0 appends the bytes.  False with a message when zlib fails.
    bool compress_piece(int level, const std::vector<uint8_t>& dictionary, const uint8_t* in,
                        size_t n, bool last, std::vector<uint8_t>& out, std::string& message) {
        size_t start = out.size();
        if (level == 0) {
            out.insert(out.end(), in, in + n);
            return true;
        }
        Deflater& d = deflater_for(level);
        z_stream& s = d.stream();
        int code = deflateReset(&s);
        if (code == Z_OK && !dictionary.empty()) {
            code =
                deflateSetDictionary(&s, dictionary.data(), static_cast<uInt>(dictionary.size()));
        }
        if (code != Z_OK) {
            message = failure(level, code);
            return false;
        }
        int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        out.resize(start + compress_bound(n, kRawWindowBits) + 16);
        s.next_in = const_cast<uint8_t*>(in);
        s.avail_in = static_cast<uInt>(n);
        size_t produced = start;
        for (;;) {
            s.next_out = out.data() + produced;
            s.avail_out = static_cast<uInt>(out.size() - produced);
            code = d.run(flush);
            produced = out.size() - s.avail_out;
            if (code == Z_STREAM_END) {
                break;
            }
            if (code != Z_OK && code != Z_BUF_ERROR) {
                out.resize(start);
                message = failure(level, code);
                return false;
            }
            if (flush == Z_SYNC_FLUSH && s.avail_in == 0 && s.avail_out > 0) {
                break;
            }
            out.resize(out.size() * 2);
        }
        out.resize(produced);
        return true;
    }

  private:
    Deflater& deflater_for(int level) {
        auto& slot = by_level_[level];
        if (!slot) {
            slot = std::make_unique<Deflater>();
            int code = slot->init(level, kRawWindowBits);
            if (code != Z_OK) {
                init_codes_[level] = code;
            }
        }
        return *slot;
    }
    std::string failure(int level, int code) {
        auto it = init_codes_.find(level);
        return describe(it != init_codes_.end() ? it->second : code);
    }

    std::map<int, std::unique_ptr<Deflater>> by_level_;
    std::map<int, int> init_codes_;
    std::vector<uint8_t> input_; // a small file read whole, for its group
};

class Batch {
  public:
    Batch(const std::vector<BatchInput>& inputs, BatchConsumer& consumer, const BatchOptions& o)
        : inputs_(inputs), consumer_(consumer), block_size_(std::max<size_t>(o.block_size, 1)),
          threads_(o.threads ? o.threads : default_threads()),
          limit_(o.blocks_in_flight ? o.blocks_in_flight : 2 * threads_ + 2), ring_(limit_) {
        for (auto& b : ring_) {
            b = std::make_unique<Block>();
        }
    }

    bool run(BatchStats* stats, std::string* setup_error) {
        std::vector<std::thread> workers;
        std::thread reader;
        try {
            reader = std::thread([this] { read_inputs(); });
            for (unsigned i = 0; i < threads_; ++i) {
                workers.emplace_back([this] { compress_blocks(); });
            }
        } catch (const std::exception& e) {
            stop_all();
            if (setup_error) {
                *setup_error = std::string("cannot start compression threads: ") + e.what();
            }
            join(reader, workers);
            return false;
        }
        bool complete = deliver();
        stop_all();
        join(reader, workers);
        if (stats) {
            stats->threads = threads_;
            stats->peak_blocks_in_flight = peak_;
            stats->blocks_in_flight_limit = limit_;
        }
        return complete;
    }

  private:
    void stop_all() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        space_cv_.notify_all();
        work_cv_.notify_all();
        ready_cv_.notify_all();
    }
    static void join(std::thread& reader, std::vector<std::thread>& workers) {
        if (reader.joinable()) {
            reader.join();
        }
        for (auto& w : workers) {
            w.join();
        }
    }

    // Reader side: waits for a free slot and returns it, or null on stop.
    Block* acquire_slot() {
        std::unique_lock lock(mutex_);
        space_cv_.wait(lock, [this] { return stop_ || next_read_ - next_deliver_ < limit_; });
        if (stop_) {
            return nullptr;
        }
        Block* b = ring_[next_read_ % limit_].get();
        b->ready = false;
        b->failed = false;
        b->first = b->last = false;
        b->group = false;
        b->items.clear();
        b->message.clear();
        return b;
    }
    void publish(Block* b) {
        std::lock_guard lock(mutex_);
        uint64_t seq = next_read_++;
        peak_ = std::max<unsigned>(peak_, static_cast<unsigned>(next_read_ - next_deliver_));
        if (b->failed) {
            b->ready = true;
            ready_cv_.notify_one();
        } else {
            work_.push_back(seq);
            work_cv_.notify_one();
        }
    }
    bool publish_error(size_t entry, std::string message) {
        Block* b = acquire_slot();
        if (!b) {
            return false;
        }
        b->entry = entry;
        b->failed = true;
        b->message = std::move(message);
        publish(b);
        return true;
    }

    void read_inputs() {
        size_t i = 0;
        try {
            while (i < inputs_.size()) {
                if (small(i)) {
                    // A run of small inputs goes to the workers a slot at
                    // a time, unread.
                    Block* b = acquire_slot();
                    if (!b) {
                        break;
                    }
                    b->group = true;
                    uint64_t bytes = 0;
                    while (i < inputs_.size() && small(i) && b->items.size() < kGroupInputs &&
                           (b->items.empty() || bytes + small_size(i) <= block_size_)) {
                        bytes += small_size(i);
                        b->items.emplace_back().entry = i++;
                    }
                    publish(b);
                    continue;
                }
                if (!read_input(i)) {
                    break;
                }
                ++i;
            }
        } catch (const std::exception& e) {
            // Out of memory while filling a block: report it on the input
            // being read, which ends the batch's reading.
            publish_error(i, e.what());
        }
        std::lock_guard lock(mutex_);
        reader_done_ = true;
        ready_cv_.notify_all();
    }

    // Whether an input is read and compressed whole in a group slot, and
    // its size.
    bool small(size_t index) const {
        const BatchInput& in = inputs_[index];
        return in.in_memory ? in.data.size() <= block_size_
                            : in.size_hint && *in.size_hint <= block_size_;
    }
    uint64_t small_size(size_t index) const {
        const BatchInput& in = inputs_[index];
        return in.in_memory ? in.data.size() : *in.size_hint;
    }

    // Cuts one input into blocks.  Returns false when the batch stops.
    bool read_input(size_t index) {
        const BatchInput& in = inputs_[index];
        std::unique_ptr<FileDescriptor> fd;
        uint64_t size = in.data.size();
        if (!in.in_memory) {
            fd = std::make_unique<FileDescriptor>(::open(in.path.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat st;
            if (fd->get() < 0) {
                return publish_error(index,
                                     "couldn't open \"" + in.path + "\": " + std::strerror(errno));
            }
            if (fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
                return publish_error(index,
                                     "couldn't read \"" + in.path + "\": not a regular file");
            }
            size = static_cast<uint64_t>(st.st_size);
        }
        std::vector<uint8_t> tail; // the last 32 KiB read so far
        uint64_t offset = 0;
        bool first = true;
        do {
            size_t n = static_cast<size_t>(std::min<uint64_t>(block_size_, size - offset));
            Block* b = acquire_slot();
            if (!b) {
                return false;
            }
            b->entry = index;
            b->first = first;
            b->entry_size = size;
            b->level = in.level;
            b->last = offset + n == size;
            b->dictionary = tail;
            b->input.resize(n);
            if (in.in_memory) {
                if (n > 0) {
                    std::memcpy(b->input.data(), in.data.data() + offset, n);
                }
            } else {
                ssize_t got = read_fully(fd->get(), b->input.data(), n);
                if (got < 0) {
                    b->failed = true;
                    b->message = "error reading \"" + in.path + "\": " + std::strerror(errno);
                } else if (static_cast<size_t>(got) < n) {
                    b->failed = true;
                    b->message = "file \"" + in.path + "\" shrank while it was read";
                } else if (b->last) {
                    uint8_t extra;
                    if (read_fully(fd->get(), &extra, 1) != 0) {
                        b->failed = true;
                        b->message = "file \"" + in.path + "\" grew while it was read";
                    }
                }
            }
            publish(b);
            if (b->failed) {
                return true;
            }
            offset += n;
            first = false;
            if (n >= kDictionarySize) {
                tail.assign(b->input.end() - kDictionarySize, b->input.end());
            } else {
                tail.insert(tail.end(), b->input.begin(), b->input.end());
                if (tail.size() > kDictionarySize) {
                    tail.erase(tail.begin(), tail.end() - kDictionarySize);
                }
            }
        } while (offset < size);
        return true;
    }

    void compress_blocks() {
        BlockCompressor compressor;
        for (;;) {
            uint64_t seq;
            {
                std::unique_lock lock(mutex_);
                work_cv_.wait(lock, [this] { return stop_ || !work_.empty(); });
                if (stop_) {
                    return;
                }
                seq = work_.front();
                work_.pop_front();
            }
            Block* b = ring_[seq % limit_].get();
            try {
                if (b->group) {
                    compressor.compress_group(*b, inputs_, block_size_);
                } else {
                    compressor.compress(*b);
                }
            } catch (const std::exception& e) {
                // Out of memory: the slot's inputs that have no stream yet
                // fail with it.
                b->failed = !b->group;
                b->message = e.what();
                for (Item& item : b->items) {
                    if (!item.done) {
                        item.failed = true;
                        item.message = e.what();
                    }
                }
            }
            std::lock_guard lock(mutex_);
            b->ready = true;
            ready_cv_.notify_one();
        }
    }

    // Consumer side.  Returns true when everything was delivered.
    bool deliver() {
        Progress progress;
        EntryResult entry;
        size_t failed_entry = SIZE_MAX;
        for (;;) {
            Block* b;
            {
                std::unique_lock lock(mutex_);
                ready_cv_.wait(lock, [this] {
                    return (next_deliver_ < next_read_ && ring_[next_deliver_ % limit_]->ready) ||
                           (reader_done_ && next_deliver_ == next_read_);
                });
                if (next_deliver_ == next_read_) {
                    return true;
                }
                b = ring_[next_deliver_ % limit_].get();
            }
            bool go_on = true;
            if (b->group) {
                go_on = deliver_group(*b, progress);
            } else if (b->entry == failed_entry) {
                // Blocks of an input that already failed are dropped.
            } else if (b->failed) {
                failed_entry = b->entry;
                ++progress.files_done;
                go_on = consumer_.error(b->entry, b->message);
            } else {
                if (b->first) {
                    entry = EntryResult{};
                    go_on = consumer_.begin(b->entry, b->entry_size);
                }
                entry.crc = static_cast<uint32_t>(
                    crc32_combine(entry.crc, b->crc, static_cast<z_off_t>(b->input.size())));
                entry.size += b->input.size();
                entry.compressed_size += b->output.size();
                progress.bytes_done += b->input.size();
                if (go_on) {
                    go_on = consumer_.data(b->entry, b->output.data(), b->output.size(), progress);
                }
                if (go_on && b->last) {
                    ++progress.files_done;
                    go_on = consumer_.end(b->entry, entry, progress);
                }
            }
            if (!go_on) {
                return false;
            }
            std::lock_guard lock(mutex_);
            ++next_deliver_;
            space_cv_.notify_one();
        }
    }

    // Hands the inputs of a group slot to the consumer; false when it
    // stopped.
    bool deliver_group(const Block& b, Progress& progress) {
        for (const Item& item : b.items) {
            if (item.failed) {
                ++progress.files_done;
                if (!consumer_.error(item.entry, item.message)) {
                    return false;
                }
                continue;
            }
            if (!consumer_.begin(item.entry, item.size)) {
                return false;
            }
            EntryResult entry{item.crc, item.size, item.end - item.begin};
            progress.bytes_done += item.size;
            if (!consumer_.data(item.entry, b.output.data() + item.begin, item.end - item.begin,
                                progress)) {
                return false;
            }
            ++progress.files_done;
            if (!consumer_.end(item.entry, entry, progress)) {
                return false;
            }
        }
        return true;
    }

    static constexpr size_t kGroupInputs = 256;

    const std::vector<BatchInput>& inputs_;
    BatchConsumer& consumer_;
    const size_t block_size_;
    const unsigned threads_;
    const unsigned limit_;
    std::vector<std::unique_ptr<Block>> ring_;

    std::mutex mutex_;
    std::condition_variable space_cv_, work_cv_, ready_cv_;
    std::deque<uint64_t> work_;
    uint64_t next_read_ = 0;    // sequence number of the next block read
    uint64_t next_deliver_ = 0; // sequence number of the next block delivered
    bool reader_done_ = false;
    bool stop_ = false;
    unsigned peak_ = 0;
};

} // namespace

bool run_batch(const std::vector<BatchInput>& inputs, BatchConsumer& consumer,
               const BatchOptions& options, BatchStats* stats, std::string* setup_error) {
    Batch batch(inputs, consumer, options);
    return batch.run(stats, setup_error);
}

} // namespace quarrion::deflate
