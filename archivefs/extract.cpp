// extract.cpp -- copying archive entries to files, inflating ahead on worker
// threads.

#include "extract.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "deflate.h"
#include "entry_reader.h"

namespace quarrion::archivefs {

namespace {

// Mapped blocks kept for reuse, process-wide: a fresh mapping costs a page
// fault for every page touched, more than inflating into a warm one, and
// unmapping makes the system stop every thread of the process.  At most
// kPoolLimit bytes are kept.
class BlockPool {
  public:
    static BlockPool& instance() {
        static BlockPool* pool = new BlockPool; // never destroyed: used until exit
        return *pool;
    }
    // A block of at least n bytes (its capacity in *capacity), or null.
    uint8_t* take(size_t n, size_t* capacity) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < blocks_.size(); ++i) {
                if (blocks_[i].second >= n && blocks_[i].second <= 2 * n + kRound) {
                    uint8_t* p = blocks_[i].first;
                    *capacity = blocks_[i].second;
                    kept_ -= *capacity;
                    blocks_[i] = blocks_.back();
                    blocks_.pop_back();
                    return p;
                }
            }
        }
        size_t size = (n + kRound - 1) / kRound * kRound;
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            return nullptr;
        }
        *capacity = size;
        return static_cast<uint8_t*>(p);
    }
    void give(uint8_t* p, size_t capacity) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The oldest blocks go first when the new one would not fit.
        while (!blocks_.empty() && kept_ + capacity > kPoolLimit) {
            auto [old, size] = blocks_.front();
            blocks_.erase(blocks_.begin());
            kept_ -= size;
            ::munmap(old, size);
        }
        if (capacity <= kPoolLimit) {
            blocks_.emplace_back(p, capacity);
            kept_ += capacity;
        } else {
            ::munmap(p, capacity);
        }
    }

  private:
    static constexpr size_t kRound = 64 * 1024;
    static constexpr size_t kPoolLimit = 8u << 20;
    std::mutex mutex_;
    std::vector<std::pair<uint8_t*, size_t>> blocks_;
    size_t kept_ = 0;
};

// Bytes held for an entry: small ones from the allocator, large ones in
// blocks of the pool.
class Buffer {
  public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { reset(); }

    // Room for n bytes (contents undefined); false when there is none.
    bool allocate(size_t n) {
        reset();
        if (n == 0) {
            return true;
        }
        if (n >= kPoolFrom) {
            data_ = BlockPool::instance().take(n, &capacity_);
            pooled_ = data_ != nullptr;
        } else {
            data_ = static_cast<uint8_t*>(std::malloc(n));
        }
        size_ = data_ ? n : 0;
        return data_ != nullptr;
    }
    void reset() {
        if (data_) {
            if (pooled_) {
                BlockPool::instance().give(data_, capacity_);
            } else {
                std::free(data_);
            }
        }
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
        pooled_ = false;
    }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

  private:
    static constexpr size_t kPoolFrom = 128 * 1024;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool pooled_ = false;
};

// The worker threads, started on demand and kept until the process ends
// (never destroyed: a thread may still wait on it while the process exits).
// A task is a function run once on one thread; the pool starts a thread
// whenever a task would otherwise wait for one.
class WorkerPool {
  public:
    static WorkerPool& instance() {
        static WorkerPool* pool = new WorkerPool;
        return *pool;
    }
    void submit(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        if (idle_ < tasks_.size()) {
            ++threads_;
            std::thread([this] { run(); }).detach();
        } else {
            cv_.notify_one();
        }
    }
    unsigned threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return !tasks_.empty(); });
            --idle_;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    size_t idle_ = 0;
    unsigned threads_ = 0;
};

// A piece of a large entry inflated ahead of the writer.
struct Block {
    Buffer data;
    size_t length = 0; // how many of its bytes hold inflated data
};

struct Slot {
    bool ready = false;
    bool streamed = false; // the writer streams it itself
    bool failed = false;
    uint64_t cost = 0; // bytes counted in flight for it
    ExtractFailure failure;
    Buffer data;
    // A large entry a worker inflates ahead: the blocks it has inflated
    // and the writer has not taken yet, in order.  `finished` once the
    // worker has delivered the last (or failed); `abandoned` once the
    // writer wants no more (the worker then ends).
    bool ahead = false;
    bool finished = false;
    bool abandoned = false;
    std::deque<std::unique_ptr<Block>> blocks;
    // A file a worker wrote ahead for a sink that writes ahead: `wrote`
    // once it is done with it; `temp` the temporary file while it stands;
    // `create_error` when it could not be created; with `failed`, the
    // bytes written before the failure (`before_data`: it failed before
    // any data, as a damaged local header does).
    bool wrote = false;
    // Left to the writer because its gate was closed when the worker came
    // to create its file: what the worker inflated (if anything) stays in
    // `data`, and the writer makes the file when it reaches the item.
    bool deferred = false;
    // Written behind its closed gate into a file the sink parked (the
    // writer has it moved into its directory in order).
    bool parked = false;
    bool before_data = false;
    int create_error = 0;
    uint64_t bytes_ok = 0;
    uint64_t disk = 0; // bytes counted ahead on disk for it
    std::string temp;
};

// Back to the state of an item nobody has taken.
void reset_slot(Slot& slot) {
    slot.ready = slot.streamed = slot.failed = false;
    slot.cost = 0;
    slot.failure = ExtractFailure();
    slot.data.reset();
    slot.ahead = slot.finished = slot.abandoned = false;
    slot.blocks.clear();
    slot.wrote = slot.deferred = slot.parked = slot.before_data = false;
    slot.create_error = 0;
    slot.bytes_ok = 0;
    slot.disk = 0;
    slot.temp.clear();
}

