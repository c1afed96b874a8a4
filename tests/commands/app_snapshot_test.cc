/*
 * Builds application snapshots from a sandboxed configuration, a fake credential store, a manual
 * clock and a font scan supplied by the test, then checks the structure or its JSON. A test first
 * puts its state on disk or in the fixture and then builds; the sources are assembled anew for
 * that call, so later changes show in the next build. Building also writes: it drops marks of
 * vanished fonts and clears an expired pairing from the configuration and the credential store.
 * Several tests therefore read the stored configuration again afterwards.
 */
#include "commands/app_snapshot.h"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/sync_flags.h"
#include "base/rfc3339.h"
#include "config/config_store.h"
#include "config/unsaved_error.h"
#include "deferred/pending_writes.h"
#include "platform/device_credentials.h"
#include "support/config_sandbox.h"
#include "support/fake_credential_store.h"
#include "support/font_fixtures.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"

namespace zvn {
namespace {

using Json = nlohmann::ordered_json;

// Fixed identities, not computed from any file. Marks, catalog entries and scanned fonts are
// matched by comparing these strings.
constexpr std::string_view HashA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view HashB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr std::string_view HashC = "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc";

// Makes a scan entry without a file on disk. The file name doubles as the family name, and
// styleName keeps its default so that a test can change it and see the effect.
LocalFont font(std::string_view sha256, std::string_view file_name) {
    LocalFont f;
    f.fileName = file_name;
    f.familyName = std::string(file_name);
    f.familyNames = {std::string(file_name)};
    f.faceCount = 1;
    f.format = "ttf";
    f.sizeBytes = 100;
    f.sha256 = sha256;
    return f;
}

// value() throws on text that does not parse, so a mistyped time fails the test instead of
// becoming some other time.
UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }

// Members are initialised in the order they are declared: the folder variables are set before a
// test can build anything, and store_ exists before credentials_ is made from it. Keep that order
// when adding members.
class AppSnapshotTest : public test::ConfigSandbox {
protected:
    std::expected<AppSnapshot, std::string> build() {
        // The scan is passed as a function that returns scan_ at the moment it is called. A test
        // can therefore replace or edit scan_ between two builds without making new sources.
        SnapshotSources const sources{credentials_, clock_, [this] { return scan_; }};
        return build_app_snapshot(sources);
    }
    Json build_json() {
        auto snapshot = build();
        // A failed build is reported here and gives a null Json, so the caller goes on and its own
        // checks fail too. A test that expects a failure has to call build instead.
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot ? Json::parse(app_snapshot_json(*snapshot)) : Json();
    }

