#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.h"

namespace zvn::test {

// Records every call in order, from any thread. `wait_for_calls` lets a test that drives a
// background thread wait (bounded) for the calls it expects instead of sleeping.
class FakeAppHandle final : public AppHandle {
public:
    struct Call {
        std::string what;     // "emit", "refresh_tray", "show_main_window" or "quit"
        std::string event;    // the event name of an "emit"
        std::string payload;  // the payload of an "emit"; the exit code of a "quit"

        friend bool operator==(Call const&, Call const&) = default;
    };

    std::expected<void, std::string> emit_event(std::string_view event, std::string_view payload_json) override {
        record({"emit", std::string(event), std::string(payload_json)});
        if (fail_emits_) return std::unexpected("the page is gone");
        return {};
    }
    void refresh_tray() override { record({"refresh_tray", {}, {}}); }
    void show_main_window() override { record({"show_main_window", {}, {}}); }
    void quit(int exit_code) override { record({"quit", {}, std::to_string(exit_code)}); }

    // Emits fail from now on (they are still recorded).
    void fail_emits() {
        std::lock_guard lock(mutex_);
        fail_emits_ = true;
    }

    [[nodiscard]] std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Only the event names of the "emit" calls, in order.
    [[nodiscard]] std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (auto const& call : calls_)
            if (call.what == "emit") names.push_back(call.event);
        return names;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // True once at least `count` calls were recorded; false when `timeout` passed first.
    [[nodiscard]] bool wait_for_calls(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds{10}) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

private:
    void record(Call call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    bool fail_emits_ = false;
};

}  // namespace zvn::test
