/*
 * Takes a connection request from its start through repeated claims to approval, refusal or
 * expiry, against a local HTTP service, a clock set by hand and a credential store that can be
 * made to fail. The request itself is kept in the config and its secret in the credential store,
 * so the tests watch both: they have to be replaced and removed together. Start and claim are
 * mostly called directly, while the page's answers, the back-off and launch at login are tested
 * through the blocking steps, using the context the fixture builds. A claim needs an earlier
 * start, and a reply must be registered before the call that uses it.
 */
#include "pairing/pairing.h"

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "pairing/pairing_steps.h"
#include "support/computer_fixture.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;
using test::Reply;

constexpr std::string_view StartPath = "/api/sync/v1/pairing/start";
constexpr std::string_view ClaimPath = "/api/sync/v1/pairing/claim";
constexpr std::string_view FirstId = "0b6f7a52-5c4e-4d8f-9a51-2f0c1e9d3a01";
constexpr std::string_view SecondId = "7d2e9c11-3b8a-4f60-8e2d-5a9b0c4f1e02";
// Identifies the computer once approved; FirstId and SecondId identify connection requests.
constexpr std::string_view PairedDeviceId = "c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03";

// The expiry is the same for each request, 00:10:00Z, so a test that moves the clock to it must
// move it back before starting another.
std::string start_reply(std::string_view id, std::string_view secret) {
    return nlohmann::ordered_json{{"pairingId", id},
                                  {"secret", secret},
                                  {"code", "ABCD-1234"},
                                  {"verificationUrl", "https://zelvane.example/connect"},
                                  {"expiresAt", "2026-03-01T00:10:00Z"}}
        .dump();
}

// While it lives, writing a file past `bytes` fails (EFBIG), also for root: a data folder that
// cannot take config.json, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Exceeding the limit raises SIGXFSZ, which by default ends the process. Once it is
        // ignored, the write fails with EFBIG and the code under test sees an ordinary error. This
        // comes before the limit is lowered, so that no write can meet the limit with the default
        // action in force.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again,
        // so the destructor could not restore it.
        rlimit const limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A copy would restore the limit and the handler a second time, possibly while the original is
    // still meant to hold them.
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Reverse order of the constructor: the signal must stay ignored for as long as the low
        // limit holds.
        std::signal(SIGXFSZ, previous_);
    }

private:
    // The limit and the signal handler belong to the whole process, so other threads are affected
    // as well. Keep the object's scope to the one call that should fail.
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

class Pairing : public test::ComputerFixture {
protected:
    // The last member is a callback that only counts its calls here. It captures this, so a
    // context must not outlive the fixture.
    PairingStepsContext steps() {
        return {credentials_, clock_, app_, facility_, [this] { ++feed_polls_; }};
    }
    // Starts a request that the service answers with `id` and `secret`.
    PendingPairing start(std::string_view id, std::string_view secret) {
        service_.on("POST", std::string(StartPath), Reply::json(200, start_reply(id, secret)));
        auto started = start_pairing_request(credentials_);
        EXPECT_TRUE(started) << started.error().message;
        // EXPECT does not stop the test, so a failed start returns an empty request instead of
        // reading a value that is not there.
        return started.value_or(PendingPairing{});
    }
    // For claims that should yield a poll answer. Tests that expect an error text call
    // claim_pairing themselves, because this helper reports any error as a test failure.
    // retry_count is the number of retries in a row before this claim.
    PairingPollResult claim(std::uint32_t retry_count = 0) {
        auto result = claim_pairing(credentials_, clock_, retry_count);
        EXPECT_TRUE(result) << result.error();
        return result.value_or(PairingPollResult{});
    }
    // Filters by path because starts are recorded in the same list. Each comparison adds 0 or 1.
    std::size_t claims_sent() const {
        std::size_t n = 0;
        for (auto const& r : service_.requests()) n += r.path == ClaimPath;
        return n;
    }

    test::FakeAppHandle app_;
    // The entry is placed relative to the test's data folder, to keep the user's own autostart
    // folder out of it. data_ is inherited, so it is already constructed when this initializer
    // uses it.
    LaunchAtLoginFacility facility_ =
        AutostartEntry{autostart_entry_file((data_.path() / "xdg").string(), data_.path()), "/usr/bin/zelvane-desktop"};
    int feed_polls_ = 0;
};

