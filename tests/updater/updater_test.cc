// The updater against the test service on loopback, with packages signed by minisign, a program
// file in a temporary folder standing in for the running executable, and time on a ManualClock.
// The restart itself (an exec) is the shell's; here it is recorded, and the tests of the real
// program (tests/updater/restart_test.sh) restart into a new build.

#include "updater/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/sync_flags.h"
#include "platform/host.h"
#include "support/fake_app_handle.h"
#include "support/fake_file_ops.h"
#include "support/fake_random.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "update_signing.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::Reply;

// The version in this path must equal the current_version that env() sets. The service answers by
// exact path, so a check reaches the manifest only when it has filled in platform, architecture
// and running version correctly.
std::string const ManifestPath = fmt::format("/api/desktop/updates/{}/{}/0.3.0", PlatformName, ArchitectureName);
// The entry in the manifest's "platforms" object under which offer() puts the address and
// signature for the machine that runs the tests.
std::string const PlatformKey = fmt::format("{}-{}", PlatformName, ArchitectureName);
// Differs from every test package, so comparing the file's bytes tells whether the program was
// replaced, kept or put back.
constexpr std::string_view OldProgram = "#!/bin/sh\necho the running program\n";
// 1 << 20 is 1,048,576 bytes. The test packages have to stay below this, and the package that is
// too large is exactly one byte over it.
constexpr std::uint64_t MaxPackageBytes = std::uint64_t{1} << 20;

// The small executables the build made for these tests, each with its version note.
std::string package_of(std::string_view version) {
    // The version picks the file by name, and that executable also carries the version inside.
    // This lets a test offer a package under a version that its contents contradict.
    return test::file_bytes(std::string{ZVN_TEST_PACKAGE_DIR} + "/zvn-package-" + std::string{version});
}

// Each test gets its own folder, service, clock and updater. A test usually calls offer() to set
// what the service answers, then run_check() to store the offer, then run_install(), which
// downloads, replaces program_ and calls the restart callback. That callback records what is on
// disk and then reports a failure, so an install that goes well still ends with the old program
// put back. Tests that need other settings build a second Updater from env() on the same fakes.
class UpdaterTest : public ::testing::Test {
protected:
    // The folders have to exist before the program file is written into one of them. The calls
    // recorded while the updater is set up are dropped at the end, so the tests count from zero.
    void SetUp() override {
        std::filesystem::create_directories(install_dir_);
        std::filesystem::create_directories(packages_dir_);
        std::ofstream(program_, std::ios::binary) << OldProgram;
        // The install test expects exactly this mode again after the old program was put back.
        std::filesystem::permissions(program_, std::filesystem::perms{0755});
        updater_.setup(env());
        app_->clear();
    }

    // The callbacks capture the fixture and the pointers lead to its members, so an Updater set up
    // with this must not outlive the test. Tests change single fields of the returned value before
    // they pass it to setup().
    UpdaterEnv env(std::string key = test::embedded_update_key("update-test")) {
        UpdaterEnv e;
        e.app = app_;
        e.public_key = std::move(key);
        e.current_version = "0.3.0";
        e.program = program_;
        // Stands in for the exec. Everything is recorded here because the state at this moment is
        // gone once run_install() returns: the returned text counts as a failed restart, and the
        // updater then puts the previous program back.
        e.restart = [this] {
            restarts_held_sync_flag_.push_back(is_sync_running());
            program_at_restart_ = program_bytes();
            kept_at_restart_ = test::file_bytes(install_dir_ / ".zelvane-desktop.previous");
            return std::string{"exec refused in this test"};
        };
        // Read anew at each call and not copied at setup.
        e.server_url = [this]() -> std::expected<std::string, std::string> { return server_url_; };
        e.clock = &clock_;
        e.random = &random_;
        e.files = &files_;
        // No real time passes: the pause is added to the manual clock. The hook runs after the
        // clock has moved, so it sees the time at the end of the pause.
        e.sleep = [this](std::chrono::milliseconds pause) {
            ++sleeps_;
            clock_.advance(pause);
            if (on_sleep_) on_sleep_();
        };
        // A slowest rate that any loopback download exceeds by far, however loaded the machine.
        e.download_limits = DownloadLimits{.max_bytes = MaxPackageBytes, .min_rate = 1024, .window = 30s};
        return e;
    }

