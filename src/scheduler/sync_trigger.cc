/*
 * Maps a sync's trigger to its name, its rank and whether it counts as automatic. The three
 * functions are pure and share no state, so they may be called in any order.
 */
#include "scheduler/sync_trigger.h"

namespace zvn {

std::string_view sync_trigger_name(SyncTrigger trigger) {
    switch (trigger) {
        case SyncTrigger::Auto: return "auto";
        case SyncTrigger::Manual: return "manual";
        case SyncTrigger::Tray: return "tray";
        case SyncTrigger::Watcher: return "watcher";
        case SyncTrigger::Remote: return "remote";
    }
    // Reached only by a value outside the enumerators, which is then named like the timer.
    return "auto";
}

int sync_trigger_rank(SyncTrigger trigger) {
    switch (trigger) {
        case SyncTrigger::Manual:
        case SyncTrigger::Tray: return 3;
        case SyncTrigger::Remote: return 2;
        case SyncTrigger::Watcher: return 1;
        case SyncTrigger::Auto: return 0;
    }
    return 0;
}

bool is_automatic_trigger(SyncTrigger trigger) {
    return trigger == SyncTrigger::Auto || trigger == SyncTrigger::Watcher || trigger == SyncTrigger::Remote;
}

}  // namespace zvn
