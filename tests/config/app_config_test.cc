/*
 * Checks how a configuration record is read from JSON text and written back. parse_app_config
 * turns text into a record or an error string, and to_json with json::write_pretty or
 * json::write_compact goes the other way. The tests cover loading an empty object, the exact
 * written text, a full round trip, and which odd inputs are tolerated or refused. They share no
 * state. Values that differ between loads or computers are overwritten wherever a fixed comparison
 * needs it.
 */
#include "config/app_config.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "platform/host.h"

namespace zvn {
namespace {

Uuid id(std::string_view text) { return parse_uuid(text).value(); }
UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }

// For texts that must load. A refusal is recorded as a failure, but the test goes on with a
// value-initialised AppConfig, so later checks may fail as a consequence. The streamed
// config.error() is evaluated only when the expectation fails, which matters because a result
// holding a value has no error to read.
AppConfig parsed(std::string_view text) {
    auto config = parse_app_config(text);
    EXPECT_TRUE(config) << config.error();
    return config.value_or(AppConfig{});
}

// Every key away from its default, nested records included.
AppConfig busy_config() {
    AppConfig config = default_config();
    config.installationId = id("0f8fad5b-d9cb-469f-a165-70867728950e");
    config.deviceId = id("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    config.deviceName = "Studio PC";
    config.serverUrl = "https://zelvane.example";
    config.autoSync = false;
    config.selectedLocalFontHashes = {"bb", "aa"};
    config.syncAllFonts = true;
    config.excludedLocalFontHashes = {"cc"};
    config.favoriteLocalFontHashes = {"dd", "aa"};
    config.remoteFontHashes = {"ee"};
    // The fraction needs finer than microsecond precision: a writer that cut it to .123456 would
    // break the round trip.
    config.lastSyncAt = at("2026-03-01T12:00:00.123456700Z");
    config.lastError = "\nGraphics: Zelvane is busy.";
    // The largest 64-bit unsigned value, 2^64 - 1. A double cannot hold it exactly, so a reader
    // going through floating point would not return the same count.
    config.remoteFontCount = 18446744073709551615u;
    config.entitlements = {"pro", 500, 3, 104857600, 10240};
    // Three of the four default adapters remain, so a reader that kept the defaults or appended to
    // them would return a different list.
    config.adapters.pop_back();
    config.pendingPairing = PendingPairing{id("7d444840-9dc0-11d1-b245-5ffdce74fad2"), "ABCD", "https://v",
                                           at("2026-03-01T12:10:00Z"), std::nullopt};
    config.syncFailures = 4294967295u;
    config.nextRetryAt = at("2026-03-01T12:30:00.120Z");
    config.connectionNotice = "Reconnect.";
    config.syncPaused = true;
    config.recentFontErrors = {{FontOperation::Upload, "A.ttf", "Too big", at("2026-03-01T11:00:00Z")}};
    config.remoteFontIds = {{"ee", id("16fd2706-8baf-433b-82eb-8c7fada847da")}};
    config.launchAtLogin = false;
    config.changeCursor = "c1";
    config.pendingChangeCursor = "c2";
    config.syncGraphics = false;
    config.skippedGraphicIds = {id("886313e1-3b8a-5372-9b90-0c9aee199e5d"), id("16fd2706-8baf-433b-82eb-8c7fada847da")};
    config.remoteGraphicCount = 7;
    config.recentGraphicErrors = {{FontOperation::Install, "logo.svg", "In use", at("2026-03-01T10:00:00Z")}};
    config.syncProjects = false;
    config.savedProjectCount = 2;
    config.recentProjectErrors = {{FontOperation::Remove, "cut.lbrn2", "Gone", at("2026-03-01T09:00:00Z")}};
    return config;
}

TEST(AppConfig, EmptyObjectLoadsEveryDefaultWithAFreshIdentity) {
    // Two loads are needed to see that the id is made per load and not fixed; the second text also
    // shows that whitespace around the object is accepted.
    auto const first = parsed("{}");
    auto const second = parsed(" \t\r\n{}\n");
    EXPECT_NE(first.installationId, second.installationId);
    EXPECT_EQ(first.deviceName, computer_name());
    EXPECT_TRUE(first.serverUrl.starts_with("https://")) << first.serverUrl;

    // default_config() brings its own id, so the loaded one is copied in; after that a single
    // comparison covers the rest of the record.
    AppConfig expected = default_config();
    expected.installationId = first.installationId;
    EXPECT_EQ(first, expected);
    EXPECT_TRUE(first.autoSync && first.syncGraphics && first.syncProjects);
    EXPECT_EQ(first.entitlements, (FontEntitlements{"free", 0, 0, 52428800, 500}));
    ASSERT_EQ(first.adapters.size(), 4u);
    EXPECT_EQ(first.adapters[2].kind, "lightburn-materials");
    EXPECT_FALSE(first.adapters[2].available);
}

// The whole file, so that the order of the 32 keys, the layout and the forms of the values
// are what earlier versions of the program read and wrote.
TEST(AppConfig, WritesThe32KeysInTheirOrder) {
    // The id, computer name and server address get fixed values, because the expected text is
    // compared character by character and must not depend on the machine.
    AppConfig config = default_config();
    config.installationId = id("0F8FAD5B-D9CB-469F-A165-70867728950E");
    config.deviceName = "Studio PC";
    config.serverUrl = "https://zelvane.example";
    // Given in the opposite order to the expected text: the set puts 16fd2706 before 886313e1 when
    // it is written.
    config.skippedGraphicIds = {id("886313e1-3b8a-5372-9b90-0c9aee199e5d"), id("16fd2706-8baf-433b-82eb-8c7fada847da")};
    config.lastSyncAt = at("2026-03-01T12:00:00Z");

    // Two spaces per level, empty containers on one line as [] or {}, absent values written as
    // null and not left out, and no line break after the last brace.
    constexpr std::string_view expected = R"({
  "installationId": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "deviceId": null,
  "deviceName": "Studio PC",
  "serverUrl": "https://zelvane.example",
  "autoSync": true,
  "selectedLocalFontHashes": [],
  "syncAllFonts": false,
  "excludedLocalFontHashes": [],
  "favoriteLocalFontHashes": [],
  "remoteFontHashes": [],
  "lastSyncAt": "2026-03-01T12:00:00Z",
  "lastError": null,
  "remoteFontCount": 0,
  "entitlements": {
    "tier": "free",
    "maxFonts": 0,
    "maxDesktopDevices": 0,
    "maxFontFileBytes": 52428800,
    "storageMB": 500
  },
  "adapters": [
    {
      "kind": "fonts",
      "available": true,
      "reasonUnavailable": null
    },
    {
      "kind": "graphics",
      "available": true,
      "reasonUnavailable": null
    },
    {
      "kind": "lightburn-materials",
      "available": false,
      "reasonUnavailable": "Waiting for the supported LightBurn integration specification."
    },
    {
      "kind": "lightburn-art",
      "available": false,
      "reasonUnavailable": "Waiting for the supported LightBurn integration specification."
    }
  ],
  "pendingPairing": null,
  "syncFailures": 0,
  "nextRetryAt": null,
  "connectionNotice": null,
  "syncPaused": false,
  "recentFontErrors": [],
  "remoteFontIds": {},
  "launchAtLogin": null,
  "changeCursor": null,
  "pendingChangeCursor": null,
  "syncGraphics": true,
  "skippedGraphicIds": [
    "16fd2706-8baf-433b-82eb-8c7fada847da",
    "886313e1-3b8a-5372-9b90-0c9aee199e5d"
  ],
  "remoteGraphicCount": 0,
  "recentGraphicErrors": [],
  "syncProjects": true,
  "savedProjectCount": 0,
  "recentProjectErrors": []
})";
    EXPECT_EQ(json::write_pretty(to_json(config)), expected);
}

