#pragma once

#include <cstdint>
#include <string_view>

namespace zvn {

// Why a sync was requested. When requests merge into one batch, the batch keeps the kind of the
// highest rank: the user's own requests ("manual", "tray") over the service's ("remote") over
// file changes ("watcher") over the timer ("auto").
enum class SyncTrigger : std::uint8_t { Auto, Manual, Tray, Watcher, Remote };

// "auto", "manual", "tray", "watcher" or "remote": the page, the log and the diagnostics use it.
[[nodiscard]] std::string_view sync_trigger_name(SyncTrigger trigger);
// 3 for manual and tray, 2 remote, 1 watcher, 0 auto.
[[nodiscard]] int sync_trigger_rank(SyncTrigger trigger);
// "auto", "watcher" and "remote" run only while automatic sync may run; the others always do.
[[nodiscard]] bool is_automatic_trigger(SyncTrigger trigger);

}  // namespace zvn