ExtractFailure make_failure(int error, const std::string& verb, const std::string& path,
                            bool damaged = false, const char* text = nullptr) {
    ExtractFailure failure;
    failure.error = error;
    failure.damaged = damaged;
    failure.message =
        "error " + verb + " \"" + path + "\": " + (text ? text : std::strerror(error));
    return failure;
}

bool write_all(int fd, const uint8_t* bytes, size_t n, int* error) {
    while (n > 0) {
        ssize_t done = ::write(fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return false;
        }
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool read_all(int fd, uint64_t offset, uint8_t* bytes, size_t n) {
    while (n > 0) {
        ssize_t got = ::pread(fd, bytes, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// A new file beside `dest`, created exclusively; -1 with errno set when none
// can be made.
int create_temporary(const std::string& dest, std::string* name) {
    size_t slash = dest.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : dest.substr(0, slash);
    if (dir.empty()) {
        dir = "/";
    }
    std::string tail = slash == std::string::npos ? dest : dest.substr(slash + 1);
    // Room for the added characters within the longest name (255 bytes).
    if (tail.size() > 200) {
        tail.resize(200);
    }
    static std::atomic<unsigned> counter{0};
    static thread_local std::minstd_rand random(static_cast<unsigned>(::getpid()) ^
                                                static_cast<unsigned>(::time(nullptr)));
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = dir + (dir == "/" ? "." : "/.") + tail + ".part" + std::to_string(::getpid()) +
                "-" + std::to_string(counter++) + "-" + std::to_string(random() % 1000000);
        int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Room read beyond an entry's compressed data for its local header, name
// and extra fields.
constexpr size_t kWindowSlack = 30 + 1024 + 512;

// The archive seen through one read at an entry's local header: what lies
// in the window comes from memory, anything else from the file.
class WindowSource final : public zip::ByteSource {
  public:
    WindowSource(int fd, int64_t size, uint64_t base)
        : file_(fd), fd_(fd), size_(size), base_(base) {}
    // Reads as much of the window as the file holds.
    void fill(Buffer& window) {
        uint64_t want = window.size();
        if (size_ >= 0 && base_ < static_cast<uint64_t>(size_)) {
            want = std::min<uint64_t>(want, static_cast<uint64_t>(size_) - base_);
        } else {
            return;
        }
        if (want > 0 && read_all(fd_, base_, window.data(), static_cast<size_t>(want))) {
            data_ = window.data();
            length_ = static_cast<size_t>(want);
        }
    }
    int64_t size() override { return size_ >= 0 ? size_ : file_.size(); }
    bool read_at(uint64_t offset, void* buffer, size_t n) override {
        if (n == 0) {
            return true;
        }
        if (const uint8_t* bytes = view(offset, n)) {
            std::memcpy(buffer, bytes, n);
            return true;
        }
        return file_.read_at(offset, buffer, n);
    }
    // The bytes [offset, offset + n) when the window holds them, else null.
    const uint8_t* view(uint64_t offset, uint64_t n) const {
        if (data_ && offset >= base_ && offset - base_ <= length_ &&
            n <= length_ - (offset - base_)) {
            return data_ + (offset - base_);
        }
        return nullptr;
    }

  private:
    zip::FdSource file_;
    int fd_;
    int64_t size_;
    uint64_t base_;
    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
};

class Pipeline;
// The extraction running on this thread (abandon_extraction()).
thread_local Pipeline* current_pipeline = nullptr;

class Pipeline {
  public:
    Pipeline(const std::vector<ExtractItem>& items, ExtractSink& sink,
             const ExtractOptions& options, const std::atomic<bool>* stop_flag)
        : items_(items), sink_(sink), options_(options), stop_flag_(stop_flag),
          slots_(items.size()) {
        threads_ = options_.threads ? options_.threads : deflate::default_threads();
        max_entries_ = options_.entries_in_flight ? options_.entries_in_flight : 4 * threads_ + 2;
        if (options_.chunk == 0) {
            options_.chunk = 50000;
        }
        // A large entry inflated ahead holds at most kAheadBlocks blocks
        // queued, one being inflated and one being written, all within half
        // of what may be held ahead (and never more than 4 MiB).
        uint64_t budget = std::min<uint64_t>(4u << 20, options_.bytes_in_flight / 2);
        block_size_ = std::max<size_t>(16 * 1024, budget / (kAheadBlocks + 2) / 4096 * 4096);
    }

    ~Pipeline() {
        discard_ahead();
        if (decompressor_) {
            libdeflate_free_decompressor(decompressor_);
        }
        for (auto& [path, fd] : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool run(ExtractStats* stats) {
        // The archives are opened here, once; workers read them with pread.
        for (const ExtractItem& item : items_) {
            if (item.entry && !fds_.count(item.entry->archive_path())) {
                int fd = ::open(item.entry->archive_path().c_str(), O_RDONLY | O_CLOEXEC);
                fds_[item.entry->archive_path()] = fd >= 0 ? fd : -errno;
                struct stat st;
                if (fd >= 0) {
                    sizes_[fd] = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
                }
            }
        }
        // The writer prepares an item itself when no worker has taken it
        // yet, so a short list needs few workers, and one item none.
        // Workers pay only when there is much to inflate: starting them, handing
        // entries over and the system's bookkeeping for a process of several
        // threads cost more than inflating a few small entries on this
        // thread.
        uint64_t packed = 0;
        for (const ExtractItem& item : items_) {
            if (item.entry && item.entry->method != 0) {
                packed += item.entry->compressed_size;
            }
        }
        // Writing ahead pays for any count of files: creating a file costs
        // the system more than inflating a small one.
        ahead_ = sink_.writes_ahead();
        if (ahead_) {
            // One file needs no other thread.
            threads_ = static_cast<unsigned>(
                std::min<size_t>(threads_, items_.size() < 2 ? 0 : items_.size()));
        } else {
            if (packed < options_.worker_threshold) {
                threads_ = 0;
            }
            threads_ = static_cast<unsigned>(std::min<size_t>(threads_, items_.size() / 2));
        }
        ahead_ = ahead_ && threads_ > 0;
        parks_ = ahead_ && sink_.parks_ahead();
        Pipeline* outer = current_pipeline;
        current_pipeline = this;
        start_workers();
        bool complete = true;
        for (size_t i = 0; i < items_.size() && complete && !abandoned_; ++i) {
            complete = write_item(i);
        }
        current_pipeline = outer;
        discard_ahead();
        if (stats) {
            stats->threads = threads_;
            stats->peak_bytes_in_flight = peak_;
            stats->streamed = streamed_ + streamed_ahead_;
            stats->streamed_ahead = streamed_ahead_;
            stats->written_ahead = written_ahead_;
            stats->rewritten = rewritten_;
            stats->parked = parked_;
        }
        return complete && !abandoned_;
    }

    // Ends the run from within a sink call: the workers stop and what they
    // wrote ahead is removed.
    void abandon() {
        abandoned_ = true;
        discard_ahead();
    }

  private:
    bool stop_requested() const {
        return abandoned_ || (stop_flag_ && stop_flag_->load(std::memory_order_relaxed));
    }

    // Ends the workers' part of this run and waits until none of them
    // touches it any more (the threads go back to the pool).
    void stop_workers() {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        work_cv_.notify_all();
        room_cv_.notify_all();
        idle_cv_.wait(lock, [this] { return running_ == 0; });
    }

    void start_workers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = false;
            abort_.store(false);
            running_ = threads_;
        }
        for (unsigned t = 0; t < threads_; ++t) {
            WorkerPool::instance().submit([this] {
                work();
                std::lock_guard<std::mutex> lock(mutex_);
                if (--running_ == 0) {
                    idle_cv_.notify_all();
                }
            });
        }
    }

    // Stops the workers (a file being written ahead is given up) and
    // removes the temporary files written ahead that still stand.
    void discard_ahead() {
        abort_.store(true);
        stop_workers();
        for (Slot& slot : slots_) {
            if (!slot.temp.empty()) {
                ::unlink(slot.temp.c_str());
                slot.temp.clear();
            }
        }
    }

    // Whether item i is too large to hold whole.
    bool is_large(size_t i) const {
        const EntryPtr& entry = items_[i].entry;
        return entry && (entry->size > options_.whole_limit ||
                         entry->compressed_size > options_.whole_limit);
    }

    // Bytes an item holds while it waits for the writer (0 for one the
    // writer streams itself; the blocks in flight for one a worker
    // inflates ahead).
    uint64_t cost_of(size_t i, bool ahead) const {
        const EntryPtr& entry = items_[i].entry;
        if (!entry) {
            return 0;
        }
        if (is_large(i)) {
            return ahead ? uint64_t{block_size_} * (kAheadBlocks + 2) : 0;
        }
        return entry->size + (entry->method == 0 ? 0 : entry->compressed_size);
    }

    bool can_claim(size_t i) const {
        if (i >= items_.size() || i >= written_ + max_entries_) {
            return false;
        }
        // Behind a closed gate a worker could only inflate the item and
        // leave its file to the writer (unless the sink parks files): the
        // handing over costs more than the inflating saves, so without
        // parking the workers wait for the gate instead.
        if (ahead_ && !parks_ && items_[i].gate > written_) {
            return false;
        }
        // An item without an entry (one the sink handles itself) is the
        // writer's: handing it to a worker and back costs two switches.
        // When the sink parks files, a worker passes it (marking it ready
        // at once) to reach the items behind it.
        if (ahead_ && !parks_ && !items_[i].entry) {
            return false;
        }
        if (options_.hold && options_.hold->load(std::memory_order_relaxed)) {
            return false;
        }
        if (ahead_ && disk_ahead_ > 0 && items_[i].entry &&
            disk_ahead_ + items_[i].entry->size > options_.bytes_ahead) {
            return false;
        }
        uint64_t cost = cost_of(i, true);
        return in_flight_ == 0 || cost == 0 || in_flight_ + cost <= options_.bytes_in_flight;
    }

    void work() {
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_cv_.wait(
                lock, [this] { return stopping_ || next_ >= items_.size() || can_claim(next_); });
            if (stopping_ || next_ >= items_.size()) {
                break;
            }
            size_t i = next_++;
            Slot& slot = slots_[i];
            const bool large = is_large(i) && items_[i].entry->size > 0;
            if (ahead_) {
                claim_ahead(i, slot, large);
            } else {
                slot.ahead = large;
                slot.cost = cost_of(i, true);
            }
            in_flight_ += slot.cost;
            peak_ = std::max(peak_, in_flight_);
            if (can_claim(next_)) {
                work_cv_.notify_one();
            }
            lock.unlock();
            if (ahead_) {
                write_ahead(i, slot, large, decompressor);
                lock.lock();
                written_ahead(slot);
            } else if (slot.ahead) {
                // Marks the slot ready itself, with its first block.
                inflate_ahead(i, slot);
                lock.lock();
            } else {
                prepare(i, slot, decompressor);
                lock.lock();
                slot.ready = true;
            }
            // Only the writer waits for a slot.
            ready_cv_.notify_one();
            if (can_claim(next_)) {
                work_cv_.notify_one();
            }
        }
        lock.unlock();
        libdeflate_free_decompressor(decompressor);
    }

    // Takes item i to be written ahead (the lock held): its cost in memory
    // (a large entry's blocks, else its data) and the room it takes on disk.
    void claim_ahead(size_t i, Slot& slot, bool large) {
        slot.cost = large ? kAheadStreamCost : cost_of(i, true);
        slot.disk = items_[i].entry ? items_[i].entry->size : 0;
        disk_ahead_ += slot.disk;
    }

    // Marks a slot written ahead ready (the lock held): once its data is on
    // disk, what it held in memory is free.
    void written_ahead(Slot& slot) {
        if (slot.wrote) {
            in_flight_ -= slot.cost;
            slot.cost = 0;
        }
        slot.ready = true;
    }

    // Reads (and inflates) item i into its slot, or marks it streamed or failed.
    void prepare(size_t i, Slot& slot, libdeflate_decompressor* decompressor) {
        const ExtractItem& item = items_[i];
        const EntryPtr& entry = item.entry;
        if (!entry) {
            slot.failed = true;
            slot.failure =
                make_failure(ENOENT, "reading", item.dest, false, "no such archive entry");
            return;
        }
        if (slot.cost == 0 && entry->size > 0) {
            slot.streamed = true;
            return;
        }
        int fd = fds_.at(entry->archive_path());
        if (fd < 0) {
            slot.failed = true;
            slot.failure = make_failure(-fd, "reading", entry->archive_path());
            return;
        }
        // One read brings the local header and, usually, all the data.
        Buffer window;
        WindowSource source(fd, sizes_.at(fd), entry->local_header_offset);
        if (entry->compressed_size <= options_.whole_limit &&
            window.allocate(static_cast<size_t>(entry->compressed_size) + kWindowSlack)) {
            source.fill(window);
        }
        zip::EntryData data;
        zip::ReadStatus status =
            zip::read_entry_data(source, entry->local_header_offset,
                                 {entry->crc32, entry->compressed_size, entry->size}, data);
        if (status != zip::ReadStatus::ok) {
            slot.failed = true;
            slot.failure = make_failure(
                EIO, "reading", std::string(entry->full_path), status == zip::ReadStatus::bad_local,
                status == zip::ReadStatus::bad_local ? "damaged archive entry (no local header)"
                                                     : nullptr);
            return;
        }
        const uint64_t size = data.sizes.uncompressed_size;
        const uint64_t packed = data.sizes.compressed_size;
        if (size > options_.whole_limit || packed > options_.whole_limit) {
            slot.streamed = true;
            return;
        }
        auto damaged = [&](const char* why) {
            slot.failed = true;
            slot.data.reset();
            slot.failure = make_failure(EIO, "reading", std::string(entry->full_path), true, why);
        };
        if (!slot.data.allocate(size)) {
            slot.failed = true;
            slot.failure = make_failure(ENOMEM, "reading", std::string(entry->full_path));
            return;
        }
        if (data.header.method == zip::kMethodStored) {
            if (packed != size) {
                return damaged("damaged archive entry (sizes differ)");
            }
            if (!source.read_at(data.start, slot.data.data(), size)) {
                slot.failed = true;
                slot.data.reset();
                slot.failure = make_failure(EIO, "reading", std::string(entry->full_path));
                return;
            }
        } else {
            Buffer input;
            const uint8_t* packed_data = source.view(data.start, packed);
            if (!packed_data) {
                if (!input.allocate(packed) || !read_all(fd, data.start, input.data(), packed)) {
                    slot.failed = true;
                    slot.data.reset();
                    slot.failure = make_failure(EIO, "reading", std::string(entry->full_path));
                    return;
                }
                packed_data = input.data();
            }
            if (!decompressor ||
                libdeflate_deflate_decompress(decompressor, packed_data, packed, slot.data.data(),
                                              size, nullptr) != LIBDEFLATE_SUCCESS) {
                return damaged("damaged archive entry (invalid compressed data)");
            }
        }
        if (static_cast<uint32_t>(libdeflate_crc32(0, slot.data.data(), size)) != entry->crc32) {
            return damaged("damaged archive entry (CRC-32 mismatch)");
        }
    }

    // A worker's part for a large entry: inflates it (zlib, through an
    // EntryReader, which fails its last read on a CRC-32 mismatch) into
    // blocks queued for the writer, waiting while kAheadBlocks are queued.
    // Ends when the entry is delivered or has failed, when the writer
    // abandons it, or when the run stops.
    void inflate_ahead(size_t i, Slot& slot) {
        const EntryPtr& entry = items_[i].entry;
        ExtractFailure failure;
        bool failed = false;
        auto finish = [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failed) {
                slot.failed = true;
                slot.failure = std::move(failure);
            }
            slot.finished = true;
            slot.ready = true;
            ready_cv_.notify_one();
        };
        int archive = fds_.at(entry->archive_path());
        if (archive < 0) {
            failure = make_failure(-archive, "reading", entry->archive_path());
            failed = true;
            return finish();
        }
        zip::ReadStatus status;
        std::unique_ptr<EntryReader> reader = EntryReader::open(
            std::make_unique<zip::FdSource>(archive), entry, &status, options_.whole_limit);
        if (!reader) {
            failure = make_failure(
                EIO, "reading", std::string(entry->full_path), status == zip::ReadStatus::bad_local,
                status == zip::ReadStatus::bad_local ? "damaged archive entry (no local header)"
                                                     : nullptr);
            failed = true;
            return finish();
        }
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                room_cv_.wait(lock, [&] {
                    return stopping_ || slot.abandoned || slot.blocks.size() < kAheadBlocks;
                });
                if (stopping_ || slot.abandoned) {
                    break;
                }
            }
            if (stop_requested()) {
                break;
            }
            auto block = std::make_unique<Block>();
            if (!block->data.allocate(block_size_)) {
                failure = make_failure(ENOMEM, "reading", std::string(entry->full_path));
                failed = true;
                break;
            }
            bool end = false;
            while (block->length < block_size_) {
                int error = 0;
                ptrdiff_t got = reader->read(block->data.data() + block->length,
                                             block_size_ - block->length, &error);
                if (got < 0) {
                    failure =
                        make_failure(EIO, "reading", std::string(entry->full_path), true,
                                     "damaged archive entry (invalid data or CRC-32 mismatch)");
                    failed = true;
                    break;
                }
                if (got == 0) {
                    end = true;
                    break;
                }
                block->length += static_cast<size_t>(got);
            }
            if (failed) {
                break;
            }
            if (block->length > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (slot.abandoned) {
                    break;
                }
                slot.blocks.push_back(std::move(block));
                slot.ready = true;
                ready_cv_.notify_one();
            }
            if (end) {
                break;
            }
        }
        finish();
    }

    // A worker's part for a sink that writes ahead: inflates item i (held
    // whole, or streamed through an EntryReader when large), creates its
    // temporary file through the sink, writes it, lets the sink finish it
    // and closes it.  An item that fails before its file exists (damaged
    // or missing data held whole, an entry to stream the writer's way) is
    // left to the writer, which handles it in order as it would without
    // workers.  Sets `wrote` when the file was attempted.
    //
    // An item whose gate is still closed when its file is to be made is
    // written into a file the sink parks (park_ahead), or, when it parks
    // none, left to the writer (`deferred`), with its data kept; the
    // writer then calls this again with `prepared` to make and write the
    // file.
    void write_ahead(size_t i, Slot& slot, bool large, libdeflate_decompressor* decompressor,
                     bool prepared = false) {
        const EntryPtr& entry = items_[i].entry;
        if (!prepared && (!entry || !large || items_[i].in_order)) {
            prepare(i, slot, decompressor);
            if (!entry || slot.failed || slot.streamed || items_[i].in_order) {
                return;
            }
        }
        int fd = -1;
        std::string file;
        if (items_[i].gate > 0 && !gate_open(items_[i].gate)) {
            if (!parks_ || abort_.load(std::memory_order_relaxed) ||
                (fd = sink_.park_ahead(i, &file)) < 0) {
                slot.deferred = true;
                return;
            }
            slot.parked = true;
        }
        if (abort_.load(std::memory_order_relaxed)) {
            if (fd >= 0) {
                ::close(fd);
                ::unlink(file.c_str());
            }
            slot.data.reset();
            return;
        }
        if (fd < 0) {
            fd = sink_.create_ahead(i, &file);
        }
        if (fd < 0) {
            slot.create_error = errno ? errno : EIO;
            slot.data.reset();
            slot.wrote = true;
            return;
        }
        slot.temp = file;
        bool ok = true;
        bool aborted = false;
        if (!large) {
            const uint8_t* bytes = slot.data.data();
            const size_t size = slot.data.size();
            size_t at = 0;
            while (at < size) {
                ssize_t n = ::write(fd, bytes + at, std::min<size_t>(size - at, 1u << 20));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    slot.failure = make_failure(errno, "writing", file);
                    ok = false;
                    break;
                }
                at += static_cast<size_t>(n);
                if (abort_.load(std::memory_order_relaxed)) {
                    aborted = true;
                    break;
                }
            }
            slot.bytes_ok = at;
            slot.data.reset();
        } else {
            ok = stream_ahead(entry, slot, fd, file, &aborted);
        }
        ok = ok && !aborted;
        if (ok) {
            sink_.complete(i, fd);
        }
        if (::close(fd) != 0 && ok) {
            slot.failure = make_failure(errno, "writing", file);
            ok = false;
        }
        if (!ok) {
            ::unlink(file.c_str());
            slot.temp.clear();
            slot.failed = !aborted;
        }
        slot.wrote = !aborted;
    }

    // Whether the writer has finished with the items before `gate`.
    bool gate_open(size_t gate) {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_ >= gate;
    }

    // A large entry streamed into its temporary file by a worker: false
    // with the slot's failure set, or with *aborted when the run ends.
    bool stream_ahead(const EntryPtr& entry, Slot& slot, int fd, const std::string& file,
                      bool* aborted) {
        int archive = fds_.at(entry->archive_path());
        if (archive < 0) {
            slot.failure = make_failure(-archive, "reading", entry->archive_path());
            slot.before_data = true;
            return false;
        }
        zip::ReadStatus status;
        std::unique_ptr<EntryReader> reader = EntryReader::open(
            std::make_unique<zip::FdSource>(archive), entry, &status, options_.whole_limit);
        if (!reader) {
            slot.failure = make_failure(
                EIO, "reading", std::string(entry->full_path), status == zip::ReadStatus::bad_local,
                status == zip::ReadStatus::bad_local ? "damaged archive entry (no local header)"
                                                     : nullptr);
            slot.before_data = true;
            return false;
        }
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kAheadStreamBuffer]);
        if (!buffer) {
            slot.failure = make_failure(ENOMEM, "reading", std::string(entry->full_path));
            slot.before_data = true;
            return false;
        }
        for (;;) {
            if (abort_.load(std::memory_order_relaxed)) {
                *aborted = true;
                return false;
            }
            int error = 0;
            ptrdiff_t got = reader->read(buffer.get(), kAheadStreamBuffer, &error);
            if (got < 0) {
                slot.failure =
                    make_failure(EIO, "reading", std::string(entry->full_path), true,
                                 "damaged archive entry (invalid data or CRC-32 mismatch)");
                return false;
            }
            if (got == 0) {
                return true;
            }
            size_t at = 0;
            while (at < static_cast<size_t>(got)) {
                ssize_t n = ::write(fd, buffer.get() + at, static_cast<size_t>(got) - at);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    slot.failure = make_failure(errno, "writing", file);
                    slot.bytes_ok += at;
                    return false;
                }
                at += static_cast<size_t>(n);
            }
            slot.bytes_ok += at;
        }
    }

    // The writer's part for an item a worker wrote ahead: the sink's calls
    // in order (begin_ahead, progress for each chunk the file holds, done
    // or failed); the file is renamed only by the sink's done.
    bool write_written(size_t i) {
        Slot& slot = slots_[i];
        if (stop_requested()) {
            return false;
        }
        const int error = slot.create_error                      ? slot.create_error
                          : slot.failed && !slot.failure.damaged ? slot.failure.error
                                                                 : 0;
        if (error == ENOSPC || error == EDQUOT) {
            return rewrite_in_order(i);
        }
        ++written_ahead_;
        if (slot.parked && !slot.failed && !slot.create_error) {
            if (!sink_.unpark(i, &slot.temp)) {
                // Written again in order, into its directory; the workers
                // park no more unless the sink says it still can.
                ::unlink(slot.temp.c_str());
                slot.temp.clear();
                --written_ahead_;
                return rewrite_in_order(i, false);
            }
            ++parked_;
        }
        const std::string* file = slot.create_error ? nullptr : &slot.temp;
        ExtractSink::Begin begin = sink_.begin_ahead(i, file);
        if (begin != ExtractSink::Begin::write || !file) {
            if (!slot.temp.empty()) {
                ::unlink(slot.temp.c_str());
                slot.temp.clear();
            }
            release(i);
            return begin != ExtractSink::Begin::stop;
        }
        // The chunks an in-order copy would have reported: those the file
        // holds whole (all of them unless it failed).
        const uint64_t size = items_[i].entry->size;
        const uint64_t limit = slot.failed ? slot.bytes_ok : size;
        const bool before_data =
            slot.failed && (slot.before_data || (slot.failure.damaged && slot.bytes_ok == 0));
        bool stopped = false;
        auto step = [&](uint64_t bytes) {
            if (stop_requested() || !sink_.progress(i, bytes)) {
                stopped = true;
            }
            return !stopped;
        };
        if (!before_data && size > 0 && step(0)) {
            for (uint64_t at = 0; at < size;) {
                uint64_t n = std::min<uint64_t>(options_.chunk, size - at);
                if (at + n > limit) {
                    break;
                }
                at += n;
                if (!step(n)) {
                    break;
                }
            }
        }
        std::string temp = std::move(slot.temp);
        slot.temp.clear();
        ExtractFailure failure = slot.failure;
        const bool failed = slot.failed;
        release(i);
        if (stopped) {
            ::unlink(temp.c_str());
            return false;
        }
        if (failed) {
            return sink_.failed(i, failure);
        }
        return sink_.done(i, temp);
    }

    // A file that found no room while files written ahead held some: they
    // are removed and the workers stopped, the file is written again in
    // order, as without workers, and then the workers go on after it.
    bool rewrite_in_order(size_t i, bool for_room = true) {
        abort_.store(true);
        stop_workers();
        if (!for_room) {
            parks_ = sink_.parks_ahead();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t j = i; j < slots_.size(); ++j) {
                if (!slots_[j].temp.empty()) {
                    ::unlink(slots_[j].temp.c_str());
                }
                reset_slot(slots_[j]);
            }
            in_flight_ = 0;
            disk_ahead_ = 0;
            next_ = i;
            written_ = i;
        }
        if (for_room) {
            ++rewritten_;
        }
        const bool was_ahead = ahead_;
        const unsigned threads = threads_;
        ahead_ = false;
        threads_ = 0;
        bool result = write_item(i);
        ahead_ = was_ahead;
        threads_ = threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            next_ = std::max(next_, i + 1);
        }
        start_workers();
        return result;
    }

    void release(size_t i) {
        bool wake = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& slot = slots_[i];
            in_flight_ -= slot.cost;
            slot.cost = 0;
            disk_ahead_ -= slot.disk;
            slot.disk = 0;
            slot.data.reset();
            slot.blocks.clear();
            slot.abandoned = true;
            written_ = i + 1;
            // With files written ahead, a worker woken for nothing it may
            // take costs a switch of threads per item; and one woken for
            // each item the writer finishes costs a wake-up per item: the
            // workers are woken once half of the items they may hold ahead
            // are free again (the one woken passes it on), or when the
            // writer has caught up with them.
            wake = !ahead_ || (can_claim(next_) &&
                               (next_ - written_ <= max_entries_ / 2 || next_ == written_));
        }
        if (!ahead_) {
            // Workers inflating a large entry ahead wait for room (never
            // when they write files ahead).
            room_cv_.notify_all();
        }
        // One worker at a time: the one woken passes it on while there is
        // more to take (a wake-up for all would only have them fight).
        if (wake) {
            work_cv_.notify_one();
        }
    }

    // Writes item i; false when the sink (or the stop flag) ends the run.
    bool write_item(size_t i) {
        Slot& slot = slots_[i];
        bool failed_early = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A large entry is left to a worker, so that its inflating
            // runs beside the writing (one is free to take it: the items
            // before it are done with).
            const bool to_worker =
                threads_ > 0 && is_large(i) && items_[i].entry && items_[i].entry->size > 0;
            if (next_ == i && ahead_) {
                // No worker has taken it: this thread writes it as a worker
                // would, whole before its lines (a file written in order
                // while others ahead hold room could find none where a copy
                // in order would).
                next_ = i + 1;
                const bool large = to_worker;
                claim_ahead(i, slot, large);
                in_flight_ += slot.cost;
                peak_ = std::max(peak_, in_flight_);
                lock.unlock();
                if (!decompressor_) {
                    decompressor_ = libdeflate_alloc_decompressor();
                }
                write_ahead(i, slot, large, decompressor_);
                lock.lock();
                written_ahead(slot);
            } else if (next_ == i && to_worker) {
                work_cv_.notify_one();
            } else if (next_ == i) {
                // No worker has taken it: the writer prepares it itself
                // rather than wait for one to be scheduled.
                next_ = i + 1;
                slot.cost = cost_of(i, false);
                in_flight_ += slot.cost;
                peak_ = std::max(peak_, in_flight_);
                lock.unlock();
                if (!decompressor_) {
                    decompressor_ = libdeflate_alloc_decompressor();
                }
                prepare(i, slot, decompressor_);
                lock.lock();
                slot.ready = true;
            }
            ready_cv_.wait(lock, [&] { return slot.ready; });
            // A large entry inflated ahead that failed before its first
            // block fails like one held whole.
            failed_early = slot.failed && slot.blocks.empty();
        }
        if (slot.deferred) {
            // Its gate is open now: this thread makes the file, with the
            // data the worker inflated.
            slot.deferred = false;
            if (!decompressor_) {
                decompressor_ = libdeflate_alloc_decompressor();
            }
            write_ahead(i, slot, is_large(i) && items_[i].entry->size > 0, decompressor_, true);
            std::lock_guard<std::mutex> lock(mutex_);
            written_ahead(slot);
        }
        if (slot.wrote) {
            return write_written(i);
        }
        if (ahead_ && !failed_early && items_[i].entry) {
            // An item the workers leave to this thread (one a read hook
            // changes, one whose local header says it is too large to
            // hold) is written alone, after the files ahead are removed.
            return rewrite_in_order(i);
        }
        const ExtractItem& item = items_[i];
        if (stop_requested()) {
            return false;
        }
        std::string file;
        int fd = -1;
        ExtractSink::Begin begin = sink_.begin_open(i, &file, &fd);
        if (begin != ExtractSink::Begin::write && fd >= 0) {
            ::close(fd);
            ::unlink(file.c_str());
        }
        if (begin == ExtractSink::Begin::stop) {
            return false;
        }
        if (begin == ExtractSink::Begin::skip) {
            release(i);
            return true;
        }
        const bool own = file.empty();
        if (failed_early) {
            if (fd >= 0) {
                ::close(fd);
            }
            if (!own) {
                ::unlink(file.c_str());
            }
            ExtractFailure failure = slot.failure;
            release(i);
            return sink_.failed(i, failure);
        }
        if (fd < 0) {
            fd = own ? create_temporary(item.dest, &file)
                     : ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            ExtractFailure failure = make_failure(errno, own ? "creating a file beside" : "opening",
                                                  own ? item.dest : file);
            release(i);
            return sink_.failed(i, failure);
        }
        // From here on, the file is removed unless it is complete.
        ExtractFailure failure;
        bool ok = true;
        bool stopped = false;
        auto fail = [&](ExtractFailure f) {
            failure = std::move(f);
            ok = false;
        };
        auto step = [&](uint64_t bytes) {
            if (stop_requested() || !sink_.progress(i, bytes)) {
                stopped = true;
            }
            return !stopped;
        };
        const EntryPtr& entry = item.entry;
        if (slot.ahead) {
            ++streamed_ahead_;
            write_ahead(*entry, slot, fd, file, step, fail, stopped);
        } else if (!slot.streamed) {
            uint8_t* bytes = slot.data.data();
            const size_t size = slot.data.size();
            if (options_.transform && size > 0) {
                options_.transform(*entry, 0, slot.data.data(), size);
            }
            if (size > 0 && step(0)) {
                for (size_t at = 0; at < size && ok;) {
                    size_t n = std::min(options_.chunk, size - at);
                    int error = 0;
                    if (!write_all(fd, bytes + at, n, &error)) {
                        fail(make_failure(error, "writing", file));
                        break;
                    }
                    at += n;
                    if (!step(n)) {
                        break;
                    }
                }
            }
        } else {
            ++streamed_;
            stream(entry, fd, file, step, fail, stopped);
        }
        release(i);
        if (ok && !stopped) {
            sink_.complete(i, fd);
        }
        if (::close(fd) != 0 && ok && !stopped) {
            fail(make_failure(errno, "writing", file));
        }
        if (ok && !stopped && own && ::rename(file.c_str(), item.dest.c_str()) != 0) {
            fail(make_failure(errno, "renaming", file));
        }
        if (!ok || stopped) {
            ::unlink(file.c_str());
            return stopped ? false : sink_.failed(i, failure);
        }
        return sink_.done(i, own ? item.dest : file);
    }

    // The writer's part for a large entry a worker inflates ahead: writes
    // each block as it comes, in chunks.
    template <typename Step, typename Fail>
    void write_ahead(const Entry& entry, Slot& slot, int fd, const std::string& file, Step& step,
                     Fail& fail, bool& stopped) {
        if (!step(0)) {
            return;
        }
        uint64_t position = 0;
        for (;;) {
            std::unique_ptr<Block> block;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_cv_.wait(lock, [&] { return !slot.blocks.empty() || slot.finished; });
                if (slot.blocks.empty()) {
                    if (stop_requested()) {
                        stopped = true;
                    } else if (slot.failed) {
                        fail(slot.failure);
                    }
                    return;
                }
                block = std::move(slot.blocks.front());
                slot.blocks.pop_front();
            }
            room_cv_.notify_all();
            uint8_t* bytes = block->data.data();
            if (options_.transform) {
                options_.transform(entry, position, bytes, block->length);
            }
            position += block->length;
            for (size_t at = 0; at < block->length;) {
                size_t n = std::min(options_.chunk, block->length - at);
                int error = 0;
                if (!write_all(fd, bytes + at, n, &error)) {
                    fail(make_failure(error, "writing", file));
                    return;
                }
                at += n;
                if (!step(n)) {
                    return;
                }
            }
        }
    }

    // The writer's copy of an entry too large to hold: zlib through an
    // EntryReader, which fails its last read on a CRC-32 mismatch.
    template <typename Step, typename Fail>
    void stream(const EntryPtr& entry, int fd, const std::string& file, Step& step, Fail& fail,
                bool& stopped) {
        int archive = fds_.at(entry->archive_path());
        if (archive < 0) {
            fail(make_failure(-archive, "reading", entry->archive_path()));
            return;
        }
        zip::ReadStatus status;
        std::unique_ptr<EntryReader> reader =
            EntryReader::open(std::make_unique<zip::FdSource>(archive), entry, &status);
        if (!reader) {
            fail(make_failure(
                EIO, "reading", std::string(entry->full_path), status == zip::ReadStatus::bad_local,
                status == zip::ReadStatus::bad_local ? "damaged archive entry (no local header)"
                                                     : nullptr));
            return;
        }
        if (!step(0)) {
            return;
        }
        std::vector<uint8_t> buffer(options_.chunk);
        uint64_t position = 0;
        for (;;) {
            int error = 0;
            ptrdiff_t got = reader->read(buffer.data(), buffer.size(), &error);
            if (got < 0) {
                fail(make_failure(EIO, "reading", std::string(entry->full_path), true,
                                  "damaged archive entry (invalid data or CRC-32 mismatch)"));
                return;
            }
            if (got == 0) {
                return;
            }
            if (options_.transform) {
                options_.transform(*entry, position, buffer.data(), static_cast<size_t>(got));
            }
            position += static_cast<uint64_t>(got);
            if (!write_all(fd, buffer.data(), static_cast<size_t>(got), &error)) {
                fail(make_failure(error, "writing", file));
                return;
            }
            if (!step(static_cast<uint64_t>(got)) || stopped) {
                return;
            }
        }
    }

    const std::vector<ExtractItem>& items_;
    ExtractSink& sink_;
    ExtractOptions options_;
    const std::atomic<bool>* stop_flag_;
    unsigned threads_ = 1;
    size_t max_entries_ = 1;
    std::map<std::string, int> fds_; // archive path -> descriptor, or -errno
    std::map<int, int64_t> sizes_;   // descriptor -> the archive's size (-1: unknown)

    std::mutex mutex_;
    std::condition_variable work_cv_;  // workers wait for room
    std::condition_variable ready_cv_; // the writer waits for its item
    std::vector<Slot> slots_;
    size_t next_ = 0;    // the next item a worker claims
    size_t written_ = 0; // items the writer has finished with
    uint64_t in_flight_ = 0;
    uint64_t peak_ = 0;
    bool stopping_ = false;
    unsigned running_ = 0;            // workers still in work()
    std::condition_variable idle_cv_; // stop_workers waits for them
    size_t streamed_ = 0;
    size_t streamed_ahead_ = 0;
    // Files written ahead (a sink that writes ahead and workers).
    bool ahead_ = false;
    uint64_t disk_ahead_ = 0;        // their data the writer has not reached
    std::atomic<bool> abort_{false}; // workers give up the file they write
    bool abandoned_ = false;
    size_t written_ahead_ = 0;
    size_t rewritten_ = 0;
    // The sink parks files written behind a closed gate.  Changed by the
    // writer only while no worker runs (rewrite_in_order).
    bool parks_ = false;
    size_t parked_ = 0;
    static constexpr size_t kAheadStreamBuffer = 256 * 1024;
    static constexpr uint64_t kAheadStreamCost = 2 * kAheadStreamBuffer;
    static constexpr size_t kAheadBlocks = 2; // blocks queued for one large entry
    size_t block_size_ = 1u << 20;
    std::condition_variable room_cv_;                 // workers inflating ahead wait for the writer
    libdeflate_decompressor* decompressor_ = nullptr; // the writer's own
};

} // namespace

unsigned pool_threads() {
    return WorkerPool::instance().threads();
}

void abandon_extraction() {
    if (current_pipeline) {
        current_pipeline->abandon();
    }
}

bool extract(const std::vector<ExtractItem>& items, ExtractSink& sink,
             const ExtractOptions& options, ExtractStats* stats,
             const std::atomic<bool>* stop_flag) {
    Pipeline pipeline(items, sink, options, stop_flag);
    return pipeline.run(stats);
}

} // namespace quarrion::archivefs
