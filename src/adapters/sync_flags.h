#pragma once

// The two process-wide flags that several threads share without a lock.
//
// `sync_running` keeps the pieces of work that touch the user's files apart: a sync cycle, a
// retry of waiting writes and an update installation. Nobody blocks on it: whoever finds it
// taken answers at once (a cycle reports `alreadyRunning`, a write retry moves 2 s later, the
// installer polls). The tray, the snapshot and the diagnostics only read it.
//
// `change_feed_available` says whether the service offers the change feed; true at start, so the
// tick uses the long interval until a poll answers "not found".

#include <optional>

namespace zvn {

// Takes the flag by compare-and-swap; false when somebody holds it.
[[nodiscard]] bool try_take_sync_running();
void release_sync_running();
[[nodiscard]] bool is_sync_running();

// Holds `sync_running` for one scope and releases it on every way out, exceptions included.
class SyncRunningClaim {
public:
    // The claim, or none when the flag is taken.
    [[nodiscard]] static std::optional<SyncRunningClaim> try_take();

    SyncRunningClaim(SyncRunningClaim&& other) noexcept : held_(other.held_) { other.held_ = false; }
    SyncRunningClaim(SyncRunningClaim const&) = delete;
    SyncRunningClaim& operator=(SyncRunningClaim const&) = delete;
    SyncRunningClaim& operator=(SyncRunningClaim&&) = delete;
    ~SyncRunningClaim() { release(); }

    // Releases early; the destructor then does nothing.
    void release();

private:
    SyncRunningClaim() = default;
    bool held_ = true;
};

[[nodiscard]] bool change_feed_available();
void set_change_feed_available(bool available);

}  // namespace zvn
