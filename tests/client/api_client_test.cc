/*
 * Drives the HTTP client against a test service and checks both what reaches the service and how a
 * reply becomes a value or an error. A test registers canned replies by method and path, builds a
 * client on the service's address through client_for, makes a call, then looks at the result or at
 * last_request. Errors carry an origin: local for refused settings and oversized downloads,
 * response for a refused status, transient for broken transport and unreadable bodies. A reply has
 * to be registered before the call it answers, and last_request has to be read before the next
 * call replaces it.
 */
#include "client/api_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/catalog_records.h"
#include "client/change_records.h"
#include "client/graphics_records.h"
#include "client/http_session.h"
#include "client/pairing_records.h"
#include "support/test_service.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestService;

// Spelled out here so that a change to the user-visible wording fails a test; comparing with
// unreadable_response_error() alone would not notice it.
constexpr std::string_view Unreadable = "Zelvane sent an unreadable response. Try again shortly.";
// The graphic sits under a "graphic" key, the envelope that api_send_graphic expects, and carries
// no size because the reader does not need one.
constexpr std::string_view GraphicJson =
    R"({"graphic":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sha256":"ab","name":"Star","collection":"My Uploads"}})";

// Builds a client or records a test failure. EXPECT is needed because ASSERT returns without a
// value and so compiles only in functions returning void. The default limits are long enough not
// to matter in tests that are not about time; the timeout tests pass their own, total first and
// connect second.
ApiClient client_for(std::string const& base_url, std::optional<std::string> token = std::nullopt,
                     std::chrono::milliseconds total = 5s, std::chrono::milliseconds connect = 2s) {
    auto client = api_client_new(base_url, std::move(token), total, connect);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

TEST(ApiClient, JoinsBaseUrlAndPathKeepingAPrefix) {
    TestService service;
    // The wildcard answers whatever path arrives, so a wrongly joined path still gets a reply and
    // shows up in the comparison below instead of as a failed call.
    service.on("GET", "*", Reply::json(200, R"({"downloadUrl":"https://f.example/a"})"));
    struct Case {
        std::string_view name, suffix, expected_path;
    };
    // Trailing slashes of the base URL are dropped before the path is appended, while a prefix in
    // front of them stays. With "/zelvane/" the last slash goes and "/zelvane" + "/api/..."
    // remains, without a double slash.
    constexpr Case cases[] = {
        {"no trailing slash", "", "/api/sync/v1/fonts/1/download"},
        {"three trailing slashes", "///", "/api/sync/v1/fonts/1/download"},
        {"path prefix", "/zelvane/", "/zelvane/api/sync/v1/fonts/1/download"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The base URL is fixed when a client is made, so every case needs a new one.
        auto client = client_for(service.base_url() + std::string{c.suffix});
        ASSERT_TRUE(api_get_download(client, "/api/sync/v1/fonts/1/download").has_value());
        EXPECT_EQ(service.last_request().path, c.expected_path);
    }
}

TEST(ApiClient, SendsTheBearerCredentialOnlyWhenItHoldsOne) {
    TestService service;
    service.on("DELETE", "/api/sync/v1/devices/d", Reply::empty(204));
    service.on("POST", "/api/sync/v1/pairing/claim", Reply::json(202, R"({"status":"waiting"})"));

    auto paired = client_for(service.base_url(), "tok-123");
    ASSERT_TRUE(api_delete(paired, "/api/sync/v1/devices/d").has_value());
    EXPECT_EQ(service.last_request().header("Authorization"), "Bearer tok-123");

    auto unpaired = client_for(service.base_url());
    ASSERT_TRUE(api_post_raw(unpaired, "/api/sync/v1/pairing/claim", JsonBody::object()).has_value());
    // Compares with nullopt rather than an empty string: without a token the header must be
    // missing altogether, not sent as "Bearer " with nothing behind it.
    EXPECT_EQ(service.last_request().header("Authorization"), std::nullopt);
}

TEST(ApiClient, RefusesCredentialsThatCouldForgeHeadersAndCleartextServers) {
    // A line break in a token would end the Authorization header and start another one, here
    // X-Evil. The explicit length 3 keeps the NUL inside the second token; without it the string
    // would stop at "a" and be a valid credential.
    for (std::string const& token : {std::string{"a\r\nX-Evil: 1"}, std::string{"a\0b", 3}, std::string{"a\nb"}}) {
        auto const client = api_client_new("https://zelvane.example", token, 1s, 1s);
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().origin, ErrorOrigin::local);
        // The message must not repeat the token, since error text travels further than the
        // credential should.
        EXPECT_EQ(client.error().message.find(token), std::string::npos);
    }
    // No request is made here: an unencrypted address is turned down when the client is
    // constructed, so a caller learns of it before anything is sent.
    auto const cleartext = api_client_new("http://zelvane.example", std::nullopt, 1s, 1s);
    ASSERT_FALSE(cleartext.has_value());
    EXPECT_EQ(cleartext.error().origin, ErrorOrigin::local);
    // The counterpart of the refusals: the same host and limits pass with https and an ordinary
    // token, so neither of those caused the errors above.
    EXPECT_TRUE(api_client_new("https://zelvane.example", "tok", 1s, 1s).has_value());
}

TEST(ApiClient, SendsJsonBodiesCompactWithKeysInByteOrder) {
    TestService service;
    service.on("POST", "/api/sync/v1/devices/check-in", Reply::empty(204));
    auto client = client_for(service.base_url(), "tok");
    // Keys are inserted out of order on purpose. Byte order puts capitals first, so "Zulu" (Z is
    // 0x5A) precedes "appVersion" (a is 0x61) although it was added last.
    JsonBody body = JsonBody::object();
    body["zeta"] = 1;
    body["installedHashes"] = JsonBody::array({"b", "a"});
    body["appVersion"] = "0.3.0";
    // A braced list of pairs that start with a string becomes an object, not an array of arrays.
    // Its keys are sorted as well, b before y, and the null is written out rather than dropped.
    body["Zulu"] = JsonBody{{"y", true}, {"b", nullptr}};

    ASSERT_TRUE(api_post_no_reply(client, "/api/sync/v1/devices/check-in", body).has_value());
    auto const request = service.last_request();
    // Sorting applies to object keys alone: installedHashes keeps "b" before "a", as the caller
    // gave them.
    EXPECT_EQ(request.body, R"({"Zulu":{"b":null,"y":true},"appVersion":"0.3.0","installedHashes":["b","a"],"zeta":1})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST(ApiClient, StatusRuleAcceptsExactly200To299) {
    TestService service;
    auto client = client_for(service.base_url());
    for (int status : {200, 299, 300, 404}) {
        SCOPED_TRACE(status);
        // Registering the same method and path again replaces the earlier reply. The body is valid
        // for all four statuses, so the status alone decides: 299 is still a success and 300 is
        // already an error.
        service.on("GET", "/d", Reply::json(status, R"({"downloadUrl":"https://f.example/a"})"));
        auto const result = api_get_download(client, "/d");
        if (status <= 299) {
            EXPECT_TRUE(result.has_value());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().httpStatus, status);
            EXPECT_EQ(result.error().origin, ErrorOrigin::response);
        }
    }
    // The raw post does not apply the status rule. A 404 comes back as a value with its status and
    // body intact, and the caller decides what it means; an error is left for exchanges that yield
    // no status.
    service.on("POST", "/api/sync/v1/pairing/claim", Reply::json(404, R"({"error":"Unknown request."})"));
    auto const raw = api_post_raw(client, "/api/sync/v1/pairing/claim", JsonBody::object());
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->status, 404);
    EXPECT_EQ(raw->body, R"({"error":"Unknown request."})");
}

TEST(ApiClient, EmptySuccessBodiesDependOnTheMember) {
    TestService service;
    service.on("GET", "*", Reply::empty(200));
    service.on("POST", "*", Reply::empty(200));
    service.on("DELETE", "*", Reply::empty(202));
    auto client = client_for(service.base_url(), "tok");

    // A record cannot be built from nothing, so an empty 200 is unreadable here, while the calls
    // below that expect no record take it as success.
    auto const record = api_get_changes(client, "/api/sync/v1/changes");
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), unreadable_response_error());
    EXPECT_TRUE(api_post_no_reply(client, "/api/sync/v1/devices/check-in", JsonBody::object()).has_value());
    EXPECT_TRUE(api_delete(client, "/api/sync/v1/devices/d").has_value());
    auto const deleted = api_delete_json(client, "/api/sync/v1/fonts/f");
    ASSERT_TRUE(deleted.has_value());
    // The pair holds the HTTP status and the parsed body. Keeping 202 visible lets a caller tell
    // accepted from done even when the body is empty and reads as JSON null.
    EXPECT_EQ(deleted->first, 202);
    EXPECT_TRUE(deleted->second.is_null());

    service.on("DELETE", "*", Reply::json(200, R"({"pendingCleanup":true})"));
    auto const with_body = api_delete_json(client, "/api/sync/v1/fonts/f");
    ASSERT_TRUE(with_body.has_value());
    EXPECT_EQ(with_body->second["pendingCleanup"], true);
}

TEST(ApiClient, ARecordMissingARequiredKeyIsUnreadableAndWorthRetrying) {
    TestService service;
    // The reply is well-formed JSON with status 200 but lacks the device's "name", which the
    // reader requires.
    service.on("PATCH", "/api/sync/v1/devices/d", Reply::json(200, R"({"device":{"syncEnabled":true}})"));
    auto client = client_for(service.base_url(), "tok");
    auto const result = api_patch_device(client, "/api/sync/v1/devices/d", JsonBody{{"syncEnabled", true}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, Unreadable);
    // Although the server answered, a malformed record counts as a passing fault, so
    // is_final_error is false and a caller may try again.
    EXPECT_EQ(result.error().origin, ErrorOrigin::transient);
    EXPECT_FALSE(is_final_error(result.error()));
}

TEST(ApiClient, ErrorRepliesCarryTheServicesMessageAndRetryAfter) {
    TestService service;
    // The service asks for a wait of 86400 seconds, a whole day. The client caps it at one hour,
    // so 3600s is expected below and a single reply cannot hold up syncing for longer.
    service.on("GET", "/api/sync/v1/changes",
               Reply::json(429, R"({"error":"Slow down.","code":"rate_limited"})").with_header("Retry-After", "86400"));
    auto client = client_for(service.base_url(), "tok");
    auto const result = api_get_changes(client, path_with_query("/api/sync/v1/changes", {{"since", "12"}}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Slow down.");
    EXPECT_EQ(result.error().retryAfter, 3600s);
    EXPECT_TRUE(is_rate_limited(result.error()));
    EXPECT_EQ(service.last_request().query, "since=12");

    // The body is HTML despite its JSON content type, so it yields no message and the client
    // composes one from the status and the path. The query "?since=12" is left out of that text.
    service.on("GET", "/api/sync/v1/changes", Reply::json(503, "<html>down</html>"));
    auto const unavailable = api_get_changes(client, "/api/sync/v1/changes?since=12");
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(unavailable.error().message, "Zelvane returned 503 while contacting /api/sync/v1/changes.");
}

TEST(ApiClient, SendsGraphicsWithFormEncodedQueryInOrderAndTheCallersContentType) {
    TestService service;
    service.on("POST", "/api/sync/v1/graphics", Reply::json(201, std::string{GraphicJson}));
    auto client = client_for(service.base_url(), "tok");
    auto const result = api_send_graphic(client, "POST", "/api/sync/v1/graphics",
                                         {{"fileName", "star & moon=1.svg"}, {"collection", "Shapes/Stars"},
                                          {"sha256", "ab"}, {"sizeBytes", "5"}},
                                         "image/svg+xml", "<svg/>");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->graphic.name, "Star");
    auto const request = service.last_request();
    // Compared in encoded form: a space becomes "+", "&" becomes %26, and "=" and "/" become %3d
    // and %2f with lower-case hex digits. An unescaped "&" in the file name would split it into
    // two parameters.
    EXPECT_EQ(request.query, "fileName=star+%26+moon%3d1.svg&collection=Shapes%2fStars&sha256=ab&sizeBytes=5");
    // The caller's type goes with the raw bytes; the application/json used for JSON bodies must
    // not replace it.
    EXPECT_EQ(request.header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.body, "<svg/>");
}

TEST(ApiClient, CappedDownloadTakesExactlyTheLimit) {
    TestService service;
    service.on("GET", "/exact", Reply::bytes(200, std::string(1000, 'a'), "image/svg+xml"));
    service.on("GET", "/over", Reply::bytes(200, std::string(1001, 'a'), "image/svg+xml"));
    service.on("GET", "/empty", Reply::empty(200));
    auto client = client_for(service.base_url(), "tok");

    // The limit is inclusive: 1000 bytes against a limit of 1000 pass, and one byte more fails.
    auto const exact = api_get_bytes_capped(client, "/exact", 1000);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->size(), 1000u);
    auto const over = api_get_bytes_capped(client, "/over", 1000);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, "The download is larger than the supported size.");
    EXPECT_EQ(over.error().origin, ErrorOrigin::local);
    // Final because a retry would fetch the same oversized content; the limit is the client's own,
    // hence the local origin.
    EXPECT_TRUE(is_final_error(over.error()));
    // Zero bytes are a valid download, unlike an empty reply where a record is expected.
    auto const empty = api_get_bytes_capped(client, "/empty", 1000);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(ApiClient, ABodyThatBreaksOffIsUnreadableOrAnInterruptedDownload) {
    TestService service;
    // The 200 status arrives, then the connection ends after five bytes of the body. Both calls
    // below meet the same fault but report it differently.
    service.on("GET", "*", Reply::json(200, R"({"downloadUrl":"https://f.example/a"})").cut_after(5));
    auto client = client_for(service.base_url(), "tok");

    auto const record = api_get_download(client, "/api/sync/v1/fonts/1/download");
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), unreadable_response_error());
    auto const bytes = api_get_bytes_capped(client, "/api/sync/v1/graphics/1", 1000);
    ASSERT_FALSE(bytes.has_value());
    // Just the start of the message is compared, because the reason that follows comes from the
    // transport. The actual text is printed if the check fails.
    EXPECT_TRUE(bytes.error().message.starts_with("The download was interrupted: ")) << bytes.error().message;
    EXPECT_EQ(bytes.error().origin, ErrorOrigin::transient);
}

// A valid JSON document padded with white space to `size` bytes: only its size can make it fail.
std::string padded_json(std::string_view json, std::size_t size) {
    std::string body{json};
    // White space after a JSON document is legal, so the padding leaves it valid. The size must
    // not be below the length of the JSON, or resize would cut the document instead.
    body.resize(size, ' ');
    return body;
}

// Reply bodies of the service API are read up to a cap; a longer one, however valid, is
// unreadable, and the client holds no more of it than the cap.
TEST(ApiClient, ReplyBodiesPastTheCapAreUnreadable) {
    TestService service;
    constexpr std::string_view Changes = R"({"cursor":"1","changes":[]})";
    // Exactly MaxReplyBodyBytes is still read in full; the replies below are one byte longer and
    // cross the limit.
    service.on("GET", "/at-cap", Reply::json(200, padded_json(Changes, MaxReplyBodyBytes)));
    service.on("GET", "/over-cap", Reply::json(200, padded_json(Changes, MaxReplyBodyBytes + 1)));
    service.on("GET", "/error-over-cap",
               Reply::json(400, padded_json(R"({"error":"Bad cursor.","retryable":false})", MaxReplyBodyBytes + 1)));
    service.on("DELETE", "/over-cap", Reply::json(202, padded_json(R"({"status":"queued"})", MaxReplyBodyBytes + 1)));
    service.on("POST", "/over-cap", Reply::json(200, padded_json(R"({"status":"approved"})", MaxReplyBodyBytes + 1)));
    auto client = client_for(service.base_url(), "tok");

    EXPECT_TRUE(api_get_changes(client, "/at-cap").has_value());
    auto const record = api_get_changes(client, "/over-cap");
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), unreadable_response_error());

    auto const error = api_get_changes(client, "/error-over-cap");
    ASSERT_FALSE(error.has_value());
    // An oversized error body is not parsed, so neither its "Bad cursor." nor its retryable flag
    // gets through. The status is known, though, and the general message for it is used.
    EXPECT_EQ(error.error().message, "Zelvane returned 400 while contacting /error-over-cap.");
    EXPECT_EQ(error.error().retryable, std::nullopt);

    auto const deleted = api_delete_json(client, "/over-cap");
    // The status already tells that the deletion was accepted, so an unreadable body does not turn
    // the call into a failure; it is given as null, like an empty one.
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->first, 202);
    EXPECT_TRUE(deleted->second.is_null());

    auto const raw = api_post_raw(client, "/over-cap", JsonBody::object());
    ASSERT_TRUE(raw.has_value());
    // The raw post returns a value with the status and reports the trouble in body_error, so
    // callers must check that field before they use the body.
    EXPECT_TRUE(raw->body_error.has_value());
    EXPECT_LE(raw->body.size(), MaxReplyBodyBytes);
}

