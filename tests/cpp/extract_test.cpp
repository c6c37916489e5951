// Tests of the extraction pipeline (extract.h): order and contents over many
// entries of every method, the bounds on what is held ahead, the stop flag,
// a write that fails, damaged data, the worker pool kept between runs, a
// file the sink opens itself, and large entries inflated ahead in blocks.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <random>
#include <sstream>

#include "extract.h"
#include "mount_table.h"
#include "zip_builder.h"

using namespace quarrion;
using namespace quarrion::archivefs;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary directory holding the archive file and the output directory.
class Extraction : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quarrion-extract-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        out_ = dir_ + "/out";
        ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Writes the archive and mounts it at /m; the items name every entry in
    // order, each to out/NAME.
    std::vector<ExtractItem> mount(const std::vector<test::BuiltEntry>& entries) {
        archive_ = dir_ + "/a.zip";
        built_ = test::build_archive(entries);
        std::ofstream(archive_, std::ios::binary) << built_.bytes;
        int fd = open(archive_.c_str(), O_RDONLY);
        zip::FdSource source(fd);
        EXPECT_EQ(table_.mount(source, archive_, "/m").status, MountStatus::ok);
        close(fd);
        std::vector<ExtractItem> items;
        for (const test::BuiltEntry& e : entries) {
            items.push_back({table_.lookup("/m/" + e.name), out_ + "/" + e.name});
        }
        return items;
    }

    std::string dir_, out_, archive_;
    test::BuiltArchive built_;
    MountTable table_;
};

// Records what the pipeline reports.
struct Recorder : ExtractSink {
    std::vector<std::string> events;
    std::vector<uint64_t> bytes; // per item
    size_t stop_after_done = SIZE_MAX;
    std::atomic<bool>* flag = nullptr;

    Begin begin(size_t index, std::string*) override {
        events.push_back("begin " + std::to_string(index));
        bytes.resize(index + 1);
        return Begin::write;
    }
    bool progress(size_t index, uint64_t n) override {
        EXPECT_LE(n, 50000u);
        bytes[index] += n;
        return true;
    }
    bool done(size_t index, const std::string&) override {
        events.push_back("done " + std::to_string(index));
        if (flag && index + 1 == stop_after_done) {
            flag->store(true);
        }
        return true;
    }
    bool failed(size_t index, const ExtractFailure& failure) override {
        events.push_back("failed " + std::to_string(index) + (failure.damaged ? " damaged" : "") +
                         " " + std::to_string(failure.error));
        return true;
    }
};

// Every item was begun and done in order, with all its bytes reported,
// and holds its entry's data.
template <typename Items>
void expect_written_in_order(const Recorder& sink, const Items& items,
                             const std::vector<test::BuiltEntry>& entries) {
    ASSERT_EQ(sink.events.size(), 2 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(sink.events[2 * i], "begin " + std::to_string(i));
        EXPECT_EQ(sink.events[2 * i + 1], "done " + std::to_string(i));
        EXPECT_EQ(read_file(items[i].dest), entries[i].data) << entries[i].name;
        EXPECT_EQ(sink.bytes[i], entries[i].data.size());
    }
}

std::vector<test::BuiltEntry> sample_entries(size_t count) {
    std::mt19937 random(15);
    std::vector<test::BuiltEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        size_t size = i % 7 == 0 ? 0 : random() % 120000;
        std::string data(size, '\0');
        for (size_t j = 0; j < size; ++j) {
            data[j] = static_cast<char>(j % 3 == 0 ? random() : 'a' + j % 17);
        }
        entries.emplace_back("f" + std::to_string(i), data, i % 3 != 0);
    }
    return entries;
}

TEST_F(Extraction, ManyEntriesInOrderWithinTheBounds) {
    auto entries = sample_entries(200);
    // One beyond what is held whole: streamed by the writer.
    entries.emplace_back("large", std::string(600000, 'x') + "end", true);
    auto items = mount(entries);
    Recorder sink;
    ExtractOptions options;
    options.threads = 4;
    options.bytes_in_flight = 512 * 1024;
    options.whole_limit = 300000;
    options.worker_threshold = 0; // workers even for this little
    ExtractStats stats;
    ASSERT_TRUE(extract(items, sink, options, &stats));
    expect_written_in_order(sink, items, entries);
    EXPECT_LE(stats.peak_bytes_in_flight, options.bytes_in_flight);
    EXPECT_EQ(stats.streamed, 1u);
    EXPECT_EQ(stats.threads, 4u);
    EXPECT_EQ(names_in(out_).size(), entries.size()); // no temporary files left
}

