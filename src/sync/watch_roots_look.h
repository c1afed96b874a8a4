#pragma once

// When the file watcher looks for roots it does not hold yet. Once it holds every root whose
// folder exists it waits for changes alone: a root it loses tells it so through an event, and
// what can still add one (a folder created, graphics sync switched on in the settings) the sync
// worker's minute tick notices, which compares the roots present with the ones the watcher holds
// and wakes it only when one is new. So an idle program's watcher does not wake at all. While a
// present root cannot be held (its watch failed, a folder below it is not watched) the watcher
// looks again once a minute on its own.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "adapters/adapter_backend.h"

namespace zvn {

class WatchRootsLook {
public:
    // The watcher thread: how to wake it while it waits; empty once it has ended.
    void set_waker(std::function<void()> wake);
    // The watcher thread, after each look: the roots it holds when none is missing, or nullopt
    // while it keeps looking on its own.
    void settle(std::optional<std::span<std::filesystem::path const>> held);
    // Any thread: asks the watcher for a look when one of `present` is not a root it holds. True
    // when it asked.
    bool ask_if_new(std::span<std::filesystem::path const> present);
    // The watcher thread: whether a look was asked for since the last call.
    [[nodiscard]] bool take_ask();

private:
    std::mutex mutex_;
    std::function<void()> wake_;
    std::optional<std::set<std::string>> held_;
    bool asked_ = false;
};

// The roots the available adapters name now whose folders exist.
[[nodiscard]] std::vector<std::filesystem::path> present_watch_roots(std::span<AdapterBackend const* const> adapters);

}  // namespace zvn