// The secret is looked for in the returned JSON, in the parsed config and in the raw text of
// config.json. The raw text would reveal it even under a key that the parser ignores.
TEST_F(Pairing, StartKeepsTheSecretOnlyInTheCredentialStore) {
    pair(uuid(PairedDeviceId), "tok-paired");  // a connected computer may start a new request
    test::LogCapture log;
    service_.on("POST", std::string(StartPath), Reply::json(200, start_reply(FirstId, "sec-Q7x")));

    auto answer = start_pairing_blocking(steps());

    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::string(R"({"pairingId":")") + std::string(FirstId) +
                           R"(","code":"ABCD-1234","verificationUrl":"https://zelvane.example/connect",)"
                           R"("expiresAt":"2026-03-01T00:10:00Z"})");
    auto const sent = service_.last_request();
    // Compared as text, so the order of the keys counts; it is alphabetical, as a plain
    // nlohmann::json writes it.
    EXPECT_EQ(sent.body, R"({"appVersion":"0.3.0","deviceName":"Workshop PC","installationId":")" +
                             to_string(config().installationId) + R"(","platform":"linux"})");
    // The computer is paired with "tok-paired", yet a start does not send that token.
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
    EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), "sec-Q7x");
    ASSERT_TRUE(config().pendingPairing);
    EXPECT_EQ(config().pendingPairing->pairingId, uuid(FirstId));
    EXPECT_EQ(config().pendingPairing->secret, std::nullopt);
    EXPECT_EQ(config_text().find("sec-Q7x"), std::string::npos);
    EXPECT_TRUE(log.contains("INFO  zvn_desktop_lib::pairing Connection request started."));
}

// Fails once at the service and once after a good reply, when the secret cannot be stored. Either
// way the first request must remain claimable, with its id and its secret still matching.
TEST_F(Pairing, FailedStartLeavesTheEarlierRequestAndItsSecret) {
    start(FirstId, "sec-1");
    test::LogCapture log;

    service_.on("POST", std::string(StartPath), Reply::json(500, "{}"));
    auto refused = start_pairing_request(credentials_);
    ASSERT_FALSE(refused);
    // The error object is empty, so the message is made from the status and the path.
    EXPECT_EQ(refused.error().message, "Zelvane returned 500 while contacting /api/sync/v1/pairing/start.");

    service_.on("POST", std::string(StartPath), Reply::json(200, start_reply(SecondId, "sec-2")));
    store_.set_unreachable(true);
    auto unstored = start_pairing_request(credentials_);
    ASSERT_FALSE(unstored);
    EXPECT_TRUE(unstored.error().message.starts_with("Credential store is unavailable: ")) << unstored.error().message;
    // The service answered 200, so the error has to be marked as arising on this computer.
    EXPECT_EQ(unstored.error().origin, ErrorOrigin::local);
    store_.set_unreachable(false);

    EXPECT_EQ(config().pendingPairing->pairingId, uuid(FirstId));
    EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), "sec-1");
    // Neither failure is logged; the caller learns of it from the returned error.
    EXPECT_TRUE(log.lines().empty());
}

// The new secret goes into the store only once its request is written: a config.json that
// cannot be saved leaves the earlier request with its own secret, which the next claim sends.
TEST_F(Pairing, StartThatCannotBeStoredKeepsTheEarlierSecret) {
    start(FirstId, "sec-1");
    service_.on("POST", std::string(StartPath), Reply::json(200, start_reply(SecondId, "sec-2")));
    // Declared outside the block so that the limit is lifted before the checks, whose own output
    // may go to a file.
    std::expected<PendingPairing, ServiceError> unsaved;
    {
        // Too small for a config.json that holds a request, whose id alone takes 36 characters.
        FileSizeLimit const full_disk{64};
        unsaved = start_pairing_request(credentials_);
    }
    // error() may be read only when no value is held, so the test must stop here otherwise.
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().origin, ErrorOrigin::local);

    EXPECT_EQ(config().pendingPairing->pairingId, uuid(FirstId));
    EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), "sec-1");
}

// There is one request at a time. The second start replaces id and secret together, and the claim
// must send SecondId with "sec-2", never a mix of the two.
TEST_F(Pairing, SecondStartReplacesTheFirstAndTheClaimUsesIt) {
    start(FirstId, "sec-1");
    start(SecondId, "sec-2");
    service_.on("POST", std::string(ClaimPath), Reply::json(200, R"({"status":"pending"})"));
    EXPECT_EQ(claim().status, PairingPollStatus::waiting);
    auto const sent = service_.last_request();
    EXPECT_EQ(sent.body, R"({"pairingId":")" + std::string(SecondId) + R"(","secret":"sec-2"})");
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
}