    test::ScopedEnv graphics_env_{"ZVN_GRAPHICS_DIR", "/home/ada/Zelvane"};
    test::ScopedEnv projects_env_{"ZVN_PROJECTS_DIR", "/home/ada/Zelvane Projects"};
    test::FakeCredentialStore store_;
    DeviceCredentials credentials_{store_};
    test::ManualClock clock_;
    // The flag tells whether the font folder could be read. The default is thus a folder that was
    // read and held nothing, which differs from a missing folder when marks are pruned.
    std::expected<LocalFontScan, std::string> scan_ = LocalFontScan{{}, true};
};

TEST_F(AppSnapshotTest, FreshDataFolderGivesAllKeysInOrderWithDefaults) {
    Json const snapshot = build_json();
    std::vector<std::string> keys;
    // ordered_json keeps keys in document order, so this checks the sequence as well as the names.
    // The default nlohmann type would sort them and hide a changed order.
    for (auto const& [key, value] : snapshot.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "connected",          "deviceName",       "platform",         "appVersion",
                        "serverUrl",          "autoSync",         "syncAllFonts",     "launchAtLogin",
                        "syncing",            "syncPaused",       "connectionNotice", "lastSyncAt",
                        "lastError",          "syncFailures",     "retryAt",          "recentErrors",
                        "pendingWrites",      "changeFeedAvailable", "remoteFontCount", "localFontCount",
                        "managedFontCount",   "managedFonts",     "entitlements",     "adapters",
                        "localFonts",         "pendingPairing",   "syncGraphics",     "graphicsFolder",
                        "remoteGraphicCount", "skippedGraphicCount", "removedGraphicCount", "syncProjects",
                        "projectsFolder",     "savedProjectCount", "localFontsToken"}));

    // Read after the build, so that the device name and server address can be compared with what
    // is stored without fixing their text in the test.
    AppConfig const config = stored();
    Json expected = Json::object();
    expected["connected"] = false;
    expected["deviceName"] = config.deviceName;
    expected["platform"] = "linux";
    expected["appVersion"] = "0.3.0";
    expected["serverUrl"] = config.serverUrl;
    expected["autoSync"] = true;
    expected["syncAllFonts"] = false;
    expected["launchAtLogin"] = false;
    expected["syncing"] = false;
    expected["syncPaused"] = false;
    expected["connectionNotice"] = nullptr;
    expected["lastSyncAt"] = nullptr;
    expected["lastError"] = nullptr;
    expected["syncFailures"] = 0;
    expected["retryAt"] = nullptr;
    expected["recentErrors"] = Json::array();
    expected["pendingWrites"] = Json::array();
    // This flag lives outside the fixture, so its current value is asked for instead of assuming
    // true.
    expected["changeFeedAvailable"] = change_feed_available();  // process-wide, true at start
    expected["remoteFontCount"] = 0;
    expected["localFontCount"] = 0;
    expected["managedFontCount"] = 0;
    expected["managedFonts"] = Json::array();
    // The limits that apply with nothing stored. The file limit of 52,428,800 bytes is 50 times
    // 1024 times 1024.
    expected["entitlements"] = Json::parse(
        R"({"tier":"free","maxFonts":0,"maxDesktopDevices":0,"maxFontFileBytes":52428800,"storageMB":500})");
    // Copied from the snapshot itself, as is localFontsToken below, so the full comparison says
    // nothing about these two. Their sizes are checked separately at the end.
    expected["adapters"] = snapshot["adapters"];
    expected["localFonts"] = Json::array();
    expected["pendingPairing"] = nullptr;
    expected["syncGraphics"] = true;
    expected["graphicsFolder"] = "/home/ada/Zelvane";
    expected["remoteGraphicCount"] = 0;
    expected["skippedGraphicCount"] = 0;
    expected["removedGraphicCount"] = 0;
    expected["syncProjects"] = true;
    expected["projectsFolder"] = "/home/ada/Zelvane Projects";
    expected["savedProjectCount"] = 0;
    expected["localFontsToken"] = snapshot["localFontsToken"];
    EXPECT_EQ(snapshot, expected);
    EXPECT_EQ(snapshot["localFontsToken"].get<std::string>().size(), 64u);
    EXPECT_EQ(snapshot["adapters"].size(), 4u);
    EXPECT_FALSE(config.deviceName.empty());
}

TEST_F(AppSnapshotTest, PrunesMarksOfVanishedFontsOnlyAfterTheFolderWasRead) {
    // Puts A and B among the selected and favourite fonts and B among the excluded ones, so a scan
    // without B has something to remove from each of the three sets.
    auto const marked = [](AppConfig& config) {
        config.selectedLocalFontHashes = {std::string(HashA), std::string(HashB)};
        config.excludedLocalFontHashes = {std::string(HashB)};
        config.favoriteLocalFontHashes = {std::string(HashA), std::string(HashB)};
    };
    struct Case {
        std::string_view name;
        std::expected<LocalFontScan, std::string> scan;
        bool builds;
        std::set<std::string> selected, excluded, favorites;
    };
    std::set<std::string> const a{std::string(HashA)}, ab{std::string(HashA), std::string(HashB)},
        b{std::string(HashB)};
    // With A found and B gone, selected {A, B} becomes {A}, excluded {B} becomes empty and
    // favourites become {A}. An empty folder that was read clears all three sets. What separates
    // the second row from the third is the flag alone, as both list no fonts.
    Case const cases[] = {
        {"folder read, B gone", LocalFontScan{{font(HashA, "a.ttf")}, true}, true, a, {}, a},
        {"empty folder read", LocalFontScan{{}, true}, true, {}, {}, {}},
        // An unmounted or renamed font folder must not wipe what the user chose.
        {"folder missing", LocalFontScan{{}, false}, true, ab, b, ab},
        {"scan failed", std::unexpected(std::string{"XDG_DATA_HOME and the home folder are unavailable."}), false,
         ab, b, ab},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks are set again for each case, because an earlier case may have pruned them from the
        // stored configuration.
        ASSERT_TRUE(update_config(marked));
        scan_ = c.scan;
        auto snapshot = build();
        ASSERT_EQ(snapshot.has_value(), c.builds);
        if (!c.builds) {
            // The scan's own text must come through unchanged as the snapshot's error.
            EXPECT_EQ(snapshot.error(), c.scan.error());
        }
        // Checked for the failing case too: a build that gives no snapshot must not have changed
        // the marks on its way.
        AppConfig const after = stored();
        EXPECT_EQ(after.selectedLocalFontHashes, c.selected);
        EXPECT_EQ(after.excludedLocalFontHashes, c.excluded);
        EXPECT_EQ(after.favoriteLocalFontHashes, c.favorites);
    }
}