    // Signs `bytes` as a release would and has the service offer them as `version`.
    std::string offer(std::string_view version, std::string const& bytes, std::string_view key = "update-test",
                      bool legacy = false) {
        // The counter gives each package a file of its own, so several offers in one test do not
        // overwrite each other's files.
        auto const file = packages_dir_ / fmt::format("package-{}", ++packages_);
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the next line signs the file.
        std::ofstream(file, std::ios::binary) << bytes;
        auto const signature = test::minisign_signature(file, key, legacy);
        // Tests may register this path again after offer() to serve something other than what was
        // signed.
        service_.on("GET", "/pkg", Reply::bytes(200, bytes, "application/octet-stream"));
        // The version here is only the manifest's claim. The signature covers the package bytes
        // alone, so the two can disagree, and the tests with older packages use that.
        Json manifest{{"version", version},
                      {"notes", "Faster sync."},
                      {"pub_date", "2025-01-15T10:30:00Z"},
                      {"platforms", {{PlatformKey, {{"url", service_.base_url() + "/pkg"}, {"signature", signature}}}}}};
        service_.on("GET", ManifestPath, Reply::json(200, manifest.dump()));
        // Returned for tests that write a manifest of their own around the same package.
        return signature;
    }

    // Clearing the app at the end means that the next recorded event belongs to the install. The
    // check uses EXPECT because a fatal ASSERT can only stand in a function that returns void.
    UpdateStatus checked_offer() {
        offer("0.4.0", new_program_);
        auto status = updater_.run_check();
        EXPECT_TRUE(status.available) << status.error.value_or("no offer");
        app_->clear();
        return status;
    }

    [[nodiscard]] std::string program_bytes() const { return test::file_bytes(program_); }
    // The order is whatever the directory iterator gives. Callers compare with a list of one name,
    // which also proves that no download and no kept previous program was left behind.
    [[nodiscard]] std::vector<std::string> install_dir_files() const {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(install_dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Declared first because the paths below are built from it. Members are destroyed in reverse
    // order, so it also goes after all the others.
    test::TempDir dir_;
    std::filesystem::path const install_dir_ = dir_.path() / "opt";
    // Kept apart from the install folder, so that the packages and their signatures never show up
    // in install_dir_files().
    std::filesystem::path const packages_dir_ = dir_.path() / "packages";
    std::filesystem::path const program_ = install_dir_ / "zelvane-desktop";
    // A real executable of this build's kind that says it is version 0.4.0.
    std::string const new_program_ = package_of("0.4.0");
    test::TestService service_;
    // The extra slash at the end makes each check prove that it is removed before the path is
    // appended.
    std::string server_url_ = service_.base_url() + "/";
    std::shared_ptr<test::FakeAppHandle> app_ = std::make_shared<test::FakeAppHandle>();
    test::ManualClock clock_;
    test::FakeRandom random_;
    // Injected failures outlast a single install, so tests that loop over cases clear them at the
    // start of each one.
    test::FakeFileOps files_;
    // Gets one entry per restart, so a single true means one restart with the flag held, and an
    // empty list means that no restart was tried.
    std::vector<bool> restarts_held_sync_flag_;
    std::string program_at_restart_;
    std::string kept_at_restart_;
    int sleeps_ = 0;
    int packages_ = 0;
    // Empty unless a test sets it. It lets a test act in the middle of an install, on the thread
    // that is waiting.
    std::function<void()> on_sleep_;
    // Declared last so that it is destroyed first, while the clock, random source and file
    // operations it was given pointers to still exist.
    Updater updater_;
};

// The JSON is compared as text because parsing it would hide the order of the keys. Missing values
// have to appear as null and not be left out.
TEST_F(UpdaterTest, StartsEnabledWithNothingKnownAndWritesTheStatusInThePagesKeyOrder) {
    EXPECT_EQ(update_status_json(updater_.status()),
              R"({"enabled":true,"currentVersion":"0.3.0","checking":false,"installing":false,)"
              R"("available":null,"lastCheckedAt":null,"error":null,"notice":null})");
    UpdateStatus status = updater_.status();
    status.available = UpdateInfo{"0.4.0", std::nullopt, "2025-01-15 10:30:00.0 +00:00:00"};
    // The 1500 ms show that the time is written with milliseconds: one and a half seconds after
    // midnight becomes 00:00:01.500Z.
    status.lastCheckedAt = UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}} + 1500ms;
    status.error = "boom";
    EXPECT_EQ(update_status_json(status),
              R"({"enabled":true,"currentVersion":"0.3.0","checking":false,"installing":false,)"
              R"("available":{"version":"0.4.0","notes":null,"date":"2025-01-15 10:30:00.0 +00:00:00"},)"
              R"("lastCheckedAt":"2026-03-01T00:00:01.500Z","error":"boom","notice":null})");
    EXPECT_EQ(update_progress_json({1024, std::nullopt}), R"({"downloaded":1024,"total":null})");
}

