// The commands as the page reaches them: by name from the table, with their arguments read by
// key, against a real data folder and the test service.

#include "commands/command_table.h"

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/service_error.h"
#include "config/config_store.h"
#include "pairing/device_credentials.h"
#include "scheduler/sync_scheduler.h"
#include "support/fake_app_handle.h"
#include "support/fake_credential_store.h"
#include "support/manual_clock.h"
#include "support/manual_wait.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "sync/sync_results.h"

namespace zvn {
namespace {

using Json = nlohmann::ordered_json;

CommandAnswer error(std::string text) { return std::unexpected(std::move(text)); }

class CommandTable : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(update_config([&](AppConfig& config) { config.serverUrl = service_.base_url(); }));
    }
    CommandAnswer call(std::string_view name, std::string_view args = "{}") {
        auto const table = command_table(context_);
        auto const row = std::ranges::find(table, name, &Command::name);
        if (row == table.end()) return error("no row " + std::string(name));
        return row->run(CommandArgs{name, args});
    }
    // Opened URLs, each with the number of page events emitted before it.
    void note(std::string what) { followups_.push_back(what + " after " + std::to_string(app_.events().size())); }

    test::TempDir data_;
    test::ScopedEnv data_env_{"ZVN_DESKTOP_DATA_DIR", data_.path().string()};
    test::TestService service_;
    test::FakeCredentialStore store_;
    DeviceCredentials credentials_{store_};
    test::ManualClock clock_;
    test::FakeAppHandle app_;
    std::vector<std::string> followups_;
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
        .wait_for_sync = [this](SyncTrigger kind) { return wait_for_sync_(kind); },
    };
};

TEST_F(CommandTable, SyncNowAnswersWhatTheWorkerSendsForItsManualRequest) {
    test::ManualWait wait{clock_};
    SyncScheduler scheduler{clock_, wait};
    SyncReport report;
    report.scanned = 4;
    report.uploaded = 2;
    struct Case {
        std::string_view name;
        std::optional<SyncOutcome> sent;  // none: the worker drops the batch unanswered
        CommandAnswer answer;
    };
    Case const cases[] = {
        {"report", SyncOutcome{report}, sync_report_json(report)},
        {"another sync holds the flag", SyncOutcome{already_running_report()},
         R"({"scanned":0,"uploaded":0,"installed":0,"removed":0,"skipped":0,"failed":0,"waiting":0,)"
         R"("graphics":null,"projectsDownloaded":0,"alreadyRunning":true})"},
        {"sync error", SyncOutcome{std::unexpected(local_error("Connect this computer to Zelvane first."))},
         error("Connect this computer to Zelvane first.")},
        {"worker gone", std::nullopt, error("The sync worker stopped.")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> requested;
        wait_for_sync_ = [&](SyncTrigger kind) {
            auto receiver = scheduler.request_sync_with_reply(kind);
            requested.set_value();
            return receiver.receive();
        };
        auto answer = std::async(std::launch::async, [this] { return call("sync_now"); });
        requested.get_future().wait();
        auto job = scheduler.wait_next_job();
        ASSERT_TRUE(std::holds_alternative<RunBatch>(job));
        auto& batch = std::get<RunBatch>(job);
        EXPECT_EQ(batch.kind, SyncTrigger::Manual);
        ASSERT_EQ(batch.replies.size(), 1u);
        if (c.sent) {
            std::move(batch.replies.front()).send(*c.sent);
        } else {
            job = NothingDue{};  // drops the reply end without an answer
        }
        EXPECT_EQ(answer.get(), c.answer);
    }
    EXPECT_TRUE(app_.events().empty());  // the worker, not the command, tells the page
}

TEST_F(CommandTable, SnapshotShowsTheAutostartEntryNotTheStoredChoice) {
    ASSERT_TRUE(update_config([](AppConfig& config) { config.launchAtLogin = true; }));
    EXPECT_EQ(Json::parse(call("app_snapshot").value())["launchAtLogin"], false);
    ASSERT_TRUE(enable_autostart(*context_.launch_at_login));
    ASSERT_TRUE(update_config([](AppConfig& config) { config.launchAtLogin = false; }));
    EXPECT_EQ(Json::parse(call("app_snapshot").value())["launchAtLogin"], true);
}

TEST_F(CommandTable, OpenUrlOpensOnlyTheServicesOwnOrigin) {
    std::string const base = service_.base_url();  // http://127.0.0.1:<port>
    struct Case {
        std::string name, url;
        CommandAnswer answer;
    };
    Case const cases[] = {
        {"another path", base + "/connect?code=AB", "null"},
        {"another scheme", "https" + base.substr(4) + "/connect", error("Zelvane refused to open an untrusted URL.")},
        {"another port", "http://127.0.0.1:1/connect", error("Zelvane refused to open an untrusted URL.")},
        {"not absolute", "/connect", error("Zelvane refused to open an invalid URL.")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        followups_.clear();
        EXPECT_EQ(call("open_url", Json{{"url", c.url}}.dump()), c.answer);
        EXPECT_EQ(followups_, c.answer ? std::vector<std::string>{"open " + c.url + " after 0"}
                                       : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace zvn