TEST_F(AppSnapshotTest, MarksEachFontFromTheCatalogTheSetsAndSyncAll) {
    // A: in the catalog (and excluded, which a catalog font ignores); B: selected and a favourite;
    // C: unmarked.
    scan_ = LocalFontScan{{font(HashA, "a.ttf"), font(HashB, "b.ttf"), font(HashC, "c.ttf")}, true};
    struct Case {
        std::string_view name;
        bool sync_all;
        std::vector<bool> selected;
    };
    // A stays selected in both rows although it is excluded, since it is in the catalog. B is
    // selected by its own mark. C has no mark, so it follows the sync-all setting and is the one
    // value that differs.
    Case const cases[] = {
        {"sync all off", false, {true, true, false}},
        {"sync all on", true, {true, true, true}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(update_config([&](AppConfig& config) {
            config.syncAllFonts = c.sync_all;
            config.remoteFontHashes = {std::string(HashA)};
            config.excludedLocalFontHashes = {std::string(HashA)};
            config.selectedLocalFontHashes = {std::string(HashB)};
            config.favoriteLocalFontHashes = {std::string(HashB)};
        }));
        Json const fonts = build_json()["localFonts"];
        ASSERT_EQ(fonts.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // Fonts appear in scan order here, so index 0 is A, 1 is B and 2 is C. The expected
            // catalog and favourite marks follow from those positions.
            EXPECT_EQ(fonts[i]["selectedForSync"], c.selected[i]) << i;
            EXPECT_EQ(fonts[i]["inZvn"], i == 0) << i;
            EXPECT_EQ(fonts[i]["favorite"], i == 1) << i;
            // The font's location on disk stays out of the JSON.
            EXPECT_FALSE(fonts[i].contains("path"));
        }
    }
}

TEST_F(AppSnapshotTest, LeavesOutOnlyTheFontListThePageHolds) {
    scan_ = LocalFontScan{{font(HashA, "a.ttf"), font(HashB, "b.ttf")}, true};
    // held stands for the token of the list the page already has. The list is left out when it
    // equals the current token; otherwise the page gets the whole list.
    auto const json_for = [&](std::string_view held) {
        auto snapshot = build();
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot ? Json::parse(app_snapshot_json(*snapshot, held)) : Json();
    };
    Json const first = json_for("");
    std::string const token = first["localFontsToken"];
    EXPECT_EQ(first["localFonts"].size(), 2u);
    Json const again = json_for(token);
    // Null means that the held list is still right, which differs from an empty array for no
    // fonts. The count is still sent, so the page can show it either way.
    EXPECT_TRUE(again["localFonts"].is_null());
    EXPECT_EQ(again["localFontsToken"], token);
    EXPECT_EQ(again["localFontCount"], 2);
    EXPECT_EQ(json_for("an older list")["localFonts"].size(), 2u);

    // Whatever the page shows of a font changes the token: a mark, a name, the order.
    std::vector<std::function<void()>> const changes{
        [&] { ASSERT_TRUE(update_config([](AppConfig& c) { c.favoriteLocalFontHashes = {std::string(HashB)}; })); },
        [&] { scan_->fonts[0].styleName = "Bold"; },
        [&] { std::swap(scan_->fonts[0], scan_->fonts[1]); },
    };
    std::set<std::string> tokens{token};
    for (auto const& change : changes) {
        change();
        // The first token is sent each time, so it is out of date after every change and the full
        // list has to come back.
        Json const changed = json_for(token);
        EXPECT_EQ(changed["localFonts"].size(), 2u);
        // insert reports false for a token seen before. Each change must therefore give a token
        // that differs from the first and from those of the earlier changes.
        EXPECT_TRUE(tokens.insert(changed["localFontsToken"].get<std::string>()).second);
    }
}

TEST_F(AppSnapshotTest, ConnectedNeedsBothTheDeviceIdAndTheCredential) {
    struct Case {
        std::string_view name;
        bool device_id, credential, unreachable, connected;
    };
    Case const cases[] = {
        {"both", true, true, false, true},
        {"device id only", true, false, false, false},
        {"credential only", false, true, false, false},
        {"store unreachable", true, true, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A store of its own for each case, so the credential put in by one row cannot make the
        // next look connected.
        test::FakeCredentialStore store;
        DeviceCredentials credentials{store};
        if (c.credential) store.put(CredentialAccount::DeviceToken, "tok-1");
        // The credential is stored first and then made unreachable, so the last row has both parts
        // and still cannot confirm them.
        store.set_unreachable(c.unreachable);
        ASSERT_TRUE(update_config([&](AppConfig& config) {
            config.deviceId = c.device_id ? std::optional(parse_uuid("c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03").value())
                                          : std::nullopt;
        }));
        SnapshotSources const sources{credentials, clock_, [this] { return scan_; }};
        auto snapshot = build_app_snapshot(sources);
        // A credential store that cannot be reached does not stop the snapshot; it just shows the
        // device as not connected.
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(snapshot->connected, c.connected);
    }
}

TEST_F(AppSnapshotTest, PendingPairingGoesWithoutItsSecretAndLeavesWhenExpired) {
    PendingPairing pairing;
    pairing.pairingId = parse_uuid("0b6f7a52-5c4e-4d8f-9a51-2f0c1e9d3a01").value();
    pairing.code = "ABCD-1234";
    pairing.verificationUrl = "https://zelvane.example/connect";
    // The clock stands at 2026-03-01T00:00:00Z, so this gives the 00:10:00Z expected in the JSON
    // below.
    pairing.expiresAt = clock_.now_utc() + std::chrono::minutes{10};
    pairing.secret = "sec-Old71";  // as a config.json from before the credential store held it
    ASSERT_TRUE(update_config([&](AppConfig& config) { config.pendingPairing = pairing; }));
    // The two secrets differ so that the one in the configuration can be searched for in the
    // output, while the one in the store can be followed until it is removed.
    store_.put(CredentialAccount::PairingSecret, "sec-New72");

    auto snapshot = build();
    ASSERT_TRUE(snapshot) << snapshot.error();
    std::string const text = app_snapshot_json(*snapshot);
    // The whole text is searched, not just the pairing object, so the secret cannot appear under
    // some other key.
    EXPECT_EQ(text.find("sec-Old71"), std::string::npos) << text;
    EXPECT_EQ(Json::parse(text)["pendingPairing"],
              Json::parse(R"({"pairingId":"0b6f7a52-5c4e-4d8f-9a51-2f0c1e9d3a01","code":"ABCD-1234",)"
                          R"("verificationUrl":"https://zelvane.example/connect","expiresAt":"2026-03-01T00:10:00Z"})"));

    // The pairing counts as expired at the very second of expiresAt, not one second later.
    clock_.advance(std::chrono::minutes{10});  // exactly at expiresAt
    // Time passing removes nothing by itself: the secret is still there until the next build
    // clears it. This check makes the later absence the work of that build.
    EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), "sec-New72");
    EXPECT_EQ(build_json()["pendingPairing"], nullptr);
    // The expired pairing is removed from the stored configuration as well, not merely hidden from
    // the page.
    EXPECT_FALSE(stored().pendingPairing.has_value());
    EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), std::nullopt);
}