TEST(ApiClient, ADroppedConnectionOrClosedPortIsATransportFailure) {
    TestService service;
    service.on("GET", "*", Reply::dropped());
    auto client = client_for(service.base_url());
    auto const dropped = api_get_changes(client, "/api/sync/v1/changes");
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error().origin, ErrorOrigin::transient);
    // The connection ended before any status arrived, so there is none to report; that separates
    // this from a refused reply, which carries one.
    EXPECT_EQ(dropped.error().httpStatus, std::nullopt);

    // The address is taken while the service runs, then used after stop() has left the port with
    // no listener. The connection is refused at once, which gives the "Could not reach" text
    // rather than the timeout text.
    std::string const closed_url = service.base_url();
    service.stop();
    auto gone = client_for(closed_url);
    auto const refused = api_get_changes(gone, "/api/sync/v1/changes");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Could not reach Zelvane. Check your internet connection and try again.");
}

// Time limits: real time cannot be avoided here, so the limits are a fraction of a second and
// every wait of the service ends when the test does.
TEST(ApiClientTimeouts, TotalLimitBeforeTheStatusIsATransportTimeout) {
    TestService service;
    service.on("GET", "*", Reply::json(200, R"({"downloadUrl":"x"})").delayed(2s));
    auto client = client_for(service.base_url(), std::nullopt, 300ms, 200ms);
    auto const started = std::chrono::steady_clock::now();
    auto const result = api_get_download(client, "/d");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "Zelvane did not respond in time. Check your internet connection and try again.");
    // The reply would come after 2 s, so finishing within 1.5 s proves that the 300 ms limit ended
    // the call. The gap leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST(ApiClientTimeouts, BodyGetsItsOwnTotalLimitCountedFromItsStart) {
    TestService service;
    std::string const body = R"({"downloadUrl":"https://f.example/a"})";
    // Headers after 350 ms and the rest of the body 350 ms later: each phase fits a 600 ms limit
    // (with room for a loaded machine), the whole exchange does not.
    service.on("GET", "/slow-both", Reply::json(200, body).delayed(350ms).split(4, 350ms));
    // A body that stalls past the limit.
    service.on("GET", "/stalled", Reply::json(200, body).split(4, 3s));
    // For "/slow-both" the sums are 350 < 600 for each phase but 700 > 600 together, so it would
    // fail if one limit covered the whole exchange.
    auto client = client_for(service.base_url(), std::nullopt, 600ms, 200ms);

    EXPECT_TRUE(api_get_download(client, "/slow-both").has_value());
    auto const stalled = api_get_download(client, "/stalled");
    ASSERT_FALSE(stalled.has_value());
    // Once the status has arrived, a timeout counts as a broken body, so the error is the
    // unreadable one and not "did not respond in time". The capped download calls the same stall
    // an interruption.
    EXPECT_EQ(stalled.error(), unreadable_response_error());
    auto const capped = api_get_bytes_capped(client, "/stalled", 1000);
    ASSERT_FALSE(capped.has_value());
    EXPECT_TRUE(capped.error().message.starts_with("The download was interrupted: ")) << capped.error().message;
}

TEST(ApiClientTimeouts, ConnectLimitEndsAHangingConnectionAttemptFirst) {
    test::UnresponsivePort port;
    // The total limit of 3 s is far above the connect limit of 200 ms, so the two cannot be
    // confused: ending in under 2 s is possible only if the connect limit took effect.
    auto client = client_for(port.base_url(), std::nullopt, 3s, 200ms);
    auto const started = std::chrono::steady_clock::now();
    auto const result = api_get_changes(client, "/api/sync/v1/changes");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "Zelvane did not respond in time. Check your internet connection and try again.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace zvn
