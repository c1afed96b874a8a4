// The commands as the page reaches them: by name from the table, with their arguments read by
// key, against a real data folder, the test service and the credential store in memory. The
// services below the commands have their own tests; these check what each command answers and
// what follows it (events to the page, scheduler requests), and that a failure has no follow-up.

#include "commands/command_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/sync_results.h"
#include "base/build_info.h"
#include "client/service_error.h"
#include "support/command_fixture.h"
#include "support/fake_app_handle.h"
#include "support/manual_wait.h"
#include "support/scoped_env.h"
#include "sync/sync_scheduler.h"

namespace zvn {
namespace {

using Json = nlohmann::ordered_json;
using test::Reply;

constexpr std::string_view DeviceId = "c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03";
constexpr std::string_view PairingId = "0b6f7a52-5c4e-4d8f-9a51-2f0c1e9d3a01";
constexpr std::string_view StartPath = "/api/sync/v1/pairing/start";
constexpr std::string_view ClaimPath = "/api/sync/v1/pairing/claim";
std::string const DevicePath = "/api/sync/v1/devices/" + std::string(DeviceId);

using test::error;

// Only the secret varies between callers, which lets the pairing test search the answers for a
// value it chose itself.
std::string start_reply(std::string_view secret) {
    return Json{{"pairingId", PairingId},
                {"secret", secret},
                {"code", "ABCD-1234"},
                {"verificationUrl", "https://zelvane.example/c"},
                {"expiresAt", "2026-03-01T00:10:00Z"}}
        .dump();
}

using CommandTable = test::CommandFixture;

TEST_F(CommandTable, NamesAreMatchedExactly) {
    auto const table = command_table(context_);
    std::vector<std::string_view> names;
    for (auto const& row : table) names.push_back(row.name);
    // Comparing vectors checks the order as well as the names, so adding, removing or moving a row
    // in the table means changing this list too.
    EXPECT_EQ(names, (std::vector<std::string_view>{"app_snapshot", "start_pairing", "poll_pairing", "open_url",
                                                    "sync_now", "disconnect", "rename_device", "resume_sync",
                                                    "list_graphics", "graphic_preview", "open_graphic", "reveal_graphic",
                                                    "open_graphics_folder", "open_removed_graphics",
                                                    "restore_skipped_graphics", "set_graphics_sync",
                                                    "list_projects", "open_projects_folder", "open_removed_projects",
                                                    "set_projects_sync",
                                                    "diagnostics_text", "open_logs_folder", "update_preferences",
                                                    "set_launch_at_login", "remove_font_from_catalog",
                                                    "set_font_favorite", "set_sync_all_fonts",
                                                    "set_font_sync_selection", "check_for_updates",
                                                    "update_status", "install_update"}));
    // The vector has no lock and is declared outside the block on purpose: it outlives the frame,
    // and it is read only once the frame is destroyed and can deliver nothing more. The comparison
    // below also expects call 1 to be delivered before call 2.
    std::vector<std::pair<std::uint64_t, CommandAnswer>> delivered;
    {
        CommandFrame frame{command_table(context_), [&](std::uint64_t id, CommandAnswer answer) {
                               delivered.emplace_back(id, std::move(answer));
                           }};
        frame.dispatch(1, "Sync_now", "{}");
        frame.dispatch(2, "sync_nowx", "{}");
    }
    EXPECT_EQ(delivered, (std::vector<std::pair<std::uint64_t, CommandAnswer>>{
                             {1, error("Command Sync_now not found")}, {2, error("Command sync_nowx not found")}}));
    EXPECT_TRUE(app_.calls().empty());
}

// The test thread plays the worker. The command runs on a second thread and blocks in receive()
// until the test takes the batch from the scheduler and either sends an outcome or drops the
// reply.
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
    // A sync that is already running is a normal answer with zero counts and alreadyRunning set to
    // true, whereas a sync error and a vanished worker become error texts.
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
        // Set anew for each case because the lambda refers to that case's promise, which can be
        // fulfilled only once.
        wait_for_sync_ = [&](SyncTrigger kind) {
            auto receiver = scheduler.request_sync_with_reply(kind);
            // Signalled after the request is queued and before receive() blocks. Any earlier and
            // the test thread could ask for the next job before there is one; any later and both
            // threads would wait for each other.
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
            // Sending consumes the reply, hence the move.
            std::move(batch.replies.front()).send(*c.sent);
        } else {
            // The assignment destroys the RunBatch that batch refers to, so batch must not be used
            // after this.
            job = NothingDue{};  // drops the reply end without an answer
        }
        // get() also waits for the command's thread to finish, so nothing still uses this case's
        // promise when the loop goes on.
        EXPECT_EQ(answer.get(), c.answer);
    }
    EXPECT_TRUE(app_.events().empty());  // the worker, not the command, tells the page
    EXPECT_TRUE(followups_.empty());
}

