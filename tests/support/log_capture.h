#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logging.h"

namespace zvn::test {

// Collects the formatted lines of every record that passes the level filter while it lives.
// Stop logging threads before it goes out of scope.
class LogCapture {
public:
    LogCapture() {
        set_log_tap([this](LogLevel, std::string_view, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { set_log_tap({}); }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Whether some line contains `text`.
    [[nodiscard]] bool contains(std::string_view text) const {
        std::lock_guard lock(mutex_);
        return std::ranges::any_of(lines_, [&](std::string const& line) { return line.find(text) != std::string::npos; });
    }
    [[nodiscard]] std::size_t count(std::string_view text) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::ranges::count_if(
            lines_, [&](std::string const& line) { return line.find(text) != std::string::npos; }));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace zvn::test