// Every answer of the service to one claim, for a pending request with its secret in the store.
TEST_F(Pairing, ClaimTurnsEachReplyIntoOnePollAnswer) {
    constexpr auto waiting = PairingPollStatus::waiting;
    constexpr auto retry = PairingPollStatus::retry;
    constexpr auto failed = PairingPollStatus::failed;
    std::string const unreadable = "Zelvane sent an unreadable response. Try again shortly.";
    struct Case {
        std::string name;
        Reply reply;
        PairingPollResult expected;
        // False exactly for the failed answers: the request is dropped once it cannot succeed and
        // kept while another poll still may.
        bool keeps_pending;
    };
    // Status code and body are judged together. "finalizing" counts only with 202 and in lower
    // case; with 200 it reads as waiting. Any other 202 here is waiting, even without JSON, while
    // a 200 without a readable status is a retry. A 400 ends the request unless it says retryable;
    // 503, 429 and a dropped connection are retried.
    std::vector<Case> const cases = {
        {"202 finalizing", Reply::json(202, R"({"status":"finalizing"})"), {PairingPollStatus::finalizing, {}, {}}, true},
        {"202 capitalised", Reply::json(202, R"({"status":"Finalizing"})"), {waiting, {}, {}}, true},
        {"202 number", Reply::json(202, R"({"status":5})"), {waiting, {}, {}}, true},
        {"202 without status", Reply::json(202, "{}"), {waiting, {}, {}}, true},
        {"202 not JSON", Reply::bytes(202, "accepted", "text/plain"), {waiting, {}, {}}, true},
        {"200 finalizing", Reply::json(200, R"({"status":"finalizing"})"), {waiting, {}, {}}, true},
        {"200 other status", Reply::json(200, R"({"status":"pending","token":"tok-x"})"), {waiting, {}, {}}, true},
        {"200 not JSON", Reply::bytes(200, "<html>", "text/html"), {retry, unreadable, 2000}, true},
        {"200 without status", Reply::json(200, R"({"token":"tok-x"})"), {retry, unreadable, 2000}, true},
        {"approved with null token",
         Reply::json(200, R"({"status":"approved","token":null,"deviceId":")" + std::string(PairedDeviceId) + "\"}"),
         {failed, "Zelvane approved the computer without issuing a credential. Start over with a new code.", {}},
         false},
        {"approved without device", Reply::json(200, R"({"status":"approved","token":"tok-x"})"),
         {failed, "Zelvane approved the computer without issuing a credential. Start over with a new code.", {}},
         false},
        {"400 final", Reply::json(400, R"({"error":"That code was already used."})"),
         {failed, "That code was already used.", {}}, false},
        {"400 retryable", Reply::json(400, R"({"error":"Try again.","retryable":true})"), {retry, "Try again.", 2000},
         true},
        {"503", Reply::json(503, "{}"),
         {retry, "Zelvane returned 503 while contacting /api/sync/v1/pairing/claim.", 2000}, true},
        {"429 with Retry-After", Reply::json(429, "{}").with_header("Retry-After", "120"),
         {retry, "Zelvane returned 429 while contacting /api/sync/v1/pairing/claim.", 120000}, true},
        {"dropped connection", Reply::dropped(), {retry, {}, 2000}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each case, because a failed answer in the one before has removed the request.
        start(FirstId, "sec-1");
        service_.on("POST", std::string(ClaimPath), c.reply);
        // With no retries before it, the delay is 2000 ms. A Retry-After of 120 seconds is longer
        // and gives 120000.
        auto const result = claim();
        EXPECT_EQ(result.status, c.expected.status);
        EXPECT_EQ(result.retryAfterMs, c.expected.retryAfterMs);
        if (c.expected.message) {
            EXPECT_EQ(result.message, c.expected.message);
        } else {
            // Without an expected text one rule still holds: a retry carries some message, waiting
            // and finalizing carry none. The dropped connection is the retry checked this way.
            EXPECT_EQ(result.message.has_value(), result.status == retry);
        }
        EXPECT_EQ(config().pendingPairing.has_value(), c.keeps_pending);
        // Several replies carry "tok-x" without a complete approval, and that token must not be
        // stored.
        EXPECT_EQ(credentials_.load_device_token(), std::nullopt);
    }
}

