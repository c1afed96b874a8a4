/*
 * Holds the watcher's settled roots as comparable keys behind one mutex, so that another thread
 * can test the folders present now against them. A root without a key sets a flag and wakes the
 * watcher, which takes the flag once.
 */
#include "sync/watch_roots_look.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/path_compare.h"

namespace zvn {

void WatchRootsLook::set_waker(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void WatchRootsLook::settle(std::optional<std::span<std::filesystem::path const>> held) {
    std::optional<std::set<std::string>> keys;
    if (held) {
        keys.emplace();
        for (auto const& root : *held) keys->insert(comparable_path(root));
    }
    std::lock_guard lock(mutex_);
    held_ = std::move(keys);
}

bool WatchRootsLook::ask_if_new(std::span<std::filesystem::path const> present) {
    std::vector<std::string> keys;
    for (auto const& root : present) keys.push_back(comparable_path(root));
    std::lock_guard lock(mutex_);
    // Not settled: the watcher looks on its own within a minute.
    if (!held_ || !wake_) return false;
    // An empty `present` also ends here, as nothing in it can be new.
    if (std::ranges::all_of(keys, [&](std::string const& key) { return held_->contains(key); })) return false;
    asked_ = true;
    // The flag is set first, so the woken watcher finds it. The mutex is still held here, so the
    // waker must not call back into this object.
    wake_();
    return true;
}

bool WatchRootsLook::take_ask() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, false);
}

std::vector<std::filesystem::path> present_watch_roots(std::span<AdapterBackend const* const> adapters) {
    std::vector<std::filesystem::path> roots;
    for (auto const* adapter : adapters) {
        if (!adapter->is_available()) continue;
        for (auto& root : adapter->watch_roots()) {
            std::error_code error;
            // The overload with an error code turns a missing or unreadable folder into false
            // instead of an exception.
            if (std::filesystem::is_directory(root, error)) roots.push_back(std::move(root));
        }
    }
    return roots;
}

}  // namespace zvn