TEST_F(Extraction, StopFlagEndsTheRun) {
    auto items = mount(sample_entries(60));
    std::atomic<bool> flag{false};
    Recorder sink;
    sink.flag = &flag;
    sink.stop_after_done = 10;
    EXPECT_FALSE(extract(items, sink, {}, nullptr, &flag));
    EXPECT_EQ(sink.events.back(), "done 9");
    EXPECT_EQ(names_in(out_).size(), 10u);
}

TEST_F(Extraction, DamagedDataLeavesNothing) {
    std::vector<test::BuiltEntry> entries = {
        {"a", std::string(70000, 'a') + "tail"}, {"b", std::string(1000, 'b'), false}, {"c", "c"}};
    auto items = mount(entries);
    // A byte of b's stored data changed: its CRC-32 no longer matches.
    std::fstream f(archive_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(built_.data_offsets[1] + 10);
    f.put('X');
    f.close();
    Recorder sink;
    EXPECT_TRUE(extract(items, sink));
    EXPECT_EQ(sink.events[3], "failed 1 damaged " + std::to_string(EIO));
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"a", "c"}));
}

TEST_F(Extraction, FailedWriteLeavesNothing) {
    auto items = mount({{"small", "fits"}, {"big", std::string(300000, 'z')}, {"next", "ok"}});
    // A file size limit stands in for a full disk: the write beyond it fails.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    Recorder sink;
    bool complete = extract(items, sink);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(complete);
    EXPECT_EQ(sink.events[3], "failed 1 " + std::to_string(EFBIG));
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"next", "small"}));
}

TEST_F(Extraction, WorkersComeFromOnePool) {
    auto entries = sample_entries(80);
    auto items = mount(entries);
    ExtractOptions options;
    options.threads = 3;
    options.worker_threshold = 0;
    for (int run = 0; run < 3; ++run) {
        Recorder sink;
        ExtractStats stats;
        ASSERT_TRUE(extract(items, sink, options, &stats));
        EXPECT_EQ(stats.threads, 3u);
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(read_file(items[i].dest), entries[i].data) << entries[i].name;
        }
    }
    // The runs one after another share the threads the first started.
    EXPECT_GE(pool_threads(), 3u);
    EXPECT_LE(pool_threads(), 3u + 8u); // what other tests of this process started
}

// Opens each file itself under a name of its own and keeps what it got.
struct OpeningSink : Recorder {
    std::string dir;
    std::vector<std::string> files;
    Begin begin_open(size_t index, std::string* file, int* fd) override {
        Recorder::begin(index, file);
        *file = dir + "/own-" + std::to_string(index);
        *fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        return index == 1 ? Begin::skip : Begin::write;
    }
    bool done(size_t index, const std::string& file) override {
        files.push_back(file);
        return Recorder::done(index, file);
    }
};

TEST_F(Extraction, TheSinksOwnOpenFile) {
    std::vector<test::BuiltEntry> entries = {
        {"a", std::string(70000, 'a') + "tail"}, {"b", "skipped"}, {"c", ""}};
    auto items = mount(entries);
    OpeningSink sink;
    sink.dir = out_;
    ASSERT_TRUE(extract(items, sink));
    // Written where the sink opened it and left there; the skipped item's
    // file is gone.
    EXPECT_EQ(sink.files, (std::vector<std::string>{out_ + "/own-0", out_ + "/own-2"}));
    EXPECT_EQ(read_file(out_ + "/own-0"), entries[0].data);
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"own-0", "own-2"}));
}

// Data that deflates, but not to nothing.
std::string large_data(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (size_t j = 0; j < size; ++j) {
        data[j] = static_cast<char>(j % 5 == 0 ? random() : 'a' + j % 23);
    }
    return data;
}

// Options under which entries over 300,000 bytes are large and a few of
// them fit in what is held ahead.
ExtractOptions large_options() {
    ExtractOptions options;
    options.threads = 4;
    options.bytes_in_flight = 1u << 20;
    options.whole_limit = 300000;
    options.worker_threshold = 0;
    return options;
}

