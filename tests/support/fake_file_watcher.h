#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/path_compare.h"
#include "platform/file_watcher.h"

namespace zvn::test {

// A watcher that plays a script: each call of `next` runs the next step's action (to move a
// clock, create a folder...) and returns its message; after the last step the watcher is closed,
// which ends the file-watcher thread. Watch requests are recorded; named roots are refused.
class FakeFileWatcher final : public FileWatcher {
public:
    void then(WatchMessage message, std::function<void()> action = {}) {
        script_.push_back({std::move(action), std::move(message)});
    }
    void refuse(std::filesystem::path const& root) { refused_.insert(comparable_path(root)); }
    // As inotify does when a watched root is deleted.
    void lose(std::filesystem::path const& root) { watched_.erase(comparable_path(root)); }

    std::expected<void, std::string> watch_recursive(std::filesystem::path const& root) override {
        watch_calls.push_back(root);
        if (refused_.contains(comparable_path(root))) return std::unexpected("refused " + root.string());
        watched_.insert(comparable_path(root));
        return {};
    }
    bool is_watching(std::filesystem::path const& root) const override {
        return watched_.contains(comparable_path(root));
    }
    WatchMessage next(std::chrono::milliseconds timeout) override {
        waits.push_back(timeout);
        if (script_.empty()) return WatchClosed{};
        auto step = std::move(script_.front());
        script_.pop_front();
        if (step.action) step.action();
        return std::move(step.message);
    }

    void wake() override { ++wakes; }

    std::vector<std::filesystem::path> watch_calls;
    std::vector<std::chrono::milliseconds> waits;  // the timeout of every next()
    int wakes = 0;

private:
    struct Step {
        std::function<void()> action;
        WatchMessage message;
    };
    std::deque<Step> script_;
    std::set<std::string> refused_;
    std::set<std::string> watched_;
};

}  // namespace zvn::test