TEST_F(UpdaterTest, TrayTextFollowsInstallingThenOfferThenChecking) {
    UpdateInfo const offer{"0.4.0", std::nullopt, std::nullopt};
    struct Case {
        std::string_view name;
        bool checking, installing, offered;
        std::string_view text;
    };
    // The last two rows set two flags each to fix the precedence: an offer wins over a running
    // check, and a running install wins over the offer.
    constexpr Case cases[] = {
        {"idle", false, false, false, "Check for updates"},
        {"checking", true, false, false, "Checking for updates\u2026"},
        {"offer, also while a check runs", true, false, true, "Install update 0.4.0 and restart"},
        {"installing despite the offer", false, true, true, "Installing update\u2026"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateStatus status;
        status.checking = c.checking;
        status.installing = c.installing;
        if (c.offered) status.available = offer;
        EXPECT_EQ(update_menu_text(status), c.text);
    }
}

TEST_F(UpdaterTest, WithoutAUsableKeyUpdatesStayOffAndNothingIsAsked) {
    struct Case {
        std::string_view name;
        std::string key;
        std::string_view log;
    };
    Case const cases[] = {
        {"no key", "", "Updater disabled: no signing public key configured in this build."},
        {"blank key", " \n\t ", "Updater disabled: no signing public key configured in this build."},
        {"not a minisign key", "bm90IGEga2V5", "Updater could not start: "},
    };
    // A valid offer waits at the service, so a check that ignored the missing key would find it
    // and be counted as a request.
    offer("0.4.0", new_program_);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Updater updater;
        updater.setup(env(c.key));
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_FALSE(updater.status().enabled);
        // The check hands back the unchanged status, without even setting an error or the time of
        // the last check.
        EXPECT_EQ(updater.run_check(), updater.status());
        EXPECT_EQ(updater.run_install(), std::unexpected(std::string{"Updates are not enabled in this build."}));
    }
    EXPECT_EQ(service_.request_count(), 0u);
    EXPECT_TRUE(app_->calls().empty());

    Updater spaced;
    // Whitespace around a real key is trimmed, by the same rule that makes the blank key above
    // count as no key.
    spaced.setup(env("\n  " + test::embedded_update_key("update-test") + "  \r\n"));
    EXPECT_TRUE(spaced.status().enabled);
}

