#pragma once

// Many threads refresh the tray (the sync worker's tick and events, the file watcher, the page's
// commands, the update check), and the tray changes only on the main thread. Each refresh reads
// its facts on its own thread and offers what the tray should show; only the newest reading
// counts, and one that shows what the newest before it showed needs nothing of the main thread.
// An idle program refreshes once a minute: waking the main thread, and the session bus after it,
// for a tray that stays as it is would be most of what it does.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shell/tray_text.h"

namespace zvn {

// Everything the tray shows.
struct TrayShown {
    TrayView view;
    std::string update_text;  // the update item's, when the menu has one
    bool update_enabled = false;

    friend bool operator==(TrayShown const&, TrayShown const&) = default;
};

class TrayRefreshGate {
public:
    // Drawn before the facts are read, so that a reading delayed by a slow store never passes a
    // newer one.
    [[nodiscard]] std::uint64_t draw_ticket();
    // True when the main thread must now apply take(): the reading is the newest so far, shows
    // something else than the newest before it, and no application is already on its way (that
    // one applies this reading).
    [[nodiscard]] bool offer(std::uint64_t ticket, TrayShown shown);
    // On the main thread: the newest reading, which an application on its way then shows.
    [[nodiscard]] TrayShown take();

private:
    std::mutex mutex_;
    std::uint64_t tickets_ = 0;
    std::uint64_t newest_ticket_ = 0;
    std::optional<TrayShown> newest_;
    bool on_its_way_ = false;
};

}  // namespace zvn
