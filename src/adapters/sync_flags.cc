/*
 * Holds two process-wide atomics; SyncRunningClaim ties the first to a scope.
 */
#include "adapters/sync_flags.h"

#include <atomic>
#include <cstdint>

namespace zvn {
namespace {

std::atomic<std::uint8_t> sync_running_flag{0};
std::atomic<bool> change_feed_flag{true};

}  // namespace

bool try_take_sync_running() {
    std::uint8_t expected = 0;
    // The strong form does not fail spuriously, so false means the flag was really taken.
    return sync_running_flag.compare_exchange_strong(expected, 1);
}

void release_sync_running() { sync_running_flag.store(0); }

bool is_sync_running() { return sync_running_flag.load() != 0; }

std::optional<SyncRunningClaim> SyncRunningClaim::try_take() {
    if (!try_take_sync_running()) return std::nullopt;
    return SyncRunningClaim{};
}

void SyncRunningClaim::release() {
    if (!held_) return;
    // Cleared so that the destructor, after an early release, cannot free a claim another thread
    // has taken since.
    held_ = false;
    release_sync_running();
}

bool change_feed_available() { return change_feed_flag.load(); }

void set_change_feed_available(bool available) { change_feed_flag.exchange(available); }

}  // namespace zvn
