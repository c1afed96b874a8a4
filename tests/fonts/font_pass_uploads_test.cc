// The upload phase of a sync run: which local fonts go up, the write-once protocol, the
// per-file limit, rate limits, plan limits and the service's refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/font_pass_fixture.h"
#include "sync/sync_steps.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

// Registration posts to this path and the catalog is read from it with GET. The confirmation of an
// upload goes to a path below it, with a further slash.
constexpr char const* Register = "/api/sync/v1/fonts";

// Three fonts whose families sort Math < Mono < Serif, so the scan order is known.
struct Uploads : test::FontPassFixture {
    // These strings hold the bytes of the fonts, not paths, so size() is the file size the service
    // is told.
    std::string const math = test::dejavu("DejaVuMathTeXGyre.ttf");
    std::string const mono = test::dejavu("DejaVuSansMono.ttf");
    std::string const serif = test::dejavu("DejaVuSerif.ttf");

    // Replaces the whole selection instead of adding to it. The set is moved into the
    // configuration, so the function passed on is good for one call.
    void select(std::set<std::string> hashes) {
        change_config([&](AppConfig& c) { c.selectedLocalFontHashes = std::move(hashes); });
    }
    // The answer for a font whose bytes the service already has: with uploadRequired false it
    // names no upload address, and the run has nothing to send.
    test::Reply already_stored(std::string const& sha256, std::string const& name) {
        nlohmann::json font{{"id", "00000000-0000-4000-8000-000000000009"}, {"sha256", sha256}, {"fileName", name},
                            {"sizeBytes", 1}};
        return test::Reply::json(200, nlohmann::json{{"font", font}, {"uploadRequired", false}}.dump());
    }
};

TEST_F(Uploads, SendsTheChosenFontsWriteOnceAndMovesThemIntoTheCatalog) {
    // put_font returns the hash of the bytes it wrote. The selection sets and the service's record
    // of uploads both use that hash as their key.
    auto const a = put_font("Math.ttf", math);
    auto const b = put_font("Mono.ttf", mono);
    auto const c = put_font("Serif.ttf", serif);
    // Each font meets a different rule: Math.ttf goes up because everything is synced, Mono.ttf is
    // held back by its exclusion, and Serif.ttf goes up because an explicit choice outweighs its
    // place in the catalog. That gives three scanned and two uploaded.
    change_config([&](AppConfig& config) {
        config.syncAllFonts = true;
        config.excludedLocalFontHashes = {b};
        config.remoteFontHashes = {c};  // in the catalog as far as this computer knew, but chosen again
        config.selectedLocalFontHashes = {c};
    });
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->scanned, 3u);
    EXPECT_EQ(outcome->uploaded, 2u);
    EXPECT_EQ(fonts.uploads(), (std::map<std::string, std::string>{{a, math}, {c, serif}}));
    EXPECT_EQ(font_statuses(), (std::vector<std::string>{"Math.ttf uploading", "Math.ttf uploaded",
                                                         "Serif.ttf uploading", "Serif.ttf uploaded"}));
    // The total counts the two fonts chosen for upload, not the three scanned. Only the first
    // three steps are compared, since later phases report progress too.
    EXPECT_EQ(std::vector<std::string>(progress.begin(), progress.begin() + 3),
              (std::vector<std::string>{"scanning 0/0", "uploading 0/2", "uploading 1/2"}));

    auto const registered = requests_to("POST", Register);
    // The lookup goes by the beginning of the path, as the one for /storage/ below does, so
    // confirmations may be counted here as well. The first request is certain to be a
    // registration.
    ASSERT_GE(registered.size(), 1u);
    // A plain nlohmann::json object sorts its keys, which would hide the order in which they were
    // sent. ordered_json keeps it.
    auto const body = nlohmann::ordered_json::parse(registered[0].body);
    std::vector<std::string> keys;
    for (auto const& item : body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"familyName", "fileName", "format", "fullName", "postscriptName",
                                              "sha256", "sizeBytes", "styleName", "uploadProtocol"}));
    EXPECT_EQ(body["sha256"], a);
    EXPECT_EQ(body["sizeBytes"], math.size());
    EXPECT_EQ(body["format"], "ttf");
    EXPECT_EQ(body["uploadProtocol"], "write-once-v1");

    auto const puts = requests_to("PUT", "/storage/");
    ASSERT_EQ(puts.size(), 2u);
    // With this header the storage accepts the PUT only while nothing exists at the address, so an
    // object once stored is never overwritten.
    EXPECT_EQ(puts[0].header("if-none-match"), "*");
    EXPECT_EQ(puts[0].header("content-type"), "font/ttf");
    // The upload address is used without the device's credentials.
    EXPECT_EQ(puts[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests_to("POST", "/api/sync/v1/fonts/").size(), 2u);  // both confirmed

    auto const stored = config();
    EXPECT_TRUE(stored.selectedLocalFontHashes.empty());
    EXPECT_EQ(stored.remoteFontHashes, (std::set<std::string>{a, c}));  // the catalog as the run read it
    EXPECT_EQ(stored.remoteFontCount, 2u);
    EXPECT_EQ(stored.lastError, std::nullopt);
}