// A check reports twice, first with checking set and then with the result. Each report is two
// events and a tray refresh, which makes the six calls.
TEST_F(UpdaterTest, CheckStoresTheOfferAndTellsThePageBeforeAndAfter) {
    test::LogCapture log;
    offer("0.4.0", new_program_);
    auto const status = updater_.run_check();

    EXPECT_EQ(status.available, (UpdateInfo{"0.4.0", "Faster sync.", "2025-01-15 10:30:00.0 +00:00:00"}));
    // Equality is exact because the manual clock stands still during the check.
    EXPECT_EQ(status.lastCheckedAt, clock_.now_utc());
    EXPECT_FALSE(status.checking);
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_TRUE(log.contains("INFO  zvn_desktop_lib::updater Update 0.4.0 is available (running 0.3.0)."));
    auto const calls = app_->calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(app_->events(), (std::vector<std::string>{"update-state-changed", "state-changed",
                                                        "update-state-changed", "state-changed"}));
    EXPECT_TRUE(Json::parse(calls[0].payload)["checking"].get<bool>());
    // Index 3 opens the second report, so the page receives the same status that run_check()
    // returned.
    EXPECT_EQ(calls[3].payload, update_status_json(status));
    EXPECT_EQ(calls[5].what, "refresh_tray");

    auto const request = service_.last_request();
    EXPECT_EQ(request.path, ManifestPath) << "every trailing slash of the server URL goes";
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "zvn-desktop-updater/0.3.0");
    // The request for the manifest must not carry the user's credentials.
    EXPECT_EQ(request.header("Authorization"), std::nullopt);

    // No update now: the offer and any error go.
    service_.on("GET", ManifestPath, Reply::empty(204));
    // Without this step the second lastCheckedAt would equal the first, and the test could not
    // tell whether it was updated.
    clock_.advance(1h);
    auto const none = updater_.run_check();
    EXPECT_EQ(none.available, std::nullopt);
    EXPECT_EQ(none.lastCheckedAt, clock_.now_utc());
    EXPECT_TRUE(log.contains("No update available (running 0.3.0)."));
}

// An error does not erase what an earlier check found, so the tray still offers the install. A
// later answer of 204 is a successful check and clears the error.
TEST_F(UpdaterTest, FailedCheckKeepsAnEarlierOfferBesideItsError) {
    checked_offer();
    test::LogCapture log;
    service_.on("GET", ManifestPath, Reply::json(500, "{}"));
    auto const status = updater_.run_check();
    EXPECT_EQ(status.error, "Could not fetch a valid release JSON from the remote");
    ASSERT_TRUE(status.available);
    EXPECT_EQ(update_menu_text(status), "Install update 0.4.0 and restart");
    EXPECT_TRUE(log.contains("WARN  zvn_desktop_lib::updater Update check failed: Could not fetch a valid release"));

    service_.on("GET", ManifestPath, Reply::empty(204));
    EXPECT_EQ(updater_.run_check().error, std::nullopt);
}