TEST_F(CommandTable, TwoSyncNowCallsInOneBatchReceiveTheSameReport) {
    test::ManualWait wait{clock_};
    SyncScheduler scheduler{clock_, wait};
    std::atomic<int> requested{0};
    wait_for_sync_ = [&](SyncTrigger kind) {
        auto receiver = scheduler.request_sync_with_reply(kind);
        requested.fetch_add(1);
        requested.notify_all();
        return receiver.receive();
    };
    auto first = std::async(std::launch::async, [this] { return call("sync_now"); });
    auto second = std::async(std::launch::async, [this] { return call("sync_now"); });
    // wait(seen) sleeps only while the counter still equals seen, so no increment is missed: 0
    // waits for 1, 1 waits for 2, and 2 ends the loop. Both requests must be queued before the job
    // is taken, or the later one would miss this batch and its call would wait forever.
    for (int seen = requested.load(); seen < 2; seen = requested.load()) requested.wait(seen);
    auto job = scheduler.wait_next_job();
    ASSERT_TRUE(std::holds_alternative<RunBatch>(job));
    SyncReport report;
    report.installed = 3;
    // Each caller has its own reply end, so the report is sent once for each of them; a reply
    // skipped here would not carry the report to its caller.
    for (auto& reply : std::get<RunBatch>(job).replies) std::move(reply).send(SyncOutcome{report});
    EXPECT_EQ(first.get(), sync_report_json(report));
    EXPECT_EQ(second.get(), sync_report_json(report));
}

// Setting the entry and the stored choice to opposite values in both directions shows which one is
// read: stored true without an entry gives false, stored false with an entry gives true.
TEST_F(CommandTable, SnapshotShowsTheAutostartEntryNotTheStoredChoice) {
    ASSERT_TRUE(update_config([](AppConfig& config) { config.launchAtLogin = true; }));
    EXPECT_EQ(Json::parse(call("app_snapshot").value())["launchAtLogin"], false);
    ASSERT_TRUE(enable_autostart(*context_.launch_at_login));
    ASSERT_TRUE(update_config([](AppConfig& config) { config.launchAtLogin = false; }));
    EXPECT_EQ(Json::parse(call("app_snapshot").value())["launchAtLogin"], true);
}

