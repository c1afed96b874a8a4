/*
 * Limits the heap arenas first, then returns run's result as exit status.
 */
#include "platform/heap_release.h"
#include "run.h"

int main(int argc, char** argv) {
    zvn::limit_heap_arenas();
    return zvn::run(argc, argv);
}
