// extract.h -- copying archive entries to files, inflating ahead on worker
// threads (internal to archivefs; no Tcl).
//
// extract() writes a list of mounted entries to files, strictly in the
// list's order, on the calling thread, while worker threads read and
// inflate the entries that follow.  What is held ahead is bounded both in
// entries and in bytes; an entry larger than `whole_limit` is not held
// whole: a worker inflates it ahead (zlib, through an EntryReader) into a
// short chain of fixed-size blocks that the writer writes as they come, the
// worker waiting while the chain is full, so memory stays flat whatever the
// sizes and the count.  (When no worker has taken it by its turn, the writer
// streams it itself.)
// Entries held whole are inflated by libdeflate, which is faster than zlib
// on whole buffers; stored entries are read as they are.
//
// Every file is written under a temporary name in its directory: either a
// name the sink provides (a file it has created), or one extract() creates
// itself beside the destination, exclusively and without following links.
// The data is checked against the entry's CRC-32 before the file is
// complete: a damaged entry, a failed read or a failed write removes what
// was written and reports the failure, so no damaged or partial file ever
// stands under its destination name.  Only then is the file renamed onto the
// destination (when extract() chose the name) and reported done.
//
// A sink may have the workers write ahead (writes_ahead()): a worker that
// has inflated an entry creates its temporary file through the sink
// (create_ahead, on the worker's thread), writes it, lets the sink finish
// it (complete) and closes it; nothing else happens out of order.  The
// calling thread then reaches the item in order and makes the same calls as
// for a file it writes itself (begin_ahead in place of begin_open, then
// progress for each chunk, done or failed), renaming nothing before done.
// An item with a gate (ExtractItem::gate) gets its file in its directory
// only once the writer has finished with the items before it.  Before
// then a worker either leaves it to the writer or, when the sink parks
// files (parks_ahead()), writes it all the same into a file the sink
// makes elsewhere (park_ahead); the writer, in order, lets the sink move
// that file into its directory (unpark) before begin_ahead, and when the
// sink cannot, removes it and writes the item itself (begin_open).
// Items without an entry stay with the writer.
// Only temporary files ever run ahead: a failure is reported when its item
// is reached, and when the run ends early (the sink stops it, the stop
// flag, abandon_extraction()) every temporary file written ahead is
// removed.  A file that failed for want of room (ENOSPC, EDQUOT) while
// files ahead of it held room is written again in order once they are
// gone, so that a full disk fails the same file as an in-order copy.
//
// The sink sees, for every item in order: begin; then, unless it skipped
// the item, progress 0 before the first chunk and progress n after each
// chunk of at most `chunk` bytes (no progress at all for an empty entry);
// then done or failed.  Every call runs on the calling thread; a call
// returning false stops the extraction at once: the file being written is
// removed, the workers end, and extract() returns false.

#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mount_table.h"

