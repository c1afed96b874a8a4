#pragma once

// Giving the memory a run freed back to the system. glibc keeps freed memory inside its arenas
// (one per thread that allocated: the sync worker's, the pool's, the main thread's) for reuse,
// and returns it only from the top of an arena; a first sync that read thousands of files,
// listings and replies leaves tens of megabytes free but resident, and every later run leaves
// what it took for itself, until the next run, which may be an hour off.
//
// A trim is not free: every free page is handed back one range at a time, and the next run takes
// the same pages again, one page fault each; and measuring the free memory to decide (mallinfo2)
// walks every arena's free lists, a cost of its own in every run. So nothing is measured: the
// free memory is given back once, when the worker has rested a while after its last run. Runs
// that follow each other (a user working in a watched folder) keep their pages; a program that
// has gone quiet, which is most of its life, holds only what later runs reuse. The page's own
// work after a run (its snapshot, on the main thread) is given back with it.

#include <chrono>
#include <functional>
#include <optional>

#include "base/clock.h"

namespace zvn {

// Asks the allocator to return every whole free page of every arena (malloc_trim).
void release_free_heap();

// Lets the process's threads share two arenas: the main thread's and one for all others. By
// default glibc gives each thread that allocates while the others hold theirs an arena of its
// own (up to eight per core): the sync worker's, each pool thread's, WebKit's and GLib's threads'.
// Each keeps its own free memory and its own half-used pages between runs, which a trim cannot
// give back. The program's threads mostly wait, and the pool's bursts allocate little beside the
// files they read, so sharing costs next to nothing. Called first thing in main, before any
// thread starts.
void limit_heap_arenas();

// Looks after the worker's runs (one caller thread).
class RestingHeapRelease {
public:
    explicit RestingHeapRelease(std::chrono::nanoseconds rest, std::function<void()> release = release_free_heap)
        : rest_(rest), release_(std::move(release)) {}

    // After a run that may have left free memory behind.
    void ran(MonoTime now) { last_run_ = now; }
    // On every other pass of the worker: gives the free memory back, once per run, when `rest`
    // has passed since the last run. Returns whether it did.
    bool look(MonoTime now);

private:
    std::chrono::nanoseconds rest_;
    std::function<void()> release_;
    std::optional<MonoTime> last_run_;  // a run whose free memory was not given back yet
};

}  // namespace zvn
