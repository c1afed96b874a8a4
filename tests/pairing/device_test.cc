/*
 * Renames, resumes and disconnects a paired computer against a local HTTP service, then checks the
 * returned value, the request that arrived, the config and the credential store. The fixture pairs
 * the computer before each test, so a test that needs another state changes the config or the
 * token first. Replies are registered by method and path before the call that uses them. A handler
 * may also change local state while its request is in flight, which is how a pairing change during
 * a call is produced. Texts shown to the user are compared literally, in full or by prefix.
 */
#include "pairing/device.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "support/computer_fixture.h"
#include "support/log_capture.h"

namespace zvn {
namespace {

using test::Reply;

constexpr std::string_view DeviceId = "c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03";
// Must differ from DeviceId: it stands for another pairing that takes over during a request, and
// for a pending request beside the connected device.
constexpr std::string_view OtherId = "5e8b2a14-7c3d-4f91-b6a0-9d2e4c1f8a04";
std::string const DevicePath = "/api/sync/v1/devices/" + std::string(DeviceId);
std::string const NotConnected = "Connect this computer to Zelvane first.";

class Device : public test::ComputerFixture {
protected:
    void SetUp() override {
        ComputerFixture::SetUp();
        // The rename test expects this token back as "Bearer tok-1" in the Authorization header.
        pair(uuid(DeviceId), "tok-1");
    }
    // sync_enabled is inserted as raw JSON, so true, null and an absent field are three distinct
    // replies. Left empty, the field is omitted: answer("Studio") gives
    // {"device":{"name":"Studio"}}. The name is not escaped and must not contain quotes or
    // backslashes.
    static Reply answer(std::string_view name, std::string_view sync_enabled = "") {
        std::string body = R"({"device":{"name":")" + std::string(name) + "\"";
        if (!sync_enabled.empty()) body += R"(,"syncEnabled":)" + std::string(sync_enabled);
        return Reply::json(200, body + "}}");
    }
};

// The limit counts code points after trimming: 120 emoji pass although they take 480 bytes or 240
// UTF-16 units, while 121 letters are refused. Trimming also covers U+3000 and U+00A0, not just
// ASCII whitespace.
TEST_F(Device, RenameChecksTheNameBeforeSendingIt) {
    std::string const emoji120 = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "\xF0\x9F\x98\x80";  // U+1F600, four bytes each
        return s;
    }();
    struct Case {
        std::string name, typed;
        std::optional<std::string> sent;  // nullopt: refused, nothing sent
        // Left empty for accepted names, where it is not compared.
        std::string error;
    };
    Case const cases[] = {
        {"only spaces", " \t\xE3\x80\x80 ", std::nullopt, "Enter a name for this computer."},
        {"empty", "", std::nullopt, "Enter a name for this computer."},
        {"121 ASCII", std::string(121, 'a'), std::nullopt, "Computer names can be up to 120 characters."},
        {"120 ASCII", std::string(120, 'a'), std::string(120, 'a'), ""},
        {"120 outside the BMP", emoji120, emoji120, ""},
        {"spaces around are neither counted nor sent", "\xC2\xA0 " + std::string(120, 'b') + " \n",
         std::string(120, 'b'), ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The service is shared by the whole loop, so the count must restart for the zero below to
        // be about this case.
        service_.clear_requests();
        // Echoes the name it received, so the returned value also reveals whether the trimmed or
        // the typed form was sent.
        service_.on("PATCH", DevicePath, [](test::RecordedRequest const& request) {
            auto body = nlohmann::json::parse(request.body);
            return answer(body["deviceName"].get<std::string>());
        });
        auto renamed = rename_device_request(credentials_, c.typed);
        if (!c.sent) {
            ASSERT_FALSE(renamed);
            EXPECT_EQ(renamed.error(), c.error);
            EXPECT_EQ(service_.request_count(), 0u);
            continue;
        }
        ASSERT_TRUE(renamed) << renamed.error();
        EXPECT_EQ(*renamed, *c.sent);
        EXPECT_EQ(service_.last_request().body, (nlohmann::json{{"deviceName", *c.sent}}.dump()));
        EXPECT_EQ(service_.last_request().header("Authorization"), "Bearer tok-1");
        EXPECT_EQ(config().deviceName, *c.sent);
    }
}

// The reply is stored, not the request: a rename to "Typed" answered with "Studio" ends as
// "Studio". Among these replies only an explicit true ends the pause and drops the waiting retry;
// false, null or a missing field leave both in place.
TEST_F(Device, TheServiceAnswerDecidesNameAndSyncState) {
    auto const later = parse_rfc3339("2026-03-01T01:00:00Z").value();
    struct Case {
        std::string name;
        bool resume;  // else a rename to "Typed"
        Reply reply;
        std::string name_after;
        bool paused_after;
        bool retry_kept;
    };
    Case const cases[] = {
        {"rename answered with another name", false, answer("Studio"), "Studio", true, true},
        {"rename answered syncEnabled false", false, answer("Typed", "false"), "Typed", true, true},
        {"resume confirmed", true, answer("Workshop PC", "true"), "Workshop PC", false, false},
        {"resume answered without syncEnabled", true, answer("Workshop PC"), "Workshop PC", true, true},
        {"resume answered null", true, answer("Workshop PC", "null"), "Workshop PC", true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A confirmed resume clears the pause and the retry, so each case has to set them again.
        ASSERT_TRUE(update_config([&](AppConfig& config) {
            config.deviceName = "Workshop PC";
            config.syncPaused = true;
            config.nextRetryAt = later;
        }));
        // Registering the same method and path again replaces the earlier reply.
        service_.on("PATCH", DevicePath, c.reply);
        if (c.resume) {
            auto resumed = resume_sync_request(credentials_);
            ASSERT_TRUE(resumed) << resumed.error();
            EXPECT_EQ(service_.last_request().body, R"({"syncEnabled":true})");
        } else {
            auto renamed = rename_device_request(credentials_, "Typed");
            ASSERT_TRUE(renamed) << renamed.error();
            EXPECT_EQ(*renamed, c.name_after);
        }
        auto const after = config();
        EXPECT_EQ(after.deviceName, c.name_after);
        EXPECT_EQ(after.syncPaused, c.paused_after);
        EXPECT_EQ(after.nextRetryAt.has_value(), c.retry_kept);
    }
}

// The device id changes between sending the request and storing its answer. The caller still gets
// "Studio", but the answer belongs to the old id, so neither its name nor its syncEnabled reaches
// the config.
TEST_F(Device, AnswerForAnotherPairingChangesNothingHere) {
    service_.on("PATCH", DevicePath, [&](test::RecordedRequest const&) {
        // EXPECT, because a failing ASSERT returns without a value and would not compile in a
        // lambda that returns a Reply.
        EXPECT_TRUE(update_config([&](AppConfig& config) { config.deviceId = uuid(OtherId); }));
        return answer("Studio", "false");
    });
    auto renamed = rename_device_request(credentials_, "Typed");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, "Studio");
    EXPECT_EQ(config().deviceName, "Workshop PC");
    EXPECT_FALSE(config().syncPaused);
}

TEST_F(Device, OperationsNeedAConnectedComputer) {
    ASSERT_TRUE(credentials_.delete_device_token());
    EXPECT_EQ(rename_device_request(credentials_, "Typed").error(), NotConnected);
    // Puts the token back, so that the second refusal comes from the missing device id alone.
    pair(uuid(DeviceId), "tok-1");
    ASSERT_TRUE(update_config([](AppConfig& config) { config.deviceId.reset(); }));
    EXPECT_EQ(resume_sync_request(credentials_).error(), NotConnected);
    EXPECT_EQ(service_.request_count(), 0u);
}

// A 401 disconnects only while the refused credential is still the stored one: a pairing that
// completed during the request keeps its new credential.
TEST_F(Device, RefusedCredentialDisconnectsOnlyWhenStillStored) {
    service_.on("PATCH", DevicePath, Reply::json(401, R"({"error":"This computer was removed."})"));
    auto refused = rename_device_request(credentials_, "Typed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "This computer was removed.");
    EXPECT_EQ(credentials_.load_device_token(), std::nullopt);
    EXPECT_EQ(config().deviceId, std::nullopt);
    EXPECT_EQ(config().connectionNotice, "This computer was disconnected from Zelvane. Reconnect it to resume syncing.");

    // The refusal above removed token and device id, so the second half needs a new pairing.
    pair(uuid(DeviceId), "tok-1");
    service_.on("PATCH", DevicePath, [&](test::RecordedRequest const&) {
        // From here the stored token differs from the "tok-1" that was sent, so the 401 no longer
        // speaks about the current credential.
        EXPECT_TRUE(credentials_.save_device_token("tok-2"));
        return Reply::json(401, "{}");
    });
    EXPECT_FALSE(resume_sync_request(credentials_));
    EXPECT_EQ(credentials_.load_device_token(), "tok-2");
    EXPECT_EQ(config().deviceId, uuid(DeviceId));
}

// The reply decides only whether a warning is returned; the local state goes in each case. 204,
// 404 and 401 give no warning, as the credential is then gone or refused at the service. A 500 or
// a failed connection leaves that open, so the user is sent to the website.
TEST_F(Device, DisconnectForgetsHereWhateverTheServiceSays) {
    std::string const unreachable = "Could not reach Zelvane. Check your internet connection and try again.";
    auto warning = [](std::string_view reason) {
        return "This computer was disconnected here, but Zelvane could not be told (" + std::string(reason) +
               "). Remove it from Connected computers on the website to revoke it.";
    };
    struct Case {
        std::string name;
        std::optional<Reply> reply;  // nullopt: the service is not running
        // A device id without a token warns, because the DELETE cannot be authorised. A token
        // without a device id does not warn, but the token is still removed.
        bool paired = true, token = true;
        std::optional<std::string> warning;
        // Requests that arrived, not attempts: an unreachable service counts 0.
        std::size_t requests;
    };
    std::vector<Case> const cases = {
        {"deleted", Reply::empty(204), true, true, std::nullopt, 1},
        {"already unknown", Reply::json(404, "{}"), true, true, std::nullopt, 1},
        {"credential refused", Reply::json(401, "{}"), true, true, std::nullopt, 1},
        {"server error", Reply::json(500, R"({"error":"Something broke."})"), true, true, warning("Something broke."), 1},
        {"service unreachable", std::nullopt, true, true, warning(unreachable), 0},
        {"credential missing", Reply::empty(204), true, false, warning("its credential was already missing"), 0},
        {"never paired", Reply::empty(204), false, true, std::nullopt, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // One service per case, because one case stops it. Its address therefore has to be written
        // to the config each time.
        test::TestService service;
        ASSERT_TRUE(update_config([&](AppConfig& config) {
            config.serverUrl = service.base_url();
            config.deviceId = c.paired ? std::optional(uuid(DeviceId)) : std::nullopt;
            config.lastError = "old problem";
            // A new connection request started while connected: it goes with the disconnect.
            config.pendingPairing = PendingPairing{uuid(OtherId), "ABCD-1234", "https://zelvane.example/connect",
                                                   parse_rfc3339("2026-03-01T00:10:00Z").value(), std::nullopt};
        }));
        // The secret is kept apart from the pending request in the config, so both must be set up
        // and both checked afterwards.
        store_.put(CredentialAccount::PairingSecret, "sec-1");
        if (c.token) {
            ASSERT_TRUE(credentials_.save_device_token("tok-1"));
        } else {
            ASSERT_TRUE(credentials_.delete_device_token());
        }
        if (c.reply) {
            service.on("DELETE", DevicePath, *c.reply);
        } else {
            service.stop();  // nothing listens on its port any more: the connection is refused
        }
        test::LogCapture log;

        auto result = disconnect_device(credentials_);

        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->warning, c.warning);
        EXPECT_EQ(service.request_count(), c.requests);
        // peek() looks at the store itself, while credentials_ can answer from a token it read
        // earlier; both must have forgotten it.
        EXPECT_EQ(store_.peek(CredentialAccount::DeviceToken), std::nullopt);
        EXPECT_EQ(credentials_.load_device_token(), std::nullopt);
        auto const after = config();
        EXPECT_EQ(after.deviceId, std::nullopt);
        EXPECT_EQ(after.pendingPairing, std::nullopt);
        EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), std::nullopt);
        EXPECT_EQ(after.lastError, std::nullopt);
        EXPECT_EQ(after.connectionNotice, std::nullopt);
        EXPECT_TRUE(log.contains(c.warning ? "WARN  zvn_desktop_lib::pairing Disconnected locally; the server was not told: " +
                                                 *c.warning
                                           : "INFO  zvn_desktop_lib::pairing This computer was disconnected."));
        EXPECT_EQ(disconnect_result_json(*result),
                  (c.warning ? nlohmann::json{{"warning", *c.warning}}.dump() : R"({"warning":null})"));
    }
}