// The snapshot forgets marks of fonts that left the font folder only when it could list that
// folder: a missing folder, or a path that is no folder, keeps what the user chose.
TEST_F(CommandTable, SnapshotPrunesFontMarksOnlyAfterListingTheFontFolder) {
    context_.scan_local_fonts = CommandContext::default_font_scan();
    // No font in these cases has this hash, so a successful listing has to drop it from both
    // lists.
    std::string const hash(64, 'a');
    auto const folder = data_.path() / "fonts";
    struct Case {
        std::string_view name;
        std::function<void()> prepare;
        bool pruned;
    };
    Case const cases[] = {
        {"missing", [] {}, false},
        {"a file", [&] { std::ofstream(folder) << "not a folder"; }, false},
        {"empty folder", [&] { std::filesystem::create_directory(folder); }, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left: the second case puts a plain file at this path, and
        // create_directory in the third could not replace it.
        std::filesystem::remove_all(folder);
        c.prepare();
        test::ScopedEnv font_dir{"ZVN_USER_FONT_DIR", folder.string()};
        // The marks are written again for each case, so a result never depends on what the case
        // before it kept or removed.
        ASSERT_TRUE(update_config([&](AppConfig& config) {
            config.selectedLocalFontHashes = {hash};
            config.favoriteLocalFontHashes = {hash};
        }));
        auto const answer = call("app_snapshot");
        ASSERT_TRUE(answer) << answer.error();
        // The font list is empty in all three cases, so the answer alone cannot tell a failed
        // listing from an empty folder. Only the stored marks below show the difference.
        EXPECT_EQ(Json::parse(*answer)["localFonts"], Json::array());
        EXPECT_EQ(config().selectedLocalFontHashes.empty(), c.pruned);
        EXPECT_EQ(config().favoriteLocalFontHashes.empty(), c.pruned);
    }
}

TEST_F(CommandTable, OpenUrlOpensOnlyTheServicesOwnOrigin) {
    std::string const base = service_.base_url();  // http://127.0.0.1:<port>
    struct Case {
        std::string name, args;
        CommandAnswer answer;
        std::vector<std::string> opened;
    };
    // The extra key is there to be ignored; building the text with Json also takes care of
    // escaping the address.
    auto url_args = [](std::string const& url) { return Json{{"url", url}, {"extra", true}}.dump(); };
    // The origin is compared as a whole: scheme, host and port. substr(4) cuts "http" off the
    // base, so the second case differs from the service in its scheme alone, and the third keeps
    // the host but uses port 1.
    Case const cases[] = {
        {"another path", url_args(base + "/connect?code=AB"), "null", {"open " + base + "/connect?code=AB after 0"}},
        {"another scheme", url_args("https" + base.substr(4) + "/connect"),
         error("Zelvane refused to open an untrusted URL."), {}},
        {"another port", url_args("http://127.0.0.1:1/connect"), error("Zelvane refused to open an untrusted URL."), {}},
        {"not absolute", url_args("/connect"), error("Zelvane refused to open an invalid URL."), {}},
        {"not text", R"({"url":7})",
         error("invalid args `url` for command `open_url`: invalid type: integer `7`, expected a string"), {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Follow-ups pile up in the fixture, so without this a refused address would still show
        // the one opened by the first case.
        followups_.clear();
        EXPECT_EQ(call("open_url", c.args), c.answer);
        EXPECT_EQ(followups_, c.opened);
    }
}

TEST_F(CommandTable, PairingNeverShowsTheSecretAndAnApprovalTellsThePageThenPolls) {
    constexpr std::string_view Secret = "sec-Jk40";
    service_.on("POST", std::string(StartPath), Reply::json(200, start_reply(Secret)));
    // The two replies are used in turn: 202 makes the first poll answer "waiting", and 200 with a
    // token makes the second one "approved".
    service_.on("POST", std::string(ClaimPath),
                std::vector<Reply>{Reply::json(202, "{}"),
                                   Reply::json(200, R"({"status":"approved","token":"tok-9","deviceId":")" +
                                                        std::string(DeviceId) + "\"}")});
    // Every answer in this test is kept, so that the loop at the end can search them all for the
    // secret.
    std::vector<CommandAnswer> answers;
    answers.push_back(call("start_pairing"));
    // The service's reply has five fields and the page gets four of them; the secret is left out.
    EXPECT_EQ(answers.back(), CommandAnswer{R"({"pairingId":")" + std::string(PairingId) +
                                            R"(","code":"ABCD-1234","verificationUrl":"https://zelvane.example/c",)"
                                            R"("expiresAt":"2026-03-01T00:10:00Z"})"});
    answers.push_back(call("app_snapshot"));
    EXPECT_EQ(Json::parse(answers.back().value())["pendingPairing"]["code"], "ABCD-1234");
    answers.push_back(call("poll_pairing"));
    EXPECT_EQ(answers.back(), CommandAnswer{R"({"status":"waiting","message":null,"retryAfterMs":null})"});
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(followups_.empty());

    answers.push_back(call("poll_pairing"));
    EXPECT_EQ(answers.back(), CommandAnswer{R"({"status":"approved","message":null,"retryAfterMs":null})"});
    EXPECT_EQ(app_.events(), std::vector<std::string>{"state-changed"});
    // The 1 matches the single event checked above: the page has been told of the approval by the
    // time the poll is requested.
    EXPECT_EQ(followups_, std::vector<std::string>{"poll after 1"});
    answers.push_back(call("app_snapshot"));
    Json const snapshot = Json::parse(answers.back().value());
    EXPECT_EQ(snapshot["connected"], true);
    EXPECT_EQ(snapshot["pendingPairing"], nullptr);
    EXPECT_EQ(config().launchAtLogin, std::optional<bool>{true});  // never chosen before
    EXPECT_EQ(snapshot["launchAtLogin"], true);

    // The pairing is gone: a later poll fails without follow-up.
    answers.push_back(call("poll_pairing"));
    // A failed poll is still a successful command answer whose status says "failed", which is why
    // the loop below can require a value from each entry.
    EXPECT_EQ(answers.back(),
              CommandAnswer{R"({"status":"failed","message":"Start a connection request first.","retryAfterMs":null})"});
    EXPECT_EQ(app_.events().size(), 1u);

    for (auto const& answer : answers) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->find(Secret), std::string::npos) << *answer;
    }
}