TEST_F(Uploads, AFontTheServiceHoldsOrWhoseAddressAnswers412IsNotSentAgain) {
    auto const a = put_font("Math.ttf", math);
    auto const b = put_font("Mono.ttf", mono);
    select({a, b});
    service.on("POST", Register, std::vector<test::Reply>{already_stored(a, "Math.ttf")});
    auto const first = run();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // A font the service already has counts as skipped, not as uploaded. For the user it is still
    // done: its last status is "uploaded" and it leaves the selection.
    EXPECT_EQ(first->skipped, 2u);
    EXPECT_EQ(first->uploaded, 0u);
    EXPECT_TRUE(requests_to("PUT", "/storage/").empty());
    EXPECT_EQ(font_statuses()[1], "Math.ttf uploaded");
    EXPECT_TRUE(config().selectedLocalFontHashes.empty());

    // A fresh service: the address already holds the object.
    test::FontService fresh{service};
    // 412 says that the If-None-Match condition failed, so an object is already at the address.
    // The run takes this as stored, goes on to the confirmation and counts the font as uploaded
    // instead of failed.
    service.on("PUT", "/storage/fonts/*", test::Reply::empty(412));
    service.on("POST", "/api/sync/v1/fonts/*", test::Reply::empty(204));
    select({a});
    auto const second = run();
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->uploaded, 1u);
}

TEST_F(Uploads, AServerWithoutTheWriteOnceProtocolGetsNoBytes) {
    // Each case changes one part of an otherwise valid registration reply and names the error
    // expected from it.
    struct Case {
        std::string_view name;
        nlohmann::json changes;
        std::string message;
    };
    std::string const update = "The server requires an update before this font can be uploaded safely.";
    // The header name is matched exactly: "if-none-match" is refused although HTTP itself ignores
    // the case of header names. The value has to be exactly "*", since a specific tag would not
    // guarantee a write-once upload.
    std::vector<Case> const cases = {
        {"header name in lower case", {{"uploadHeaders", {{"if-none-match", "*"}}}}, update},
        {"another header value", {{"uploadHeaders", {{"If-None-Match", "\"abc\""}}}}, update},
        {"no headers", {{"uploadHeaders", nullptr}}, update},
        {"another protocol", {{"uploadProtocol", "put-v0"}}, update},
        {"no address", {{"uploadUrl", nullptr}}, "Zelvane did not provide a font upload URL."},
    };
    auto const a = put_font("Math.ttf", math);
    auto const b = put_font("Mono.ttf", mono);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the requests of the case before, so that the check for PUT requests speaks for
        // this case alone.
        service.clear_requests();
        select({a, b});
        // The handler refers to the current case and echoes the hash, name and size of whichever
        // font is registered, so one handler answers for both fonts.
        service.on("POST", Register, [&](test::RecordedRequest const& request) {
            auto const body = nlohmann::json::parse(request.body);
            nlohmann::json reply{
                {"font", {{"id", "00000000-0000-4000-8000-000000000009"}, {"sha256", body["sha256"]},
                          {"fileName", body["fileName"]}, {"sizeBytes", body["sizeBytes"]}}},
                {"uploadRequired", true},
                {"uploadUrl", service.base_url() + "/storage/fonts/x"},
                {"uploadProtocol", "write-once-v1"},
                {"uploadHeaders", {{"If-None-Match", "*"}}}};
            // update replaces top-level keys whole, so changed uploadHeaders leave none of the
            // valid headers behind. A null value stays in the reply as null and does not remove
            // the key.
            reply.update(c.changes);
            return test::Reply::json(200, reply.dump());
        });
        auto const outcome = run();
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        EXPECT_EQ(outcome->failed, 2u);  // each font fails, the phase goes on
        // A failed font is counted as skipped too, so both numbers are 2 for the same two fonts.
        EXPECT_EQ(outcome->skipped, 2u);
        EXPECT_TRUE(requests_to("PUT", "/storage/").empty());
        auto const stored = config();
        // The run's error carries the file name in front and comes from the font that failed last.
        // The entries in recentFontErrors hold the bare message, as they have a field for the
        // name.
        EXPECT_EQ(stored.lastError, "Mono.ttf: " + c.message);
        // Stays at two through all five cases, because a new error for the same operation and file
        // replaces the earlier one.
        ASSERT_EQ(stored.recentFontErrors.size(), 2u);
        EXPECT_EQ(stored.recentFontErrors[0].message, c.message);
        // Failed fonts stay selected, so the next run tries them again.
        EXPECT_EQ(stored.selectedLocalFontHashes, (std::set<std::string>{a, b}));
    }
}