// Holds the writer at the first item long enough for the workers to take
// the large entries that follow and fill their blocks.
struct SlowStart : Recorder {
    Begin begin(size_t index, std::string* file) override {
        if (index == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return Recorder::begin(index, file);
    }
};

TEST_F(Extraction, LargeEntriesInflatedAheadInBlocks) {
    std::vector<test::BuiltEntry> entries = {{"first", "1"},
                                             {"big1", large_data(2000000, 1)},
                                             {"small", std::string(1000, 's')},
                                             {"big2", large_data(900001, 2), false},
                                             {"big3", large_data(1500000, 3)}};
    for (auto& e : sample_entries(20)) {
        entries.push_back(e);
    }
    auto items = mount(entries);
    SlowStart sink;
    ExtractOptions options = large_options();
    // Every piece of every entry is seen once, in order.
    std::vector<uint64_t> seen(entries.size());
    options.transform = [&](const Entry& entry, uint64_t at, uint8_t*, size_t n) {
        size_t index = 0;
        while (items[index].entry.get() != &entry) {
            ++index;
        }
        EXPECT_EQ(at, seen[index]) << entries[index].name;
        seen[index] += n;
    };
    ExtractStats stats;
    ASSERT_TRUE(extract(items, sink, options, &stats));
    expect_written_in_order(sink, items, entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(seen[i], entries[i].data.size());
    }
    EXPECT_EQ(stats.streamed, 3u);
    EXPECT_EQ(stats.streamed_ahead, 3u); // with workers, every large entry is theirs
    EXPECT_LE(stats.peak_bytes_in_flight, options.bytes_in_flight);
    EXPECT_EQ(names_in(out_).size(), entries.size());
}

TEST_F(Extraction, DamagedLargeEntriesLeaveNothing) {
    // Where a byte is changed (a fraction of the entry's data): deflated
    // data that no longer inflates or no longer matches its CRC-32, and
    // stored data found wrong only at its end, after blocks of it were
    // written.
    struct Case {
        bool deflate;
        double where;
    };
    const std::vector<Case> cases = {{true, 0.5}, {true, 0.95}, {false, 0.1}, {false, 0.99}};
    std::vector<test::BuiltEntry> entries = {{"a", "a"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        entries.emplace_back("big" + std::to_string(i), large_data(1200000, 4 + i),
                             cases[i].deflate);
    }
    entries.emplace_back("c", "c");
    auto items = mount(entries);
    std::fstream f(archive_, std::ios::binary | std::ios::in | std::ios::out);
    for (size_t i = 0; i < cases.size(); ++i) {
        size_t packed = cases[i].deflate ? built_.local_offsets[i + 2] - built_.data_offsets[i + 1]
                                         : entries[i + 1].data.size();
        size_t at = built_.data_offsets[i + 1] + static_cast<size_t>(packed * cases[i].where);
        f.seekg(at);
        char old = static_cast<char>(f.get());
        f.seekp(at);
        f.put(static_cast<char>(old ^ 0x55));
    }
    f.close();
    SlowStart sink;
    ExtractStats stats;
    EXPECT_TRUE(extract(items, sink, large_options(), &stats));
    EXPECT_EQ(stats.streamed_ahead, cases.size());
    ASSERT_EQ(sink.events.size(), 2 * entries.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(sink.events[2 * i + 3],
                  "failed " + std::to_string(i + 1) + " damaged " + std::to_string(EIO));
    }
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"a", "c"}));
}