TEST_F(UpdaterTest, CheckRefusesABadServerAddressBeforeAnyRequest) {
    struct Case {
        std::string_view name;
        std::expected<std::string, std::string> server_url;
        std::string_view error;
    };
    Case const cases[] = {
        {"plain http to another computer", "http://zelvane.example",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {"not https at all", "file:///etc", "The configured updater endpoint must use a secure protocol like `https`."},
        {"empty", "", "Invalid update server address: relative URL without a base"},
        {"configuration unreadable", std::unexpected(std::string{"config.json is damaged"}), "config.json is damaged"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Updater updater;
        auto e = env();
        // The reference to the case stays valid because this updater ends with the loop pass.
        e.server_url = [&c] { return c.server_url; };
        updater.setup(std::move(e));
        EXPECT_EQ(updater.run_check().error, c.error);
    }
    EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(UpdaterTest, AnOfferFromAnAddressNotAllowedIsRefusedByTheCheck) {
    // This only prepares the service. No check has run yet, so no earlier offer can stand in the
    // status, where a failed check would have kept it.
    auto const signature = offer("0.4.0", new_program_);
    for (std::string_view url : {"http://cdn.example/pkg", "file:///tmp/pkg", "ftp://cdn.example/pkg"}) {
        SCOPED_TRACE(url);
        // This manifest uses the flat form, with address and signature at the top level. The
        // signature is genuine, so the address is the only reason to refuse it.
        Json manifest{{"version", "0.4.0"}, {"url", url}, {"signature", signature}};
        service_.on("GET", ManifestPath, Reply::json(200, manifest.dump()));
        auto const status = updater_.run_check();
        EXPECT_EQ(status.available, std::nullopt);
        EXPECT_EQ(status.error, "The update could not be installed: the update package address must use a secure "
                                "protocol like `https`");
        EXPECT_EQ(updater_.run_install(),
                  std::unexpected(std::string{"There is no update to install. Check for updates first."}));
    }
}

TEST_F(UpdaterTest, ASecondCheckDuringOneAnswersAtOnceWithoutRequestOrEvents) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> arrived;
    // Holds the first check inside its request until the test lets go. The arrived promise tells
    // the test that this point is reached.
    service_.on("GET", ManifestPath, [&](test::RecordedRequest const&) {
        arrived.set_value();
        released.wait();
        return Reply::empty(204);
    });
    // The async policy is needed: a deferred call would not start before get(), and the wait on
    // the next line would never end.
    auto first = std::async(std::launch::async, [this] { return updater_.run_check(); });
    arrived.get_future().wait();
    // The first check has sent its opening events by now and cannot send more until it is
    // released, so the count changes only if the second check adds to it.
    auto const events_before = app_->events().size();
    auto const second = updater_.run_check();
    EXPECT_TRUE(second.checking);
    EXPECT_EQ(app_->events().size(), events_before);
    EXPECT_EQ(updater_.run_install(),
              std::unexpected(std::string{"There is no update to install. Check for updates first."}));
    // Must come before first.get(), which would otherwise wait for an answer that is never sent.
    // For the same reason the steps above use EXPECT: leaving early through an ASSERT would block
    // in the destructor of the future.
    release.set_value();
    EXPECT_FALSE(first.get().checking);
    EXPECT_EQ(service_.request_count(), 1u);
}

TEST_F(UpdaterTest, EndpointKeepsItsPlaceholdersUntilTheCheckFillsThem) {
    for (auto const* url : {"https://zelvane.com", "https://zelvane.com/", "https://zelvane.com//"}) {
        EXPECT_EQ(update_endpoint(url), "https://zelvane.com/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}");
    }
    // Placeholders are also filled when their braces arrive percent-encoded. In the version, the
    // plus becomes %2B and the control character %01, while dots and the hyphen stay as they are.
    EXPECT_EQ(fill_update_endpoint("https://z.example/u/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}", "linux",
                                   "aarch64", "1.0.0-rc.1+build\x01"),
              "https://z.example/u/linux/aarch64/1.0.0-rc.1%2Bbuild%01");
}

// Also where the file system refuses the previous program a second name (vfat, exFAT, or a
// program file of another owner under fs.protected_hardlinks), and where the folder will not
// flush once the new program has its name: the new program is in place all the same.
TEST_F(UpdaterTest, InstallRestartsIntoTheNewProgramAndPutsTheOldOneBackWhenTheRestartFails) {
    using Op = test::FakeFileOps::Op;
    struct Case {
        std::string_view name;
        std::optional<std::pair<Op, int>> failing;
        std::string_view warning;  // logged, or empty
    };
    Case const cases[] = {
        {"every file step works", std::nullopt, ""},
        {"no second name for the previous program", std::pair{Op::Link, EPERM}, ""},
        {"the folder will not flush", std::pair{Op::FsyncDir, EIO},
         "WARN  zvn_desktop_lib::updater Update installed, but could not flush "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        files_.clear();
        restarts_held_sync_flag_.clear();
        // Runs before the failure is injected, so that the failure meets the install and not the
        // check.
        checked_offer();
        if (c.failing) files_.fail(c.failing->first, c.failing->second);
        test::LogCapture log;
        auto const installed = updater_.run_install();

        // At the restart: the new program in place, the previous one kept beside it, no sync.
        EXPECT_EQ(restarts_held_sync_flag_, std::vector<bool>{true});
        // Compared inside EXPECT_TRUE so that a mismatch does not print a whole executable.
        EXPECT_TRUE(program_at_restart_ == new_program_);
        EXPECT_EQ(kept_at_restart_, OldProgram);
        EXPECT_TRUE(log.contains("Installing update 0.4.0."));
        EXPECT_TRUE(log.contains("Update downloaded; installing."));
        EXPECT_TRUE(log.contains("Update installed; restarting."));
        // An empty warning only means that the case names none; it does not assert that nothing
        // was logged.
        EXPECT_TRUE(c.warning.empty() || log.contains(c.warning));
        auto const request = service_.last_request();
        EXPECT_EQ(request.path, "/pkg");
        EXPECT_EQ(request.header("Accept"), "application/octet-stream");

        auto const events = app_->events();
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0], "update-state-changed");
        EXPECT_EQ(events[1], "state-changed");
        auto const calls = app_->calls();
        // Searched from the back to find the final progress report, in which both numbers must
        // equal the package size.
        auto const last_progress = std::find_if(calls.rbegin(), calls.rend(),
                                                [](auto const& call) { return call.event == "update-progress"; });
        ASSERT_NE(last_progress, calls.rend());
        EXPECT_EQ(last_progress->payload, fmt::format(R"({{"downloaded":{0},"total":{0}}})", new_program_.size()));

        // Here the exec was refused: the previous program is back, as it was, and nothing else.
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(),
                  "Zelvane Desktop could not restart into update 0.4.0: exec refused in this test. This version stays "
                  "installed.");
        EXPECT_EQ(program_bytes(), OldProgram);
        struct stat st{};
        ASSERT_EQ(::stat(program_.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission and set-id bits.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(install_dir_files(), std::vector<std::string>{"zelvane-desktop"});
        EXPECT_FALSE(is_sync_running());
        EXPECT_EQ(updater_.status().error, installed.error());
        EXPECT_TRUE(updater_.status().available) << "the user can try again";
    }
}

TEST_F(UpdaterTest, LegacySignaturesInstallToo) {
    // The last argument asks for a legacy signature; the rest of the path is the same as for any
    // other offer.
    offer("0.4.0", new_program_, "update-test", true);
    ASSERT_TRUE(updater_.run_check().available);
    (void)updater_.run_install();
    EXPECT_TRUE(program_at_restart_ == new_program_) << "the restart found the new program in place";
}

TEST_F(UpdaterTest, AnyBadPackageLeavesTheProgramUntouchedAndTheOfferStanding) {
    struct Case {
        std::string_view name;
        std::function<void()> arrange;
        std::string_view error;
    };
    std::string tampered = new_program_;
    // Flips one bit and leaves the length alone, so a size check cannot notice the change and the
    // signature has to.
    tampered[tampered.size() / 2] ^= 0x20;
    // Each error is a prefix, because some messages go on with details such as a path. In the two
    // version cases the signature is valid, so only the version inside the package can give it
    // away.
    Case const cases[] = {
        {"signed with another key", [this] { offer("0.4.0", new_program_, "other-test"); },
         "The update could not be installed: The signature was created with a different key than the one provided"},
        {"changed after signing",
         [this, &tampered] {
             offer("0.4.0", new_program_);
             service_.on("GET", "/pkg", Reply::bytes(200, tampered, "application/octet-stream"));
         },
         "The update could not be installed: The signature verification failed"},
        {"download answered 404",
         [this] {
             offer("0.4.0", new_program_);
             service_.on("GET", "/pkg", Reply::empty(404));
         },
         "The update could not be installed: Download request failed with status: 404 Not Found"},
        {"larger than a program can be",
         [this] {
             // 1,048,577 bytes, correctly signed, so that size is the only thing wrong with it.
             offer("0.4.0", std::string(MaxPackageBytes + 1, 'x'));
         },
         "The update could not be installed: the update package is larger than the supported size"},
        {"a signed file that is no program", [this] { offer("0.4.0", "#!/bin/sh\necho not the program\n"); },
         "The update could not be installed: invalid updater binary format"},
        {"the running version offered as the next", [this] { offer("0.4.0", package_of("0.3.0")); },
         "The update could not be installed: The update package is version 0.3.0 but 0.4.0 was offered."},
        {"an older version offered as the next", [this] { offer("0.4.0", package_of("0.2.0")); },
         "The update could not be installed: The update package is version 0.2.0 but 0.4.0 was offered."},
        {"the disk fills while downloading",
         [this] {
             offer("0.4.0", new_program_);
             // Set before the check, which still has to succeed; the failure shows up when the
             // install writes the download.
             files_.fail(test::FakeFileOps::Op::WriteAll, ENOSPC);
         },
         "The update could not be installed: could not write "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        files_.clear();
        c.arrange();
        ASSERT_TRUE(updater_.run_check().available);
        test::LogCapture log;
        auto const installed = updater_.run_install();
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
        EXPECT_EQ(program_bytes(), OldProgram);
        EXPECT_EQ(install_dir_files(), std::vector<std::string>{"zelvane-desktop"});
        // No restart was tried, so the program was never merely put back: the install stopped
        // before that.
        EXPECT_TRUE(restarts_held_sync_flag_.empty());
        EXPECT_FALSE(is_sync_running());
        auto const status = updater_.status();
        EXPECT_FALSE(status.installing);
        EXPECT_EQ(status.error, installed.error());
        EXPECT_TRUE(status.available) << "the user can try again at once";
        EXPECT_TRUE(log.contains("ERROR zvn_desktop_lib::updater Update install failed: " + std::string(c.error)));
        EXPECT_EQ(app_->events().back(), "state-changed");
    }
}

TEST_F(UpdaterTest, ADrippingServerEndsTheDownloadWithoutHoldingUpAnySync) {
    Updater updater;
    auto e = env();
    // Shortened from 30 s so that the test ends soon. One byte every 50 ms gives about 20 bytes in
    // a second where 1024 are required.
    e.download_limits.window = 1s;
    updater.setup(std::move(e));
    offer("0.4.0", new_program_);
    // A byte every 50 ms: far below the slowest rate of 1 KiB/s over 1 s.
    service_.on("GET", "/pkg", Reply::bytes(200, new_program_, "application/octet-stream").dripped(50ms));
    ASSERT_TRUE(updater.run_check().available);
    app_->clear();
    // Runs on its own thread so that this one can try for the sync flag during the download.
    auto install = std::async(std::launch::async, [&updater] { return updater.run_install(); });
    // While bytes drip in, a sync can run.
    ASSERT_TRUE(app_->wait_for_calls(4)) << "no download progress";
    bool synced_meanwhile = false;
    // Ends as soon as the flag could be taken once, or when the install is over, so it cannot loop
    // forever if the download holds the flag.
    do {
        if (auto sync = SyncRunningClaim::try_take()) {
            synced_meanwhile = true;
            sync->release();
        }
    } while (!synced_meanwhile && install.wait_for(0s) != std::future_status::ready);
    EXPECT_TRUE(synced_meanwhile) << "the download held the sync flag";
    EXPECT_EQ(install.get(), std::unexpected(std::string{"The update could not be installed: the download is too "
                                                         "slow: less than 1024 bytes arrived in 1 seconds"}));
    EXPECT_EQ(program_bytes(), OldProgram);
    EXPECT_EQ(install_dir_files(), std::vector<std::string>{"zelvane-desktop"});
    EXPECT_FALSE(is_sync_running());
}

TEST_F(UpdaterTest, InstallWaitsForARunningSyncThenProceeds) {
    checked_offer();
    auto sync = SyncRunningClaim::try_take();
    ASSERT_TRUE(sync);
    auto const started = clock_.now_monotonic();
    std::optional<std::expected<void, std::string>> second;
    on_sleep_ = [&] {
        // Called on the thread of the first install, from inside its pause, so the updater must
        // not sleep while holding a lock that run_install() needs.
        if (!second) second = updater_.run_install();  // while the first one waits
        // With pauses of 250 ms the fifth second is reached at the end of the 20th, and the
        // attempt after it succeeds.
        if (clock_.now_monotonic() - started >= 5s) sync->release();
    };
    (void)updater_.run_install();
    EXPECT_EQ(sleeps_, 20) << "the sync ended after 5 s; the next 250 ms step took the flag";
    EXPECT_EQ(second, std::unexpected(std::string{"An update is already installing."}));
    EXPECT_TRUE(program_at_restart_ == new_program_) << "the restart found the new program in place";
}

TEST_F(UpdaterTest, InstallGivesUpAfter30SecondsOfSyncAndLeavesTheSyncAlone) {
    checked_offer();
    auto sync = SyncRunningClaim::try_take();
    ASSERT_TRUE(sync);
    auto const installed = updater_.run_install();
    EXPECT_EQ(installed, std::unexpected(std::string{"A sync is still running. Try the update again in a moment."}));
    // 120 pauses of 250 ms make the 30 seconds. No hook is set, so the sync never ends by itself
    // here.
    EXPECT_EQ(sleeps_, 120);
    EXPECT_TRUE(is_sync_running()) << "the sync's flag was not touched";
    auto const status = updater_.status();
    EXPECT_FALSE(status.installing);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(program_bytes(), OldProgram);
    EXPECT_EQ(install_dir_files(), std::vector<std::string>{"zelvane-desktop"}) << "the downloaded package went";
}

TEST_F(UpdaterTest, AProgramFileTheUserCannotReplaceIsNoOffer) {
    // The folder "gone" is never created, so the program's folder cannot be written to, and the
    // notice names that folder.
    std::filesystem::path const elsewhere = dir_.path() / "gone" / "zelvane-desktop";
    Updater updater;
    auto e = env();
    e.program = elsewhere;
    updater.setup(std::move(e));
    offer("0.4.0", new_program_);
    auto const status = updater.run_check();
    EXPECT_EQ(status.available, std::nullopt);
    EXPECT_EQ(status.error, std::nullopt) << "the check did not fail";
    EXPECT_EQ(status.notice, fmt::format("Version 0.4.0 is available, but this copy of Zelvane Desktop cannot replace "
                                         "itself: {} cannot be changed: No such file or directory (os error 2). "
                                         "Install the new version the same way as this one was installed.",
                                         elsewhere.parent_path().string()));
    EXPECT_EQ(updater.run_install(),
              std::unexpected(std::string{"There is no update to install. Check for updates first."}));
}

TEST_F(UpdaterTest, TrayItemShowsTheWindowBeforeInstallingOrChecksWithoutAnOffer) {
    offer("0.4.0", new_program_);
    // With no offer stored the tray action only checks. The second call, made with the offer
    // standing, goes on to install it.
    updater_.tray_task(false);
    EXPECT_TRUE(updater_.status().available);
    app_->clear();
    updater_.tray_task(true);
    auto const calls = app_->calls();
    // Fatal because front() on an empty list is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().what, "show_main_window");
    EXPECT_TRUE(program_at_restart_ == new_program_) << "the restart found the new program in place";
}

TEST_F(UpdaterTest, CheckThreadWaits30SecondsThenAboutSixHoursAndSkipsDuringAnInstall) {
    service_.on("GET", ManifestPath, Reply::empty(204));
    std::vector<std::pair<std::chrono::seconds, std::size_t>> sleeps;  // each pause, and the requests before it
    // The callback replaces the real sleep, and its false ends the loop. The fourth pause returns
    // false, so three checks have run by then.
    update_check_loop(updater_, random_, [&](std::chrono::seconds pause) {
        sleeps.emplace_back(pause, service_.request_count());
        return sleeps.size() < 4;
    });
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps[0], std::pair(30s, std::size_t{0}));
    for (std::size_t i = 1; i < sleeps.size(); ++i) {
        // 21,600 s are six hours, and the random part adds at most 1,799 s, just under half an
        // hour.
        EXPECT_GE(sleeps[i].first, 21600s);
        EXPECT_LE(sleeps[i].first, 23399s);
        // One request per pause passed: none before the first, one before the second, and so on.
        EXPECT_EQ(sleeps[i].second, i);
    }
    for (std::uint8_t seed : {0, 7, 200}) {
        test::FakeRandom random{seed};
        auto const pause = next_check_pause(random);
        EXPECT_TRUE(pause >= 21600s && pause <= 23399s) << pause.count();
    }
}

TEST(UpdateProgress, ReadsTheAnnouncedSizeOnlyAsAnUnsignedNumber) {
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> total;
    };
    // One leading plus is accepted, a second is not, and trailing characters spoil the whole
    // value. The last number is beyond the 64-bit maximum of 18446744073709551615 and gives no
    // total instead of a wrapped one.
    constexpr Case cases[] = {{"3145728", 3145728}, {"+12", 12},  {"0", 0},      {"", std::nullopt},
                              {"-1", std::nullopt}, {"1x", std::nullopt}, {"++1", std::nullopt},
                              {"99999999999999999999", std::nullopt}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_content_length(c.value), c.total);
    }
}

}  // namespace
}  // namespace zvn