// The retry count goes from 0 to 7 and must not turn the retry into a failure at any step.
TEST_F(Pairing, RefusedConnectionRetriesAndNeverClearsTheRequest) {
    start(FirstId, "sec-1");
    service_.stop();
    for (std::uint32_t count = 0; count < 8; ++count) {
        auto const result = claim(count);
        EXPECT_EQ(result.status, PairingPollStatus::retry);
        EXPECT_EQ(result.message, "Could not reach Zelvane. Check your internet connection and try again.");
    }
    EXPECT_TRUE(config().pendingPairing);
}

// The order in the name is backed by CredentialThatCannotBeSavedKeepsTheRequest: when saving the
// token fails, no device id may be set.
TEST_F(Pairing, ApprovalStoresTheCredentialThenTheDevice) {
    start(FirstId, "sec-1");
    auto const entitlements_before = config().entitlements;
    test::LogCapture log;
    service_.on("POST", std::string(ClaimPath),
                Reply::json(200, R"({"status":"approved","token":"tok-new","deviceId":")" + std::string(PairedDeviceId) +
                                     R"(","entitlements":null})"));

    // Three earlier retries leave no trace in an approval: it has neither a message nor a delay.
    EXPECT_EQ(claim(3), (PairingPollResult{PairingPollStatus::approved, {}, {}}));

    EXPECT_EQ(store_.peek(CredentialAccount::DeviceToken), "tok-new");
    EXPECT_EQ(credentials_.load_device_token(), "tok-new");
    EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), std::nullopt);
    auto const after = config();
    EXPECT_EQ(after.deviceId, uuid(PairedDeviceId));
    EXPECT_EQ(after.pendingPairing, std::nullopt);
    // A null in the reply keeps the stored entitlements; the next test sends an object, which
    // replaces them.
    EXPECT_EQ(after.entitlements, entitlements_before);
    EXPECT_EQ(config_text().find("tok-new"), std::string::npos);
    EXPECT_TRUE(log.contains("INFO  zvn_desktop_lib::pairing This computer was connected to Zelvane."));
}

TEST_F(Pairing, ApprovalWithEntitlementsReplacesThem) {
    start(FirstId, "sec-1");
    service_.on("POST", std::string(ClaimPath),
                Reply::json(200, R"({"status":"approved","token":"tok-new","deviceId":")" + std::string(PairedDeviceId) +
                                     R"(","entitlements":{"tier":"pro","maxFonts":500,"maxDesktopDevices":3,)"
                                     R"("maxFontFileBytes":1000,"storageMB":2048}})"));
    EXPECT_EQ(claim().status, PairingPollStatus::approved);
    EXPECT_EQ(config().entitlements.tier, "pro");
    EXPECT_EQ(config().entitlements.maxFonts, 500u);
}

TEST_F(Pairing, CredentialThatCannotBeSavedKeepsTheRequest) {
    start(FirstId, "sec-1");
    service_.on("POST", std::string(ClaimPath),
                Reply::json(200, R"({"status":"approved","token":"tok-new","deviceId":")" + std::string(PairedDeviceId) + "\"}"));
    // Set after the start, which itself has to write the secret. The claim can still read that
    // secret, so the approval arrives and only saving the token fails.
    store_.set_fail_writes(true);
    auto result = claim_pairing(credentials_, clock_, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not save the computer credential: the keyring refused the item");
    // The request stays, so a later poll can claim again. That is why this comes back as an error
    // and not as a failed answer, which would drop the request.
    EXPECT_TRUE(config().pendingPairing);
    EXPECT_EQ(config().deviceId, std::nullopt);
}

// The limit itself counts as expired. One microsecond before expiresAt the claim is sent and
// waits; at expiresAt it fails without contacting the service, so the number of claims stays at 1.
TEST_F(Pairing, ExpiresExactlyAtExpiresAt) {
    service_.on("POST", std::string(ClaimPath), Reply::json(200, R"({"status":"pending"})"));
    auto const pending = start(FirstId, "sec-1");

    clock_.set_utc(pending.expiresAt - 1us);
    EXPECT_EQ(claim().status, PairingPollStatus::waiting);
    EXPECT_EQ(claims_sent(), 1u);

    clock_.set_utc(pending.expiresAt);
    EXPECT_EQ(claim(), (PairingPollResult{PairingPollStatus::failed, "The connection code expired. Start again.", {}}));
    EXPECT_EQ(claims_sent(), 1u);
    EXPECT_EQ(config().pendingPairing, std::nullopt);
}