TEST_F(Uploads, AFontAtThePlanLimitGoesUpAndOneByteMoreFails) {
    auto const small = put_font("Math.ttf", math);
    auto const large = put_font("Mono.ttf", math + "x");  // one byte over the limit
    change_config([&](AppConfig& c) {
        // The limit is inclusive: it equals the size of Math.ttf, which passes, while Mono.ttf has
        // one byte more.
        c.entitlements.maxFontFileBytes = math.size();
        c.selectedLocalFontHashes = {small, large};
    });
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->uploaded, 1u);
    EXPECT_EQ(outcome->failed, 1u);
    EXPECT_EQ(outcome->skipped, 1u);
    EXPECT_EQ(fonts.uploads().count(small), 1u);
    // The limit is rounded up to whole megabytes for display, so one below a full megabyte reads
    // as 1 MB.
    std::string const message = "Mono.ttf is larger than the 1 MB per-file limit.";
    auto const statuses = font_statuses();
    EXPECT_NE(std::ranges::find(statuses, "Mono.ttf failed: " + message), statuses.end());
    auto const stored = config();
    EXPECT_EQ(stored.lastError, std::nullopt);  // the limit is shown per font, not as the run's problem
    ASSERT_EQ(stored.recentFontErrors.size(), 1u);
    EXPECT_EQ(stored.recentFontErrors[0].message, message);
}

TEST_F(Uploads, RateLimitsAreWaitedOutAtMostNinetySecondsAtATime) {
    auto const a = put_font("Math.ttf", math);
    select({a});
    // The replies are given in turn. The first asks for 120 seconds and is cut to 90, the second
    // names no time and gets 30, and the third ends the waiting. The first has no code field, so
    // status 429 alone is enough to count as a rate limit.
    service.on("POST", Register, std::vector<test::Reply>{
        test::Reply::json(429, R"({"error":"Too many font uploads."})").with_header("Retry-After", "120"),
        test::Reply::json(429, R"({"code":"rate_limited","error":"Slow down."})"),
        already_stored(a, "Math.ttf")});
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // The fixture records the waits instead of sleeping, so the test can compare them exactly.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{90s, 30s}));
    EXPECT_EQ(font_statuses(),
              (std::vector<std::string>{"Math.ttf uploading",
                                        "Math.ttf waiting: Zelvane limits how fast fonts upload. Resuming shortly.",
                                        "Math.ttf uploading",
                                        "Math.ttf waiting: Zelvane limits how fast fonts upload. Resuming shortly.",
                                        "Math.ttf uploading", "Math.ttf uploaded"}));
    // The events run in the same order as the statuses above: 1 and 3 are the waits and carry a
    // countdown, while 2 is the next attempt and has none.
    EXPECT_EQ(font_events[1].resumeInSeconds, 90u);
    EXPECT_EQ(font_events[3].resumeInSeconds, 30u);
    EXPECT_EQ(font_events[2].resumeInSeconds, std::nullopt);
}

TEST_F(Uploads, TheThirtyFirstRateLimitPausesTheImportUntilTheNextSync) {
    auto const a = put_font("Math.ttf", math);
    auto const b = put_font("Mono.ttf", mono);
    select({a, b});
    // This route never stops refusing, so only the run's own bound can end the retries: 30
    // refusals are each followed by a wait, and the 31st gives up.
    service.on("POST", Register, test::Reply::json(429, R"({"error":"Too many font uploads."})"));
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;  // the run goes on with the catalog
    EXPECT_EQ(sleeps.size(), 30u);
    EXPECT_EQ(font_statuses().back(), "Math.ttf failed: Too many font uploads.");
    for (auto const& e : font_events) EXPECT_EQ(e.fileName, "Math.ttf");  // Mono.ttf waits for the next run
    // The pause is not held against the font: it counts as no failure, leaves no entry in
    // recentFontErrors, and both fonts stay selected for the next run.
    EXPECT_EQ(outcome->failed, 0u);
    auto const stored = config();
    EXPECT_EQ(stored.lastError, "Zelvane paused this large import. The remaining fonts will continue during the "
                                "next automatic sync.");
    EXPECT_TRUE(stored.recentFontErrors.empty());
    EXPECT_EQ(stored.selectedLocalFontHashes, (std::set<std::string>{a, b}));
    // The phases after the uploads still take place, so the device checks in as usual.
    EXPECT_EQ(requests_to("POST", "/api/sync/v1/devices/check-in").size(), 1u);
}