// A new connection request starts the back-off afresh, also when the request itself failed.
TEST_F(CommandTable, StartPairingResetsTheRetryBackOffEvenWhenItFails) {
    service_.on("POST", std::string(StartPath), Reply::json(200, start_reply("sec-1")));
    ASSERT_TRUE(call("start_pairing"));
    service_.on("POST", std::string(ClaimPath), Reply::json(503, "{}"));
    // Each failed claim doubles the delay. The claim route keeps answering 503 for the rest of the
    // test, so any return to 2000 comes from start_pairing.
    for (std::uint64_t expected : {2000u, 4000u, 8000u}) EXPECT_EQ(poll_retry_delay(), expected);

    service_.on("POST", std::string(StartPath), Reply::json(500, "{}"));
    // The reply has no error text of its own, so the message is made from the status and the path.
    EXPECT_EQ(call("start_pairing"), error("Zelvane returned 500 while contacting /api/sync/v1/pairing/start."));
    EXPECT_EQ(poll_retry_delay(), 2000u);  // the earlier request is still pending and polled
    EXPECT_EQ(poll_retry_delay(), 4000u);

    service_.on("POST", std::string(StartPath), Reply::json(200, start_reply("sec-2")));
    ASSERT_TRUE(call("start_pairing"));
    // The delay had reached 4000 again after the failed request, so 2000 here shows that a
    // successful start resets it too.
    EXPECT_EQ(poll_retry_delay(), 2000u);
    EXPECT_TRUE(app_.events().empty());
}

// Goes through three states in turn: no paired device, a service that refuses, and a service that
// accepts. Only the last may send an event or request a sync.
TEST_F(CommandTable, ResumeSyncTellsThePageThenRequestsAManualSync) {
    EXPECT_EQ(call("resume_sync"), error("Connect this computer to Zelvane first."));
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(followups_.empty());

    pair(uuid(DeviceId), "tok-1");
    // Both fields are set so that the successful call has something to clear; the refused call
    // before it must leave no follow-up.
    ASSERT_TRUE(update_config([&](AppConfig& config) {
        config.syncPaused = true;
        config.nextRetryAt = clock_.now_utc();
    }));
    service_.on("PATCH", DevicePath, Reply::json(500, R"({"error":"Try later."})"));
    // When the reply carries an error text, that text is the answer instead of one built from the
    // status.
    EXPECT_EQ(call("resume_sync"), error("Try later."));
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(followups_.empty());

    service_.on("PATCH", DevicePath, Reply::json(200, R"({"device":{"name":"Workshop PC","syncEnabled":true}})"));
    EXPECT_EQ(call("resume_sync"), CommandAnswer{"null"});
    EXPECT_EQ(service_.last_request().body, R"({"syncEnabled":true})");
    EXPECT_FALSE(config().syncPaused);
    EXPECT_FALSE(config().nextRetryAt.has_value());
    EXPECT_EQ(app_.events(), std::vector<std::string>{"state-changed"});
    // As with pairing, the 1 is the state-changed event, so the page hears of the change before
    // the sync is requested.
    EXPECT_EQ(followups_, std::vector<std::string>{"manual after 1"});
}

