// The device credential and the pairing secret travel only to the service: never into a log line,
// an error text, an answer to the page or config.json.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairing/device.h"
#include "pairing/pairing.h"
#include "pairing/pairing_steps.h"
#include "support/computer_fixture.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"

namespace zvn {
namespace {

using test::Reply;

// Short on purpose: the log's redaction hides long tokens, and this test must not lean on it.
constexpr std::string_view Token = "tok-Zq81";
constexpr std::string_view Secret = "sec-Wv27";
constexpr std::string_view PairingId = "0b6f7a52-5c4e-4d8f-9a51-2f0c1e9d3a01";
constexpr std::string_view ExposedDeviceId = "c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03";

using SecretExposure = test::ComputerFixture;

TEST_F(SecretExposure, PairRenameAndDisconnectNeverShowTheCredentialOrSecret) {
    // The capture starts before the first pairing step, so the log lines of the whole flow are
    // searched at the end.
    test::LogCapture log;
    test::FakeAppHandle app;
    // The absolute config path under data_ keeps an entry written during pairing out of the real
    // user's autostart folder.
    LaunchAtLoginFacility const facility =
        AutostartEntry{autostart_entry_file((data_.path() / "xdg").string(), data_.path()), "/usr/bin/zelvane-desktop"};
    PairingStepsContext const steps{credentials_, clock_, app, facility, nullptr};
    std::vector<std::string> shown;  // everything the page or the user could see
    // Takes the value or the error text, whichever came back, so the message of a failed step is
    // searched like an answer.
    auto keep = [&](auto const& answer) {
        shown.push_back(answer ? std::string(*answer) : answer.error());
    };

    service_.on("POST", "/api/sync/v1/pairing/start",
                Reply::json(200, R"({"pairingId":")" + std::string(PairingId) + R"(","secret":")" +
                                     std::string(Secret) +
                                     R"(","code":"ABCD-1234","verificationUrl":"https://zelvane.example/c",)"
                                     R"("expiresAt":"2026-03-01T00:10:00Z"})"));
    keep(start_pairing_blocking(steps));
    service_.on("POST", "/api/sync/v1/pairing/claim",
                std::vector<Reply>{Reply::json(503, "{}"), Reply::json(202, R"({"status":"finalizing"})"),
                                   Reply::json(200, R"({"status":"approved","token":")" + std::string(Token) +
                                                        R"(","deviceId":")" + std::string(ExposedDeviceId) + "\"}")});
    // Three polls for the three replies above: a 503, a 202 that is still finalizing and the 200
    // that carries the token. Error, waiting and success texts are all kept.
    for (int poll = 0; poll < 3; ++poll) keep(poll_pairing_blocking(steps));
    // Stops here if the token never arrived, because the searches below would then pass without
    // proving anything.
    ASSERT_EQ(credentials_.load_device_token(), Token);

    std::string const device_path = "/api/sync/v1/devices/" + std::string(ExposedDeviceId);
    service_.on("PATCH", device_path,
                std::vector<Reply>{Reply::json(500, "{}"), Reply::json(200, R"({"device":{"name":"Studio"}})")});
    // The first rename meets the 500 and the second the 200, so both the error text and the answer
    // are kept.
    keep(rename_device_request(credentials_, "Studio"));
    keep(rename_device_request(credentials_, "Studio"));
    service_.on("DELETE", device_path, Reply::json(503, "{}"));
    auto disconnected = disconnect_device(credentials_);
    // The service answers the DELETE with 503, yet the disconnect must still succeed and give a
    // result to show.
    ASSERT_TRUE(disconnected) << disconnected.error();
    shown.push_back(disconnect_result_json(*disconnected));

    // The secret did reach the service, and only in the claim body.
    bool claimed_with_secret = false;
    // One body that holds the secret sets the flag, while path and query are checked on every
    // request.
    for (auto const& request : service_.requests()) {
        claimed_with_secret |= request.body.find(Secret) != std::string::npos;
        EXPECT_EQ(request.path.find(Secret), std::string::npos);
        EXPECT_EQ(request.query.find(Secret), std::string::npos);
    }
    EXPECT_TRUE(claimed_with_secret);

    auto const lines = log.lines();
    // An empty capture would make the search of the log meaningless.
    ASSERT_FALSE(lines.empty());
    // Log lines, the config text and the payloads sent to the app join the answers, so one loop
    // searches them all.
    shown.insert(shown.end(), lines.begin(), lines.end());
    shown.push_back(config_text());
    for (auto const& call : app.calls()) shown.push_back(call.payload);
    for (auto const& text : shown) {
        EXPECT_EQ(text.find(Token), std::string::npos) << text;
        EXPECT_EQ(text.find(Secret), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace zvn
