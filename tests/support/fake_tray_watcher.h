#pragma once

#include <memory>
#include <string>

namespace zvn::test {

// A StatusNotifierWatcher on a session bus, as a desktop's panel runs one: it owns
// org.kde.StatusNotifierWatcher, answers IsStatusNotifierHostRegistered and accepts items. It runs
// on a thread and a bus connection of its own, so the code under test sees a separate program.
class FakeTrayWatcher {
public:
    // Connects to the bus at `bus_address` (empty: the session bus) and owns the name before it
    // returns, with a host registered or not.
    FakeTrayWatcher(std::string const& bus_address, bool host);
    ~FakeTrayWatcher();  // leaves the bus, as a panel that quits does
    FakeTrayWatcher(FakeTrayWatcher const&) = delete;
    FakeTrayWatcher& operator=(FakeTrayWatcher const&) = delete;

    // A host registers or leaves: the property changes and the watcher announces it the way KDE's
    // does (StatusNotifierHostRegistered / ...Unregistered), and with PropertiesChanged when
    // `properties_changed` is set.
    void set_host(bool host, bool properties_changed = false);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zvn::test