namespace quarrion::archivefs {

struct ExtractItem {
    EntryPtr entry;   // null: the item fails with ENOENT
    std::string dest; // the destination path
    // Written by the calling thread even when the sink writes ahead: the
    // options' transform changes its data (it runs on that thread only).
    bool in_order = false;
    // With a sink that writes ahead: a worker creates the item's file in
    // its directory only once the calling thread has finished with every
    // item before this index (0: at any time), so that the sink can make
    // what the file needs (its directory) in order; before then the data
    // may be inflated, and written into a parked file (park_ahead).
    size_t gate = 0;
};

struct ExtractOptions {
    unsigned threads = 0;               // worker threads; 0: deflate::default_threads()
    size_t chunk = 50000;               // bytes written between progress calls
    size_t whole_limit = 4u << 20;      // larger entries are streamed in blocks
    size_t bytes_in_flight = 16u << 20; // data held ahead (compressed and inflated)
    unsigned entries_in_flight = 0;     // 0: 4 per thread + 2
    // Worker threads start only when the entries to inflate hold at least
    // this many compressed bytes; below it the calling thread does all.
    uint64_t worker_threshold = 8u << 20;
    // Called on the writer's thread with each piece of an entry's data (its
    // position in the entry, the bytes) before it is written; may change the
    // bytes in place.
    std::function<void(const Entry&, uint64_t, uint8_t*, size_t)> transform;
    // While it is set, workers take no new item (the sink is paused); they
    // look again when the calling thread finishes an item.
    const std::atomic<bool>* hold = nullptr;
    // With a sink that writes ahead: the data of the files written ahead
    // that the calling thread has not reached yet (one file may exceed it
    // when it is the only one).
    uint64_t bytes_ahead = 64u << 20;
};

struct ExtractFailure {
    int error = 0;        // errno value (EIO for damaged data)
    bool damaged = false; // the entry's data failed to inflate or its CRC-32
    std::string message;  // English, naming the file: "error writing "...": ..."
};

class ExtractSink {
  public:
    enum class Begin { write, skip, stop };
    virtual ~ExtractSink() = default;
    // Before the item is written.  Returns skip to leave it, stop to end the
    // extraction, or write; with write, `*file` either stays empty (extract()
    // writes a temporary file beside the destination and renames it into
    // place) or names an existing file to write into, which extract()
    // truncates and leaves under that name when done (the sink puts it in
    // place).
    virtual Begin begin(size_t index, std::string* file) = 0;
    // Like begin; a sink that creates the file itself may also hand it over
    // open for writing in `*fd` (with `*file` naming it): extract() writes
    // it from its start, closes it and leaves it under that name.
    virtual Begin begin_open(size_t index, std::string* file, int* fd) {
        (void)fd;
        return begin(index, file);
    }
    // Whether workers write the files ahead (see above); asked once.
    virtual bool writes_ahead() const { return false; }
    // On a worker thread, several at once: creates the temporary file of
    // the item beside its destination and returns it open for writing, its
    // name in `*file`; -1 with errno set when it cannot be made (the sink
    // keeps what it needs to report that in begin_ahead).
    virtual int create_ahead(size_t index, std::string* file) {
        (void)index;
        (void)file;
        errno = ENOSYS;
        return -1;
    }
    // Whether workers may write the files behind a closed gate through
    // park_ahead; asked once, and again after an unpark failed.
    virtual bool parks_ahead() const { return false; }
    // On a worker thread, several at once, for an item whose gate is still
    // closed: like create_ahead, but the file is made where the item's
    // directory need not exist yet (a folder the sink can later move it
    // from into that directory by a rename).  -1 with errno set when it
    // cannot be made: the item is then left to the writer.
    virtual int park_ahead(size_t index, std::string* file) {
        (void)index;
        (void)file;
        errno = ENOSYS;
        return -1;
    }
    // In order, before begin_ahead, for a file that park_ahead made
    // (complete and checked): moves it into its directory, `*file` then
    // naming it there (or leaves it, when begin_ahead is to skip the item).
    // False when it cannot be moved: the file is removed and the item
    // written in order as if no worker had taken it (begin_open).
    virtual bool unpark(size_t index, std::string* file) {
        (void)index;
        (void)file;
        return false;
    }
    // In order, for an item a worker has handled: like begin_open, for the
    // file `*file` written ahead (closed; complete and checked unless
    // failed() follows), or, with `file` null, after create_ahead failed:
    // the sink then reports that itself and answers skip or stop.  With
    // skip or stop the temporary file is removed.
    virtual Begin begin_ahead(size_t index, const std::string* file) {
        (void)index;
        (void)file;
        return Begin::stop;
    }
    virtual bool progress(size_t index, uint64_t bytes) = 0;
    // All the data is written and checked; the file is still open (`fd`).
    // The sink may set what belongs to the open file, such as its times.
    // With a sink that writes ahead this runs on the worker's thread.
    virtual void complete(size_t index, int fd) {
        (void)index;
        (void)fd;
    }
    // The data is complete and matched its CRC-32; `file` is where it stands
    // (the destination, or the sink's own file).
    virtual bool done(size_t index, const std::string& file) = 0;
    // The item failed; what was written has been removed.
    virtual bool failed(size_t index, const ExtractFailure& failure) = 0;
};

struct ExtractStats {
    unsigned threads = 0;
    uint64_t peak_bytes_in_flight = 0;
    size_t streamed = 0;       // entries too large to hold (streamed)
    size_t streamed_ahead = 0; // of those, the ones a worker inflated ahead
    size_t written_ahead = 0;  // files a worker wrote ahead (a sink that writes ahead)
    size_t rewritten = 0;      // of those, written again in order for want of room
    size_t parked = 0;         // of those, written behind a closed gate (park_ahead)
};

// Worker threads are taken from a pool that lives as long as the process:
// a call starts threads only when the pool has fewer than it needs, and
// they wait for the next call afterwards.  pool_threads() is how many the
// pool holds.
unsigned pool_threads();

// Runs the extraction.  Returns true when every item was handled (failures
// included), false when the sink stopped it.  `stop_flag`, when given, is
// polled by the workers and the writer: set it (from any thread) to end
// the extraction early, as at process exit.
bool extract(const std::vector<ExtractItem>& items, ExtractSink& sink,
             const ExtractOptions& options = {}, ExtractStats* stats = nullptr,
             const std::atomic<bool>* stop_flag = nullptr);

// From within a sink call of an extract() running on this thread, when the
// process is about to end there (an exit handler): stops its workers and
// removes every temporary file written ahead; the extraction then reports
// nothing more.  Does nothing when no extraction runs on this thread.
void abandon_extraction();

} // namespace quarrion::archivefs
