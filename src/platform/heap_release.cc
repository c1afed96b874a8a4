#include "platform/heap_release.h"

#include <malloc.h>

namespace zvn {

bool free_heap_grew(std::size_t previous_free, std::size_t free_now, std::size_t threshold) {
    return free_now > previous_free && free_now - previous_free > threshold;
}

HeapRelease FreeHeapRelease::after_run() {
    // mallinfo2 adds up every arena's free chunks, resident or already given back; trimming
    // walks the same arenas and returns each whole free page, not only the top of each heap.
    HeapRelease release{.freeBytes = ::mallinfo2().fordblks, .trimmed = false};
    if (free_heap_grew(last_free_, release.freeBytes, threshold_)) {
        ::malloc_trim(0);
        release.trimmed = true;
    }
    last_free_ = release.freeBytes;
    return release;
}

}  // namespace zvn
