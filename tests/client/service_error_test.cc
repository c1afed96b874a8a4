/*
 * Checks how a failed call becomes a ServiceError and how that error is judged afterwards.
 * Builders fill the error from a status, path, body and Retry-After text, from a whole HttpReply,
 * or from a transport failure that has no reply. The classifiers then read its origin, code, retry
 * hint, status and message, and the order in which they consult these decides the answer. Most
 * cases go through one helper that fixes the origin, and the others call the builders directly.
 */
#include "client/service_error.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

using namespace std::chrono_literals;

// The origin is fixed to response, so a test about file transfers has to call
// service_error_from_reply itself. The default path lies under the sync API, which matters for a
// 404: there it selects a different sentence.
ServiceError reply_error(std::uint16_t status, std::string_view body, std::string_view path = "/api/sync/v1/fonts",
                         std::optional<std::string_view> retry_after = std::nullopt) {
    return service_error_from_reply(ErrorOrigin::response, status, path, body, retry_after);
}

TEST(ServiceErrorFromReply, TakesMessageCodeHintAndDetailFromTheBody) {
    auto const error = reply_error(409, R"({"error":"Font already exists.","code":"font_exists","retryable":false,"status":"conflict"})");
    EXPECT_EQ(error.message, "Font already exists.");
    EXPECT_EQ(error.code, "font_exists");
    EXPECT_EQ(error.retryable, false);
    // The body's "status" text becomes detail; the number in httpStatus comes from the reply's
    // status argument, so the two do not mix.
    EXPECT_EQ(error.detail, "conflict");
    EXPECT_EQ(error.httpStatus, 409);
    EXPECT_EQ(error.origin, ErrorOrigin::response);
}

TEST(ServiceErrorFromReply, BlankErrorFallsBackToTheStatusSentenceButKeepsTheOtherFields) {
    // Two spaces count as no message, so the sentence is made from the status and path. Code, hint
    // and detail are still taken, which shows that a blank message does not discard the body.
    auto const error = reply_error(500, R"({"error":"  ","code":"busy","retryable":true,"status":"down"})",
                                   "/api/sync/v1/changes");
    EXPECT_EQ(error.message, "Zelvane returned 500 while contacting /api/sync/v1/changes.");
    EXPECT_EQ(error.code, "busy");
    EXPECT_EQ(error.retryable, true);
    EXPECT_EQ(error.detail, "down");
}

