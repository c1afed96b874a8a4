#pragma once

// What the core asks of the running desktop application. The GTK shell (src/app) implements it;
// the sync worker, the file watcher, the commands and the updater receive it as a shared handle,
// so none of them includes a GTK header and tests record the calls with a fake.

#include <expected>
#include <string>
#include <string_view>

namespace zvn {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends a named event to every page of the program. `payload_json` is compact JSON text,
    // "null" for an event without data. Safe from any thread; never waits for the page.
    [[nodiscard]] virtual std::expected<void, std::string> emit_event(std::string_view event,
                                                                      std::string_view payload_json) = 0;
    // Recomputes the tray tooltip and items from the configuration, the sync flag and the update
    // state. Safe from any thread.
    virtual void refresh_tray() = 0;
    // Shows, unminimises and focuses the main window.
    virtual void show_main_window() = 0;
    // Ends the event loop; the process exits with `exit_code`.
    virtual void quit(int exit_code) = 0;
};

}  // namespace zvn