TEST_F(Uploads, APlanLimitEndsTheUploadsButNotTheRun) {
    auto const a = put_font("Math.ttf", math);
    auto const b = put_font("Mono.ttf", mono);
    select({a, b});
    // A limit on the number of fonts holds for the whole plan, so trying Mono.ttf would be
    // pointless. This differs from the per-file limit, which stops one font and lets the others go
    // on.
    service.on("POST", Register, test::Reply::json(403, R"({"code":"font_limit","error":"Your plan supports 10 fonts."})"));
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(font_statuses(), (std::vector<std::string>{"Math.ttf uploading",
                                                         "Math.ttf failed: Your plan supports 10 fonts."}));
    EXPECT_EQ(requests_to("POST", Register).size(), 1u);
    EXPECT_EQ(outcome->failed, 0u);
    // No file name in front, because the message concerns the plan and not this font.
    EXPECT_EQ(config().lastError, "Your plan supports 10 fonts.");
}

TEST_F(Uploads, OnlyTheServicesOwn401EndsTheRun) {
    auto const a = put_font("Math.ttf", math);
    select({a});
    // The upload address refusing is a failure of that font.
    service.on("PUT", "/storage/fonts/*", test::Reply::json(401, R"({"error":"Signature expired."})"));
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->failed, 1u);
    EXPECT_EQ(config().deviceId, device_id);

    // The font failed in the first run and is still selected, so the second run registers it again
    // and meets this 401.
    service.on("POST", Register, test::Reply::json(401, R"({"error":"Unauthorized"})"));
    auto const rejected = run();
    ASSERT_FALSE(rejected.has_value());
    // The status has to survive in the error, as it tells a rejected device from other failures.
    EXPECT_EQ(rejected.error().httpStatus, 401);
    EXPECT_EQ(config().deviceId, std::nullopt);  // the cycle disconnected this computer
    EXPECT_TRUE(requests_to("GET", "/api/sync/v1/fonts").size() == 1u);  // only the first run read the catalog
}

TEST_F(Uploads, AFontChangedSinceTheScanIsNotSentUnderItsOldHash) {
    auto const a = put_font("Math.ttf", math);
    select({a});
    // Registration happens after the scan and before the bytes are sent, so changing the file in
    // this handler hits exactly the gap between the two.
    service.on("POST", Register, [&](test::RecordedRequest const&) {
        put_font("Math.ttf", mono);  // another program rewrites the file meanwhile
        nlohmann::json reply{
            {"font", {{"id", "00000000-0000-4000-8000-000000000009"}, {"sha256", a}, {"fileName", "Math.ttf"},
                      {"sizeBytes", math.size()}}},
            {"uploadRequired", true},
            {"uploadUrl", service.base_url() + "/storage/fonts/x"},
            {"uploadProtocol", "write-once-v1"},
            {"uploadHeaders", {{"If-None-Match", "*"}}}};
        return test::Reply::json(200, reply.dump());
    });
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // The bytes must be checked against the scanned hash after registration. Otherwise the content
    // of Mono.ttf would be stored for good under the hash of Math.ttf.
    EXPECT_TRUE(requests_to("PUT", "/storage/").empty());
    EXPECT_EQ(outcome->failed, 1u);
    // The name appears twice because the run's error puts the file name before a message that
    // itself begins with it.
    EXPECT_EQ(config().lastError, "Math.ttf: Math.ttf changed since it was scanned. It will be uploaded at the next sync.");
    EXPECT_EQ(config().selectedLocalFontHashes, std::set<std::string>{a});
}

TEST_F(Uploads, AComputerPairedAnewDuringTheRunKeepsItsConfiguration) {
    auto const a = put_font("Math.ttf", math);
    select({a});
    auto const other = *parse_uuid("00000000-0000-4000-8000-0000000000aa");
    // Confirmation is the last step of the upload, so the font is already stored when the device
    // id changes. What follows is the run saving its results into a configuration that now belongs
    // to another pairing.
    service.on("POST", "/api/sync/v1/fonts/*", [&](test::RecordedRequest const&) {
        (void)update_config([&](AppConfig& c) { c.deviceId = other; });
        return test::Reply::empty(204);
    });
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->uploaded, 1u);
    EXPECT_EQ(font_statuses().back(), "Math.ttf uploaded");
    auto const stored = config();
    // The upload succeeded, yet the selection is untouched: results are saved only while the
    // stored device id is the one the run started with. The catalog hashes and the sync time below
    // are held back in the same way.
    EXPECT_EQ(stored.selectedLocalFontHashes, std::set<std::string>{a});
    EXPECT_TRUE(stored.remoteFontHashes.empty());
    EXPECT_EQ(stored.lastSyncAt, std::nullopt);
}

}  // namespace
}  // namespace zvn