TEST_F(AppSnapshotTest, RecentErrorsInterleaveNewestFirstFontsBeforeGraphicsBeforeProjects) {
    auto const error = [](std::string_view file, std::string_view when) {
        return FontError{FontOperation::Install, std::string(file), "failed", at(when)};
    };
    ASSERT_TRUE(update_config([&](AppConfig& config) {
        config.recentFontErrors = {error("font-new", "2026-03-01T10:00:00Z"), error("font-tie", "2026-03-01T09:00:00Z")};
        config.recentGraphicErrors = {error("graphic-tie", "2026-03-01T09:00:00Z")};
        // The older project error is listed first on purpose. Comparing just the first entries of
        // the three lists would place project-newest too late; the entries have to be ordered by
        // time across all lists.
        config.recentProjectErrors = {error("project-tie", "2026-03-01T09:00:00Z"),
                                      error("project-newest", "2026-03-01T11:00:00Z")};
    }));
    Json const snapshot = build_json();
    std::vector<std::string> order;
    for (auto const& entry : snapshot["recentErrors"]) order.push_back(entry["fileName"]);
    // Times run 11:00, 10:00 and then three times 09:00. The ties keep the order fonts, graphics,
    // projects, as a stable sort of the joined lists would leave them.
    EXPECT_EQ(order, (std::vector<std::string>{"project-newest", "font-new", "font-tie", "graphic-tie", "project-tie"}));
}