TEST(ServiceErrorFromReply, UnusableBodiesGiveNoFields) {
    struct Case {
        std::string_view name, body;
    };
    // A body is used whole or not at all. In "wrong type" the error text "x" is fine, but the
    // number 5 as code discards it too, and in "object then more text" a complete object is
    // dropped for what follows it.
    constexpr Case cases[] = {
        {"empty", ""},
        {"html page", "<html><body>Bad gateway</body></html>"},
        {"object then more text", R"({"error":"x","code":"c"} trailing)"},
        {"wrong type", R"({"error":"x","code":5})"},
        {"repeated key", R"({"error":"x","error":"y"})"},
        {"not an object", R"(["error"])"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const error = reply_error(502, c.body, "/api/sync/v1/fonts");
        EXPECT_EQ(error.message, "Zelvane returned 502 while contacting /api/sync/v1/fonts.");
        EXPECT_EQ(error.code, std::nullopt);
        EXPECT_EQ(error.retryable, std::nullopt);
    }
}

TEST(ServiceErrorFromReply, NumericStatusLeavesDetailAbsentAndNullsCountAsMissing) {
    // A number under "status" gives no detail, as detail takes text. The null error counts as
    // missing, so the message falls back to the status sentence.
    auto const error = reply_error(409, R"({"status":409,"error":null,"code":null,"retryable":null,"extra":[1]})");
    EXPECT_EQ(error.detail, std::nullopt);
    EXPECT_EQ(error.code, std::nullopt);
    EXPECT_EQ(error.retryable, std::nullopt);
    EXPECT_EQ(error.message, "Zelvane returned 409 while contacting /api/sync/v1/fonts.");
}

TEST(ServiceErrorFromReply, NotFoundUnderTheSyncApiSaysTheFeatureIsNotLive) {
    std::string const not_live =
        "Zelvane Desktop sync is not live on the website yet. Once the website update is deployed, try "
        "connecting again.";
    // The special sentence needs both a 404 and a path that begins with the sync API. The update
    // path and the prefixed path below fail the second condition and get the general sentence.
    EXPECT_EQ(reply_error(404, "", "/api/sync/v1/changes").message, not_live);
    EXPECT_EQ(reply_error(404, "", "/api/desktop/updates/linux/x86_64/0.3.0").message,
              "Zelvane returned 404 while contacting /api/desktop/updates/linux/x86_64/0.3.0.");
    // A base URL with a path prefix puts the prefix first.
    EXPECT_EQ(reply_error(404, "", "/zelvane/api/sync/v1/changes").message,
              "Zelvane returned 404 while contacting /zelvane/api/sync/v1/changes.");
}

TEST(ServiceErrorFromReply, RetryAfterIsWholeSecondsCappedAtAnHour) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> header;
        std::optional<std::chrono::seconds> expected;
    };
    // Surrounding spaces and one leading plus are accepted, then digits alone. 86400 is cut to
    // 3600, but the 21-digit value does not fit in 64 bits and gives nothing instead of the cap.
    // Zero stays a present value, distinct from a missing header.
    Case const cases[] = {
        {"plain", "120", 120s},
        {"capped", "86400", 3600s},
        {"spaces around", "  30 ", 30s},
        {"plus sign", "+30", 30s},
        {"zero is present", "0", 0s},
        {"missing", std::nullopt, std::nullopt},
        {"minus sign", "-5", std::nullopt},
        {"plus alone", "+", std::nullopt},
        {"fraction", "1.5", std::nullopt},
        {"http date", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"21 digits overflow", "123456789012345678901", std::nullopt},
        {"empty", "   ", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reply_error(429, "", "/api/sync/v1/fonts", c.header).retryAfter, c.expected);
    }
}

TEST(ServiceErrorFromResponse, ReadsPathWithoutQueryAndIgnoresRetryAfterWithHighBytes) {
    HttpReply reply;
    reply.status = 503;
    reply.url = "https://zelvane.example/api/sync/v1/changes?since=42#frag";
    // The bytes C2 A0 are a no-break space in UTF-8. They are not trimmed like a plain space, so
    // the value is no longer a number and the wait is absent.
    reply.headers = {{"Retry-After", "30\xC2\xA0"}};
    auto const error = service_error_from_response(ErrorOrigin::transfer, reply);
    EXPECT_EQ(error.message, "Zelvane returned 503 while contacting /api/sync/v1/changes.");
    EXPECT_EQ(error.retryAfter, std::nullopt);
    EXPECT_EQ(error.origin, ErrorOrigin::transfer);

    // The header name is now lower case and must still be found, since HTTP header names ignore
    // case.
    reply.headers = {{"retry-after", "30"}};
    reply.body = R"({"error":"Slow down."})";
    reply.body_error = "Connection reset";  // a body that broke off counts as empty
    auto const broken = service_error_from_response(ErrorOrigin::response, reply);
    EXPECT_EQ(broken.retryAfter, 30s);
    // The body text "Slow down." is not used once body_error is set, while the header, which
    // arrived before the break, still counts.
    EXPECT_EQ(broken.message, "Zelvane returned 503 while contacting /api/sync/v1/changes.");
}