TEST(AppConfig, WrittenRecordReadsBackEqual) {
    auto const config = busy_config();
    auto const text = json::write_pretty(to_json(config));
    EXPECT_EQ(parsed(text), config);
    // No value set in busy_config() contains this word, so a match would come from a key or from a
    // field the record has gained.
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(AppConfig, SetsReadInAnyOrderAndWriteSortedWithoutRepeats) {
    // b2 is given twice and collapses to one entry. Ids are also accepted without hyphens and in
    // upper case, and are written in the usual form.
    auto const config = parsed(R"({"selectedLocalFontHashes":["b2","a1","b2","A3"],)"
                               R"("skippedGraphicIds":["886313E13B8A53729B900C9AEE199E5D","16fd2706-8baf-433b-82eb-8c7fada847da"]})");
    auto const written = to_json(config);
    // Byte order, not alphabetical order: capital A (0x41) sorts before small a (0x61), so A3
    // leads.
    EXPECT_EQ(json::write_compact(written["selectedLocalFontHashes"]), R"(["A3","a1","b2"])");
    EXPECT_EQ(json::write_compact(written["skippedGraphicIds"]),
              R"(["16fd2706-8baf-433b-82eb-8c7fada847da","886313e1-3b8a-5372-9b90-0c9aee199e5d"])");
}

TEST(AppConfig, ToleratesWhatEarlierOrLaterVersionsMayHaveWritten) {
    struct Case {
        std::string_view name, text;
        bool (*check)(AppConfig const&);
    };
    Case const cases[] = {
        {"key in another letter case is unknown", R"({"DeviceId":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})",
         [](AppConfig const& c) { return !c.deviceId.has_value(); }},
        {"unknown key twice, with nested values, then known keys",
         R"({"future":{"a":[1,{"b":2}]},"future":[[]],"autoSync":false})",
         [](AppConfig const& c) { return !c.autoSync; }},
        {"nullable keys given null", R"({"deviceId":null,"launchAtLogin":null,"pendingPairing":null})",
         [](AppConfig const& c) { return !c.deviceId && !c.launchAtLogin && !c.pendingPairing; }},
        {"adapter without a reason", R"({"adapters":[{"kind":"fonts","available":true}]})",
         [](AppConfig const& c) { return c.adapters.size() == 1 && !c.adapters[0].reasonUnavailable; }},
        {"repeated member of remoteFontIds keeps the later id",
         R"({"remoteFontIds":{"aa":"16fd2706-8baf-433b-82eb-8c7fada847da","aa":"886313e1-3b8a-5372-9b90-0c9aee199e5d"}})",
         [](AppConfig const& c) {
             // Two members with one name are not an error inside this map, unlike a repeated key
             // of the record itself; the second id replaces the first.
             return c.remoteFontIds.size() == 1 && to_string(c.remoteFontIds.at("aa")) == "886313e1-3b8a-5372-9b90-0c9aee199e5d";
         }},
        {"largest counts", R"({"syncFailures":4294967295,"remoteFontCount":18446744073709551615})",
         [](AppConfig const& c) { return c.syncFailures == 4294967295u && c.remoteFontCount == 18446744073709551615u; }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.check(parsed(c.text)));
    }
}

TEST(AppConfig, RefusesAnyBadValueWithTheReadersText) {
    struct Case {
        std::string_view name, text, error;
    };
    // Lines and columns count from 1. In the first case the second deviceId spans columns 18 to 27
    // with its quotes, and the error points at the closing quote, 27. Its value is null both
    // times, so a reader cannot detect the repeat by asking whether the field is already set.
    // 4294967296 is one more than a 32-bit count can hold, and 2.0 is refused although it is a
    // whole number.
    constexpr Case cases[] = {
        {"repeated key, first null", R"({"deviceId":null,"deviceId":null})",
         "duplicate field `deviceId` at line 1 column 27"},
        {"repeated key on a later line", "{\n  \"autoSync\": true,\n  \"autoSync\": true\n}",
         "duplicate field `autoSync` at line 3 column 12"},
        {"text after the object", "{}\n x", "trailing characters at line 2 column 2"},
        {"empty file", "", "end of input"},
        {"top level not an object", "[]", "struct AppConfig"},
        {"null for a bool", R"({"autoSync":null})", "invalid type: null"},
        {"u32 overflow", R"({"syncFailures":4294967296})", "invalid value"},
        {"negative count", R"({"remoteFontCount":-1})", "invalid value"},
        {"fraction", R"({"remoteFontCount":2.0})", "invalid type"},
        {"installation id not a UUID", R"({"installationId":"me"})", ""},
        {"time not RFC 3339", R"({"lastSyncAt":"01/03/2026"})", ""},
        {"entitlements without storage", R"({"entitlements":{"tier":"x","maxFonts":1,"maxDesktopDevices":1,"maxFontFileBytes":1}})",
         "missing field `storageMB`"},
        {"entitlements null", R"({"entitlements":null})", "struct FontEntitlements"},
        {"adapter without available", R"({"adapters":[{"kind":"fonts"}]})", "missing field `available`"},
        {"adapter not an object", R"({"adapters":[1]})", "struct SyncAdapter"},
        {"error without message",
         R"({"recentFontErrors":[{"operation":"upload","fileName":"a","occurredAt":"2026-03-01T12:00:00Z"}]})",
         "missing field `message`"},
        {"error not an object", R"({"recentProjectErrors":["x"]})", "struct FontError"},
        {"pairing not an object", R"({"pendingPairing":[]})", "struct PendingPairing"},
        {"font id not a UUID", R"({"remoteFontIds":{"aa":"x"}})", ""},
        {"set of numbers", R"({"favoriteLocalFontHashes":[1]})", "invalid type"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = parse_app_config(c.text);
        // Must stop here when a bad text is accepted, since there is no error to read then. This
        // ends the whole test, so later cases do not run.
        ASSERT_FALSE(config);
        EXPECT_NE(config.error().find(c.error), std::string::npos) << config.error();
        // Every refusal in the table has to name its position, also those caused by the content of
        // a string, such as a bad id or time.
        EXPECT_NE(config.error().find(" at line "), std::string::npos) << config.error();
    }
}

}  // namespace
}  // namespace zvn