// Ends the run (or leaves the item) once part of item 1 is written.
struct StopInLarge : SlowStart {
    enum How { refuse, flag_set, skip_it } how = refuse;
    std::atomic<bool>* stop = nullptr;
    Begin begin(size_t index, std::string* file) override {
        Begin b = SlowStart::begin(index, file);
        return how == skip_it && index == 1 ? Begin::skip : b;
    }
    bool progress(size_t index, uint64_t n) override {
        Recorder::progress(index, n);
        if (index == 1 && bytes[1] > 400000) {
            if (how == flag_set) {
                stop->store(true);
            } else if (how == refuse) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(Extraction, StopInTheMiddleOfALargeEntry) {
    std::vector<test::BuiltEntry> entries = {
        {"a", "a"}, {"big", large_data(3000000, 5)}, {"big2", large_data(2000000, 6)}, {"c", "c"}};
    auto items = mount(entries);
    for (auto how : {StopInLarge::refuse, StopInLarge::flag_set, StopInLarge::skip_it}) {
        SCOPED_TRACE(how);
        std::atomic<bool> flag{false};
        StopInLarge sink;
        sink.how = how;
        sink.stop = &flag;
        ExtractStats stats;
        auto start = std::chrono::steady_clock::now();
        bool complete = extract(items, sink, large_options(), &stats, &flag);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        if (how == StopInLarge::skip_it) {
            // The worker inflating the skipped entry leaves it; the rest is written.
            EXPECT_TRUE(complete);
            EXPECT_EQ(names_in(out_), (std::vector<std::string>{"a", "big2", "c"}));
            EXPECT_EQ(read_file(items[2].dest), entries[2].data);
        } else {
            EXPECT_FALSE(complete);
            EXPECT_EQ(sink.events.back(), "begin 1");
            EXPECT_EQ(names_in(out_), (std::vector<std::string>{"a"}));
            EXPECT_EQ(stats.streamed_ahead, 1u);
        }
        std::string command = "rm -f '" + out_ + "'/*";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
}

} // namespace

namespace {

// A sink whose files the workers write ahead, under ".NAME.ahead" beside
// the destination; done renames a file into place after checking that no
// later destination stands yet.
struct AheadSink : Recorder {
    std::string out;
    std::vector<ExtractItem>* items = nullptr;
    size_t stop_at = SIZE_MAX; // progress on this item stops the run
    std::atomic<size_t> created{0};
    bool later_seen = false;

    bool writes_ahead() const override { return true; }
    int create_ahead(size_t index, std::string* file) override {
        *file = out + "/.f" + std::to_string(index) + ".ahead";
        ++created;
        return ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    Begin begin_ahead(size_t index, const std::string* file) override {
        return file ? begin(index, nullptr) : Begin::skip;
    }
    Begin begin_open(size_t index, std::string* file, int* fd) override {
        // In order: the sink's own file, as create_ahead makes it.
        begin(index, nullptr);
        *fd = create_ahead(index, file);
        return *fd >= 0 ? Begin::write : Begin::skip;
    }
    bool progress(size_t index, uint64_t n) override {
        Recorder::progress(index, n);
        return index != stop_at;
    }
    bool done(size_t index, const std::string& file) override {
        for (size_t j = index + 1; j < items->size(); ++j) {
            later_seen = later_seen || ::access((*items)[j].dest.c_str(), F_OK) == 0;
        }
        EXPECT_EQ(::rename(file.c_str(), (*items)[index].dest.c_str()), 0);
        return Recorder::done(index, file);
    }
};

} // namespace

TEST_F(Extraction, FilesWrittenAheadArePutInPlaceInOrder) {
    auto entries = sample_entries(300);
    auto items = mount(entries);
    for (bool stop : {false, true}) {
        std::string command = "rm -rf '" + out_ + "'/* '" + out_ + "'/.f*";
        ASSERT_EQ(std::system(command.c_str()), 0);
        AheadSink sink;
        sink.out = out_;
        sink.items = &items;
        sink.stop_at = stop ? 150 : SIZE_MAX;
        ExtractOptions options;
        options.threads = 6;
        ExtractStats stats;
        EXPECT_EQ(extract(items, sink, options, &stats), !stop);
        EXPECT_GT(stats.written_ahead, 0u);
        EXPECT_FALSE(sink.later_seen);
        std::vector<std::string> names = names_in(out_);
        for (const std::string& name : names) {
            EXPECT_NE(name.rfind(".f", 0), 0u) << "left behind: " << name;
        }
        size_t expected = stop ? 150 : entries.size();
        EXPECT_EQ(names.size(), expected);
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(read_file(items[i].dest), entries[i].data) << entries[i].name;
            EXPECT_EQ(sink.events[2 * i], "begin " + std::to_string(i));
            EXPECT_EQ(sink.events[2 * i + 1], "done " + std::to_string(i));
        }
    }
}

namespace {

// Checks that a gated item's file is made only once the writer has begun
// every item before its gate.
struct GatedSink : AheadSink {
    std::atomic<size_t> begun{0};
    std::atomic<bool> early{false};
    int create_ahead(size_t index, std::string* file) override {
        if (begun.load() < (*items)[index].gate) {
            early = true;
        }
        return AheadSink::create_ahead(index, file);
    }
    Begin begin_ahead(size_t index, const std::string* file) override {
        Begin result = AheadSink::begin_ahead(index, file);
        begun = index + 1;
        return result;
    }
    Begin begin_open(size_t index, std::string* file, int* fd) override {
        begun = index + 1;
        return AheadSink::begin_open(index, file, fd);
    }
};

} // namespace

TEST_F(Extraction, GatedFilesAreMadeOnlyOnceTheWriterPassedTheGate) {
    auto entries = sample_entries(300);
    auto items = mount(entries);
    // Groups of seven: each item's gate is its group's first item.
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].gate = i / 7 * 7;
    }
    for (unsigned threads : {1u, 6u}) {
        std::string command = "rm -rf '" + out_ + "'/* '" + out_ + "'/.f*";
        ASSERT_EQ(std::system(command.c_str()), 0);
        GatedSink sink;
        sink.out = out_;
        sink.items = &items;
        ExtractOptions options;
        options.threads = threads;
        ExtractStats stats;
        EXPECT_TRUE(extract(items, sink, options, &stats));
        EXPECT_FALSE(sink.early);
        EXPECT_FALSE(sink.later_seen);
        EXPECT_GT(stats.written_ahead, 0u);
        EXPECT_EQ(names_in(out_).size(), entries.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(read_file(items[i].dest), entries[i].data) << entries[i].name;
            EXPECT_EQ(sink.events[2 * i], "begin " + std::to_string(i));
            EXPECT_EQ(sink.events[2 * i + 1], "done " + std::to_string(i));
        }
    }
}

namespace {

// A sink that parks the files behind a closed gate in a folder of its own
// and moves them beside their destination in order; with `refuse` the
// first move fails (as across file systems), and it parks no more.
struct ParkingSink : GatedSink {
    std::string park;
    bool refuse = false;
    std::atomic<size_t> parked{0};
    std::vector<size_t> unparked;
    bool early_unpark = false;