// A keyring that cannot be reached is not a missing credential: the disconnect stops before
// anything changes and says why, instead of leaving the credential behind unnoticed.
TEST_F(Device, DisconnectWithTheStoreOutOfReachChangesNothing) {
    service_.on("DELETE", DevicePath, Reply::empty(204));
    struct Case {
        std::string name;
        bool fresh_process;   // the credential was never read yet
        std::size_t requests;  // the service is told only when the credential could be read
    };
    Case const cases[] = {{"first read fails", true, 0}, {"removal fails", false, 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        service_.clear_requests();
        // A new object has no remembered token, so with the store unreachable the read fails and 0
        // requests go out. After one successful load the DELETE can still be sent, giving 1, and
        // the removal is what fails.
        DeviceCredentials credentials{store_};
        if (!c.fresh_process) {
            ASSERT_EQ(credentials.load_device_token(), "tok-1");
        }
        store_.set_unreachable(true);

        auto result = disconnect_device(credentials);

        // Reachable again before the checks, since the object that never read the token has to
        // load it below.
        store_.set_unreachable(false);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Credential store is unavailable: ")) << result.error();
        EXPECT_EQ(service_.request_count(), c.requests);
        EXPECT_EQ(store_.peek(CredentialAccount::DeviceToken), "tok-1");
        EXPECT_EQ(credentials.load_device_token(), "tok-1");
        // Holds even in the second case, where the service has already answered 204: id and token
        // both stay, and another disconnect needs both.
        EXPECT_EQ(config().deviceId, uuid(DeviceId));
    }
}

}  // namespace
}  // namespace zvn