TEST_F(AppSnapshotTest, ManagedFontsSortByFamilyOrFileNameAndKeepMissingFiles) {
    auto const installed = data_dir() / "installed";
    // Name 1 in a font is its family and name 2 its style. Files b.ttf and a.ttf are real fonts
    // with these names replaced, so the snapshot has something to read from disk.
    test::write_bytes(installed / "b.ttf", test::with_names(test::dejavu("DejaVuSans.ttf"), {{1, "beta"}, {2, "Book"}}));
    test::write_bytes(installed / "a.ttf", test::with_names(test::dejavu("DejaVuSans.ttf"), {{1, "Alpha"}, {2, "Bold"}}));
    auto const entry = [&](std::string_view id, std::string_view file, std::string_view hash) {
        return ManagedFont{parse_uuid(id).value(), std::string(hash), std::string(file),
                           (installed / file).string(), 100, at("2026-02-01T00:00:00Z")};
    };
    ManagedManifest manifest;
    // Listed in neither name nor file order, so the order in the snapshot must come from sorting.
    // No file is written for Arial-gone.ttf, which makes it the missing one.
    manifest.installed = {entry("11111111-1111-4111-8111-111111111111", "b.ttf", HashB),
                          entry("22222222-2222-4222-8222-222222222222", "Arial-gone.ttf", HashC),
                          entry("33333333-3333-4333-8333-333333333333", "a.ttf", HashA)};
    ASSERT_TRUE(save_managed_fonts(manifest));
    // Only A is in the catalog, so inCatalog is true for one of the three fonts.
    ASSERT_TRUE(update_config([](AppConfig& config) { config.remoteFontHashes = {std::string(HashA)}; }));

    Json const snapshot = build_json();
    EXPECT_EQ(snapshot["managedFontCount"], 3);
    Json const& fonts = snapshot["managedFonts"];
    ASSERT_EQ(fonts.size(), 3u);
    // The missing font has no family name to read and sorts by its file name: Alpha,
    // Arial-gone.ttf, beta.
    EXPECT_EQ(fonts[0]["familyName"], "Alpha");
    EXPECT_EQ(fonts[0]["styleName"], "Bold");
    EXPECT_EQ(fonts[0]["inCatalog"], true);
    // A missing file stays listed with null names, while its size and install time come from the
    // manifest. Comparing the whole object also catches an added or lost key.
    EXPECT_EQ(fonts[1], Json::parse(R"({"fontId":"22222222-2222-4222-8222-222222222222","sha256":")" +
                                    std::string(HashC) +
                                    R"(","fileName":"Arial-gone.ttf","familyName":null,"styleName":null,)"
                                    R"("familyNames":[],"sizeBytes":100,"installedAt":"2026-02-01T00:00:00Z",)"
                                    R"("missing":true,"inCatalog":false})"));
    EXPECT_EQ(fonts[2]["familyName"], "beta");
    EXPECT_EQ(fonts[2]["missing"], false);
}