TEST_F(Pairing, WithoutARequestOrItsSecretNothingIsSent) {
    PairingPollResult const start_first{PairingPollStatus::failed, "Start a connection request first.", {}};
    EXPECT_EQ(claim(), start_first);

    start(FirstId, "sec-1");
    // The config still holds the request here. With its secret missing it can no longer be
    // claimed, so the claim removes it and gives the same answer as when there was none.
    credentials_.delete_pairing_secret();
    EXPECT_EQ(claim(), start_first);
    EXPECT_EQ(config().pendingPairing, std::nullopt);
    EXPECT_EQ(claims_sent(), 0u);
}

// A config.json from before the secret moved to the credential store still pairs.
TEST_F(Pairing, ClaimFallsBackToASecretLeftInConfigJson) {
    start(FirstId, "sec-1");
    // The store must be empty, or there would be nothing to fall back from.
    credentials_.delete_pairing_secret();
    auto text = nlohmann::ordered_json::parse(config_text());
    text["pendingPairing"]["secret"] = "sec-old";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the claim reads it.
    std::ofstream(data_.path() / "config.json") << text.dump(2);
    service_.on("POST", std::string(ClaimPath), Reply::json(200, R"({"status":"pending"})"));

    EXPECT_EQ(claim().status, PairingPollStatus::waiting);
    EXPECT_EQ(service_.last_request().body, R"({"pairingId":")" + std::string(FirstId) + R"(","secret":"sec-old"})");
}

// A keyring that cannot be reached is not a missing secret: the request stays, nothing is sent,
// and the poll says why.
TEST_F(Pairing, UnreachableStoreKeepsTheRequestAndSaysSo) {
    start(FirstId, "sec-1");
    store_.set_unreachable(true);
    auto const result = claim_pairing(credentials_, clock_, 0);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Credential store is unavailable: ")) << result.error();
    EXPECT_EQ(config().pendingPairing->pairingId, uuid(FirstId));
    EXPECT_EQ(claims_sent(), 0u);

    // The same request continues with "sec-1" once the store is back; no new start is needed.
    store_.set_unreachable(false);
    service_.on("POST", std::string(ClaimPath), Reply::json(200, R"({"status":"pending"})"));
    EXPECT_EQ(claim().status, PairingPollStatus::waiting);
    EXPECT_EQ(service_.last_request().body, R"({"pairingId":")" + std::string(FirstId) + R"(","secret":"sec-1"})");
}

// Whichever way a request ends, its secret leaves the credential store with it.
TEST_F(Pairing, SecretLeavesTheStoreWithItsRequest) {
    struct Case {
        std::string name;
        Reply reply;
        bool expire;
    };
    std::vector<Case> const cases = {
        {"declined", Reply::json(403, R"({"error":"The connection was declined."})"), false},
        {"expired", Reply::json(202, "{}"), true},
        {"approved without credential", Reply::json(200, R"({"status":"approved","token":null})"), false},
        {"approved", Reply::json(200, R"({"status":"approved","token":"tok-new","deviceId":")" + std::string(PairedDeviceId) + "\"}"),
         false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const pending = start(FirstId, "sec-1");
        // The check for a missing secret further down means something only if the secret was there
        // first.
        ASSERT_EQ(store_.peek(CredentialAccount::PairingSecret), "sec-1");
        // The 202 registered for this case would otherwise mean waiting, so a different answer
        // must come from the clock.
        if (c.expire) clock_.set_utc(pending.expiresAt);
        service_.on("POST", std::string(ClaimPath), c.reply);
        EXPECT_NE(claim().status, PairingPollStatus::waiting);
        EXPECT_EQ(config().pendingPairing, std::nullopt);
        EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), std::nullopt);
        // Back to 00:00:00Z, ten minutes before the expiry. Otherwise the next case would start
        // with a request that has already expired, since its expiresAt is the same.
        clock_.set_utc(pending.expiresAt - std::chrono::minutes{10});
    }
}

// A 410 without a retryable flag is final, like the plain 400 in the reply table, and the log line
// ends with the service's own text.
TEST_F(Pairing, FinalRefusalIsLogged) {
    start(FirstId, "sec-1");
    test::LogCapture log;
    service_.on("POST", std::string(ClaimPath), Reply::json(410, R"({"error":"This code has expired."})"));
    EXPECT_EQ(claim().status, PairingPollStatus::failed);
    EXPECT_TRUE(log.contains("WARN  zvn_desktop_lib::pairing Connection request failed: This code has expired."));
}

