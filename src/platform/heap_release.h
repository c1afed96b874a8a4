#pragma once

// Giving the memory a large run freed back to the system. glibc keeps freed memory inside its
// arenas (one per thread that allocated: the sync worker's, the pool's) for reuse, and returns it
// only from the top of an arena; a first sync that read thousands of files, listings and replies
// leaves tens of megabytes free but resident until the next run, which may be an hour off.
//
// A trim is not free: every free page is handed back one range at a time, and the next run takes
// the same pages again, one page fault each. A run that allocates what the previous one did (a
// cycle with nothing to do) therefore keeps its pages; only growth is given back.

#include <cstddef>

namespace zvn {

// What one look found and did.
struct HeapRelease {
    std::size_t freeBytes = 0;  // free memory the allocator held at the look
    bool trimmed = false;       // whether it was asked to return its free pages
};

// The decision alone: trim when the allocator's free memory grew by more than `threshold` since
// the previous look.
[[nodiscard]] bool free_heap_grew(std::size_t previous_free, std::size_t free_now, std::size_t threshold);

// Looks after each run (one caller thread): asks the allocator to return its free pages
// (malloc_trim) when its free memory grew by more than the threshold since the last look.
class FreeHeapRelease {
public:
    explicit FreeHeapRelease(std::size_t threshold) : threshold_(threshold) {}
    HeapRelease after_run();

private:
    std::size_t threshold_;
    std::size_t last_free_ = 0;
};

}  // namespace zvn