TEST_F(CommandTable, RenameDeviceAnswersTheNameTheServiceStored) {
    pair(uuid(DeviceId), "tok-1");
    // The service returns a name other than the "Studio" it was sent, so the answer and the config
    // can only match by using its reply. The raw string needs the delimiter j because the name
    // ends in a parenthesis followed by a quote, which would otherwise close it.
    service_.on("PATCH", DevicePath, Reply::json(200, R"j({"device":{"name":"Studio (2)"}})j"));
    struct Case {
        std::string_view name;
        std::string args;
        CommandAnswer answer;
        std::string_view sent;  // the body the service received, empty when nothing was sent
    };
    // The \t is a JSON escape inside a raw string, so the command receives a real tab and trims it
    // with the spaces. A length of 121 is the first one over the limit of 120.
    Case const cases[] = {
        {"trimmed", R"({"name":"  Studio \t"})", R"j("Studio (2)")j", R"({"deviceName":"Studio"})"},
        {"blank", R"({"name":"   "})", error("Enter a name for this computer."), ""},
        {"121 characters", R"({"name":")" + std::string(121, 'x') + "\"}",
         error("Computer names can be up to 120 characters."), ""},
        {"missing key", "{}",
         error("invalid args `name` for command `rename_device`: command rename_device missing required key name"),
         ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Events and requests of the case before are dropped; otherwise the body sent by the first
        // case would still be the last request when a refused name is checked.
        app_.clear();
        service_.clear_requests();
        EXPECT_EQ(call("rename_device", c.args), c.answer);
        EXPECT_EQ(service_.last_request().body, c.sent);
        EXPECT_EQ(app_.events(), c.answer ? std::vector<std::string>{"state-changed"} : std::vector<std::string>{});
    }
    // The refused names came after the successful rename, so this also shows that they left the
    // stored name alone.
    EXPECT_EQ(config().deviceName, "Studio (2)");
    EXPECT_TRUE(followups_.empty());
}

TEST_F(CommandTable, DisconnectClearsTheDeviceAndTellsThePageUnlessConfigFails) {
    pair(uuid(DeviceId), "tok-1");
    // A 404 for the device counts as a finished disconnect, so the warning stays null and both the
    // device id and the token are removed locally.
    service_.on("DELETE", DevicePath, Reply::json(404, "{}"));  // already gone there
    EXPECT_EQ(call("disconnect"), CommandAnswer{R"({"warning":null})"});
    EXPECT_FALSE(config().deviceId.has_value());
    EXPECT_FALSE(credentials_.load_device_token().has_value());
    EXPECT_EQ(app_.events(), std::vector<std::string>{"state-changed"});

    app_.clear();
    // Written only after the first disconnect, which needs a readable config. With the file broken
    // the command answers an error and the page gets no event.
    std::ofstream(data_.path() / "config.json") << "{ broken";
    auto const answer = call("disconnect");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Could not parse ")) << answer.error();
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(followups_.empty());
}

// The program's own updater, in a build without an update key: the page is told so and nothing
// is asked of the service.
TEST_F(CommandTable, UpdateCommandsInABuildWithoutAKey) {
    // The version is taken from the running build, so the expected text does not change with a
    // release.
    std::string const disabled = R"({"enabled":false,"currentVersion":")" + std::string{program_version()} +
                                 R"(","checking":false,"installing":false,"available":null,"lastCheckedAt":null,"error":null,"notice":null})";
    EXPECT_EQ(call("update_status"), disabled);
    EXPECT_EQ(call("check_for_updates"), disabled);
    // Asking for the status or a check is no error in such a build and gives the same disabled
    // state, while an install cannot be carried out and is answered with an error.
    EXPECT_EQ(call("install_update"), std::unexpected(std::string{"Updates are not enabled in this build."}));
    EXPECT_TRUE(app_.calls().empty());
}

}  // namespace
}  // namespace zvn