// The page polls through poll_pairing_blocking, which keeps the count of retries in a row.
TEST_F(Pairing, PollBacksOffOverConsecutiveRetries) {
    start(FirstId, "sec-1");
    // Each poll gets a new context, so the count of retries has to survive outside it. After an
    // error the fallback "{}" lets the test go on, and a missing field then reads as null.
    auto poll = [&] {
        auto answer = poll_pairing_blocking(steps());
        EXPECT_TRUE(answer) << answer.error();
        return nlohmann::json::parse(answer.value_or("{}"));
    };
    service_.on("POST", std::string(ClaimPath), Reply::json(202, "{}"));
    EXPECT_EQ(poll()["status"], "waiting");  // whatever came before, the count is now 0

    service_.on("POST", std::string(ClaimPath), Reply::json(503, "{}"));
    // The delay starts at 2000 ms and doubles with each retry in a row. The fifth would be 32000
    // and is held at 30000.
    for (int expected : {2000, 4000, 8000, 16000}) {
        EXPECT_EQ(poll()["retryAfterMs"], expected);
    }
    // An error text (config.json unreadable) leaves the count where it was.
    auto const good = config_text();
    std::ofstream(data_.path() / "config.json") << "{ broken";
    EXPECT_FALSE(poll_pairing_blocking(steps()));
    // Brings the same request back. Had the error reset the count, the back-off would restart at
    // 2000 and the next poll would return the 5 seconds of Retry-After, 5000, instead of 30000.
    std::ofstream(data_.path() / "config.json") << good;

    service_.on("POST", std::string(ClaimPath), Reply::json(503, "{}").with_header("Retry-After", "5"));
    EXPECT_EQ(poll()["retryAfterMs"], 30000);  // fifth in a row
    service_.on("POST", std::string(ClaimPath), Reply::json(503, "{}"));
    EXPECT_EQ(poll()["retryAfterMs"], 30000);

    service_.on("POST", std::string(ClaimPath), Reply::json(202, R"({"status":"finalizing"})"));
    // Parsing and dumping sorts the keys. The text the page receives has status first, as the
    // approval test below compares it.
    EXPECT_EQ(poll().dump(), R"({"message":null,"retryAfterMs":null,"status":"finalizing"})");
    // The longer of back-off and Retry-After applies. The 5 seconds above lost to 30000, while 120
    // seconds win and are not cut to 30000, so the cap holds only for the computed delay.
    service_.on("POST", std::string(ClaimPath), Reply::json(429, "{}").with_header("Retry-After", "120"));
    EXPECT_EQ(poll()["retryAfterMs"], 120000);
}

TEST_F(Pairing, ApprovedPollTurnsLaunchAtLoginOnUnlessTheUserChose) {
    struct Case {
        std::string name;
        // Empty means the user never decided, which is not the same as false: approval fills in an
        // empty choice with true but leaves a stored false alone.
        std::optional<bool> chosen;
        bool entry_after;
        std::optional<bool> stored_after;
    };
    Case const cases[] = {
        {"never chosen", std::nullopt, true, true},
        {"switched off before", false, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears the device id left by the previous case's approval, so that both begin
        // unconnected.
        ASSERT_TRUE(update_config([&](AppConfig& config) {
            config.launchAtLogin = c.chosen;
            config.deviceId.reset();
        }));
        // The first case leaves an entry behind, which would make the second look switched on.
        // Removing a file that does not exist is not an error.
        std::filesystem::remove(facility_->file);
        app_.clear();
        feed_polls_ = 0;
        start(FirstId, "sec-1");
        service_.on("POST", std::string(ClaimPath),
                    Reply::json(200, R"({"status":"approved","token":"tok-new","deviceId":")" + std::string(PairedDeviceId) +
                                         "\"}"));

        auto answer = poll_pairing_blocking(steps());

        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, R"({"status":"approved","message":null,"retryAfterMs":null})");
        EXPECT_EQ(launch_at_login_enabled(facility_), c.entry_after);
        EXPECT_EQ(config().launchAtLogin, c.stored_after);
        // The whole list is compared and was cleared before the start, so a second event would
        // fail here; the feed counter below likewise allows exactly one poll for each approval.
        EXPECT_EQ(app_.events(), std::vector<std::string>{"state-changed"});
        EXPECT_EQ(feed_polls_, 1);
    }
}

}  // namespace
}  // namespace zvn
