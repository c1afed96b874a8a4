#include "platform/heap_release.h"

#include <malloc.h>

namespace zvn {

void release_free_heap() {
    // Unlike the automatic trim of free(), which looks only at the top of the main heap, this
    // walks every arena and returns each whole free page inside it too.
    ::malloc_trim(0);
}

void limit_heap_arenas() { (void)::mallopt(M_ARENA_MAX, 2); }

bool RestingHeapRelease::look(MonoTime now) {
    if (!last_run_ || now - *last_run_ < rest_) return false;
    last_run_.reset();
    release_();
    return true;
}

}  // namespace zvn
