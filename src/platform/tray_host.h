#pragma once

// Whether the desktop shows tray icons: a StatusNotifierWatcher on the session bus that reports a
// registered StatusNotifier host. Stock GNOME has none until an extension adds one, and KDE's
// comes and goes with its panel; a program that hides its window there leaves a process the user
// cannot reach, so the shell asks this before it hides anything.

#include <functional>
#include <memory>
#include <string>

namespace zvn {

class TrayHostWatch {
public:
    virtual ~TrayHostWatch() = default;
    // The last answer read from the bus; false while no watcher answers.
    [[nodiscard]] virtual bool host_present() const = 0;
};

// Reads the current answer before it returns, so that start-up can decide at once, then follows
// the watcher (its arrival and departure on the bus, its hosts registering and leaving):
// `on_change` receives each new answer on the thread-default main context of the caller. Without
// a session bus the answer is false and stays so.
[[nodiscard]] std::unique_ptr<TrayHostWatch> watch_tray_host(std::function<void(bool)> on_change);
// The same on the bus at `bus_address` (a private bus in tests).
[[nodiscard]] std::unique_ptr<TrayHostWatch> watch_tray_host(std::string const& bus_address,
                                                             std::function<void(bool)> on_change);

}  // namespace zvn