    bool parks_ahead() const override { return unparked_refused == 0; }
    int park_ahead(size_t index, std::string* file) override {
        *file = park + "/.f" + std::to_string(index) + ".parked";
        ++parked;
        return ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    bool unpark(size_t index, std::string* file) override {
        early_unpark = early_unpark || begun.load() != index;
        if (refuse) {
            ++unparked_refused;
            return false;
        }
        std::string moved = out + "/.f" + std::to_string(index) + ".ahead";
        EXPECT_EQ(::rename(file->c_str(), moved.c_str()), 0);
        *file = moved;
        unparked.push_back(index);
        return true;
    }
    size_t unparked_refused = 0;
};

} // namespace

TEST_F(Extraction, ParkedFilesAreMovedInPlaceInOrder) {
    auto entries = sample_entries(300);
    auto items = mount(entries);
    // Groups of three: each item's gate is its group's first item.
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].gate = i / 3 * 3;
    }
    const std::string park = dir_ + "/park";
    ASSERT_EQ(mkdir(park.c_str(), 0755), 0);
    // A run without a failed move, one where a move fails (the item is
    // written in order and nothing more is parked), and a stop.
    for (int run = 0; run < 3; ++run) {
        std::string command = "rm -rf '" + out_ + "'/* '" + out_ + "'/.f*";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ParkingSink sink;
        sink.out = out_;
        sink.park = park;
        sink.items = &items;
        sink.refuse = run == 1;
        sink.stop_at = run == 2 ? 150 : SIZE_MAX;
        ExtractOptions options;
        options.threads = 6;
        ExtractStats stats;
        EXPECT_EQ(extract(items, sink, options, &stats), run != 2);
        EXPECT_FALSE(sink.early);
        EXPECT_FALSE(sink.early_unpark);
        EXPECT_FALSE(sink.later_seen);
        EXPECT_EQ(names_in(park), std::vector<std::string>{}) << "run " << run;
        EXPECT_GT(sink.parked.load(), 0u);
        EXPECT_EQ(stats.parked, sink.unparked.size());
        EXPECT_TRUE(std::is_sorted(sink.unparked.begin(), sink.unparked.end()));
        EXPECT_EQ(sink.unparked_refused, run == 1 ? 1u : 0u);
        EXPECT_EQ(sink.unparked.empty(), run == 1);
        std::vector<std::string> names = names_in(out_);
        for (const std::string& name : names) {
            EXPECT_NE(name.rfind(".f", 0), 0u) << "left behind: " << name;
        }
        size_t expected = run == 2 ? 150 : entries.size();
        EXPECT_EQ(names.size(), expected);
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(read_file(items[i].dest), entries[i].data) << entries[i].name;
            EXPECT_EQ(sink.events[2 * i], "begin " + std::to_string(i));
            EXPECT_EQ(sink.events[2 * i + 1], "done " + std::to_string(i));
        }
    }
}