TEST(ServiceErrorFromTransport, TimeoutFirstThenConnectThenTheClientsTextWithoutQuery) {
    using Kind = HttpFailure::Kind;
    // For a timeout or a failed connection the client's own text is replaced by a fixed sentence,
    // so the 15001 ms never reach the user.
    EXPECT_EQ(service_error_from_transport({Kind::timeout, "Connection timed out after 15001 ms", std::nullopt}).message,
              "Zelvane did not respond in time. Check your internet connection and try again.");
    EXPECT_EQ(service_error_from_transport({Kind::connect, "Failed to connect", std::nullopt}).message,
              "Could not reach Zelvane. Check your internet connection and try again.");
    // The address stands both inside the text and in its own field. The message keeps it up to /a
    // and loses the query and fragment, which can carry access data.
    auto const other = service_error_from_transport(
        {Kind::other, "error sending request for url (https://z.example/a?token=s3cret#x): reset",
         "https://z.example/a?token=s3cret#x"});
    EXPECT_EQ(other.message, "error sending request for url (https://z.example/a): reset");
    EXPECT_EQ(other.origin, ErrorOrigin::transient);
    // No reply arrived, so there is no status to report.
    EXPECT_EQ(other.httpStatus, std::nullopt);
}

TEST(ServiceErrorClassifiers, CodeDecidesBeforeStatusOrMessage) {
    // Status 429 and the words about too many uploads both point to rate limiting, yet the code
    // font_limit overrules them and makes this a plan limit.
    auto const limited = reply_error(429, R"({"code":"font_limit","error":"Too many font uploads"})");
    EXPECT_FALSE(is_rate_limited(limited));
    EXPECT_TRUE(is_plan_limit_error(limited));

    EXPECT_TRUE(is_rate_limited(reply_error(429, "")));
    EXPECT_TRUE(is_rate_limited(reply_error(400, R"({"code":"rate_limited"})")));
    // A local error has neither code nor status here, so the wording of the message is what
    // decides.
    EXPECT_TRUE(is_rate_limited(local_error("Too many font uploads in a row.")));
    EXPECT_TRUE(is_plan_limit_error(local_error("Your plan supports 10 fonts.")));
    EXPECT_TRUE(is_plan_limit_error(reply_error(403, R"({"code":"feature_unavailable"})")));
    // The message alone would match a plan limit, as two lines up; the code forbidden prevents
    // that.
    EXPECT_FALSE(is_plan_limit_error(reply_error(403, R"({"code":"forbidden","error":"Your plan supports 1."})")));
}

TEST(ServiceErrorClassifiers, OnlyTheServiceApisOwn401RejectsTheCredential) {
    EXPECT_TRUE(is_rejected_credential(reply_error(401, "")));
    // The same 401 from a file transfer concerns that file's link, so it must not count as the
    // device losing its credential.
    EXPECT_FALSE(is_rejected_credential(service_error_from_reply(ErrorOrigin::transfer, 401, "/f", "", std::nullopt)));
    EXPECT_FALSE(is_rejected_credential(reply_error(403, "")));
}

TEST(IsFinalError, FollowsOriginThenHintThenStatus) {
    struct Case {
        std::string_view name;
        ServiceError error;
        bool final;
    };
    // The hint outranks the status: 503 is not final, but 503 with retryable false is, and 400
    // with retryable true is not. Without a hint, 408 and 429 stay open to another try while 401
    // and 404 end it. Transport failures and unreadable replies are not final; local errors are.
    Case const cases[] = {
        {"503 without hint", reply_error(503, ""), false},
        {"503 with retryable false", reply_error(503, R"({"retryable":false})"), true},
        {"400 with retryable true", reply_error(400, R"({"retryable":true})"), false},
        {"404 without hint", reply_error(404, ""), true},
        {"401", reply_error(401, ""), true},
        {"408", reply_error(408, ""), false},
        {"429", reply_error(429, ""), false},
        {"transfer 500", service_error_from_reply(ErrorOrigin::transfer, 500, "/f", "", std::nullopt), false},
        {"transport", service_error_from_transport({HttpFailure::Kind::other, "reset", std::nullopt}), false},
        {"unreadable reply", unreadable_response_error(), false},
        {"local", local_error("No."), true},
        {"incomplete catalog", incomplete_catalog_error(), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_final_error(c.error), c.final);
    }
}

}  // namespace
}  // namespace zvn