TEST_F(AppSnapshotTest, ListsWaitingWritesInFileOrderWithoutTheStagedFile) {
    PendingWrite replace;
    replace.adapter = "graphics";
    // The first path is the staged copy and the second is the file to be replaced. The JSON must
    // show the second alone.
    replace.operation = ReplaceOperation{"/home/ada/Zelvane/.logo.svg.zvn-staged", "/home/ada/Zelvane/logo.svg"};
    replace.sha256 = std::string(HashA);
    replace.fileName = "logo.svg";
    replace.sizeBytes = 812;
    replace.attempts = 2;
    replace.deferredAt = at("2026-03-01T08:00:00Z");
    replace.nextAttemptAt = at("2026-03-01T08:00:20Z");
    replace.message = "Another app is using logo.svg.";
    PendingWrite remove;
    remove.adapter = "fonts";
    remove.operation = RemoveOperation{"/home/ada/.local/share/fonts/Old.ttf"};
    remove.fileName = "Old.ttf";
    // An hour earlier than the first entry, so a list sorted by waiting time would come out the
    // other way round.
    remove.deferredAt = at("2026-03-01T07:00:00Z");
    remove.nextAttemptAt = at("2026-03-01T07:00:05Z");
    remove.message = "Another app is using Old.ttf.";
    // Saved in this order, which the snapshot has to keep. The hash and size set on the first
    // entry are not among the keys expected below.
    ASSERT_TRUE(save_pending_writes({replace, remove}));

    EXPECT_EQ(build_json()["pendingWrites"],
              Json::parse(R"([{"adapter":"graphics","operation":"replace","fileName":"logo.svg",)"
                          R"("path":"/home/ada/Zelvane/logo.svg","waitingSince":"2026-03-01T08:00:00Z","attempts":2,)"
                          R"("nextAttemptAt":"2026-03-01T08:00:20Z","message":"Another app is using logo.svg."},)"
                          R"({"adapter":"fonts","operation":"remove","fileName":"Old.ttf",)"
                          R"("path":"/home/ada/.local/share/fonts/Old.ttf","waitingSince":"2026-03-01T07:00:00Z",)"
                          R"("attempts":0,"nextAttemptAt":"2026-03-01T07:00:05Z",)"
                          R"("message":"Another app is using Old.ttf."}])"));

    // A damaged file shows no waiting writes, and the snapshot still answers; the file stays.
    write_file("pending-writes.json", "[{ damaged");
    EXPECT_EQ(build_json()["pendingWrites"], Json::array());
    // Building must not rewrite or delete a file it could not read, since that would lose the
    // waiting writes for good.
    EXPECT_EQ(file_text("pending-writes.json"), "[{ damaged");
}

TEST_F(AppSnapshotTest, GraphicsCountsComeFromTheConfigurationAndTheArchive) {
    auto config = stored();
    config.remoteGraphicCount = 7;
    // The IDs are random because just their number is shown.
    config.skippedGraphicIds = {new_uuid_v4(), new_uuid_v4()};
    store(config);
    // A folder inside the archive, there to show that it is not counted: the two files give 2, not
    // 3.
    std::filesystem::create_directories(data_dir() / "Removed graphics" / "Older");
    write_file("Removed graphics/20260301-090000-Star.svg", "<svg/>");
    write_file("Removed graphics/20260301-090000-Star (2).svg", "<svg/>");

    Json const snapshot = build_json();
    EXPECT_EQ(snapshot["remoteGraphicCount"], 7);
    EXPECT_EQ(snapshot["skippedGraphicCount"], 2);
    EXPECT_EQ(snapshot["removedGraphicCount"], 2);
}

// A run whose failure config.json could not take (a full data disk) is still shown, ahead of
// the stored error, until a run's end is stored again.
TEST_F(AppSnapshotTest, LastErrorShowsTheErrorConfigurationCouldNotTake) {
    auto config = stored();
    config.lastError = "Graphics: Zelvane is busy.";
    store(config);
    keep_unsaved_error("Could not write config.json: No space left on device (os error 28)");
    // Both errors exist at this point, and the one kept in memory wins over the stored one.
    EXPECT_EQ(build_json()["lastError"], "Could not write config.json: No space left on device (os error 28)");
    forget_unsaved_error();
    // The stored error comes back as it was, so showing the other one did not overwrite it.
    // Forgetting it here also keeps it out of tests that run later in the same process.
    EXPECT_EQ(build_json()["lastError"], "Graphics: Zelvane is busy.");
}

TEST_F(AppSnapshotTest, FailsWithTheConfigurationsReadError) {
    // Unlike a damaged list of waiting writes, an unreadable configuration fails the whole
    // snapshot.
    write_file("config.json", "{ not json");
    auto snapshot = build();
    ASSERT_FALSE(snapshot);
    // The start of the text is enough here; the full text is printed if the check fails.
    EXPECT_TRUE(snapshot.error().starts_with("Could not parse ")) << snapshot.error();
}

}  // namespace
}  // namespace zvn
