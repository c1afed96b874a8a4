#pragma once

// The page's commands as the page reaches them: by name from the table, with their arguments read
// by key, against a real data folder, the test service and the credential store in memory. Scheduler
// requests and opened URLs are noted with the number of page events emitted before them, so a test
// sees what followed a command and in which order.

#include <algorithm>
#include <filesystem>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "support/computer_fixture.h"
#include "support/fake_app_handle.h"

namespace zvn::test {

inline CommandAnswer error(std::string text) { return std::unexpected(std::move(text)); }

class CommandFixture : public ComputerFixture {
protected:
    CommandAnswer call(std::string_view name, std::string_view args = "{}") {
        auto const table = command_table(context_);
        auto const row = std::ranges::find(table, name, &Command::name);
        if (row == table.end()) return error("no row " + std::string(name));
        return row->run(CommandArgs{name, args});
    }
    // Scheduler requests and opened URLs, each with the number of page events emitted before it.
    void note(std::string what) { followups_.push_back(what + " after " + std::to_string(app_.events().size())); }
    std::uint64_t poll_retry_delay() {
        auto answer = call("poll_pairing");
        EXPECT_TRUE(answer) << answer.error();
        auto const result = nlohmann::ordered_json::parse(answer.value_or("{}"));
        EXPECT_EQ(result["status"], "retry") << result.dump();
        return result.value("retryAfterMs", std::uint64_t{0});
    }

    FakeAppHandle app_;
    std::vector<std::string> followups_;
    std::optional<std::filesystem::path> log_folder_ = data_.path() / "logs";
    std::function<std::optional<SyncOutcome>(SyncTrigger)> wait_for_sync_;
    CommandContext context_{
        .app = app_,
        .credentials = credentials_,
        .clock = clock_,
        .launch_at_login = AutostartEntry{autostart_entry_file((data_.path() / "xdg").string(), data_.path()),
                                          "/usr/bin/zelvane-desktop"},
        .open_url = [this](std::string const& url) -> std::expected<void, std::string> {
            note("open " + url);
            return {};
        },
        .scan_local_fonts = [] { return std::expected<LocalFontScan, std::string>{LocalFontScan{}}; },
        .request_sync = [this](SyncTrigger kind) { note(std::string(sync_trigger_name(kind))); },
        .wait_for_sync = [this](SyncTrigger kind) { return wait_for_sync_(kind); },
        .poll_changes_now = [this] { note("poll"); },
        .open_path = [this](std::filesystem::path const& path) -> std::expected<void, std::string> {
            note("open " + path.string());
            return {};
        },
        .reveal_path = [this](std::filesystem::path const& path) -> std::expected<void, std::string> {
            note("reveal " + path.string());
            return {};
        },
        .log_folder = [this] { return log_folder_; },
    };
};

}  // namespace zvn::test
