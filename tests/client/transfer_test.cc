/*
 * Runs downloads and uploads against a scripted local service and checks both the result and what
 * the service recorded. A test scripts its replies, builds a client holding a device credential
 * and passes full addresses to the transfer calls. The two download calls turn an unsuccessful
 * status into a ServiceError, while the upload call returns the reply whatever its status.
 * Reaching a size limit or a sink that refuses more data is not an error for downloads: the reply
 * comes back with a flag set.
 */
#include "client/transfer.h"

#include <gtest/gtest.h>

#include "client/api_client.h"
#include "client/http_session.h"
#include "support/test_service.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestService;

// The client holds a credential on purpose; without one, a missing Authorization header would
// prove nothing. EXPECT is used because ASSERT returns without a value, which a function with a
// result cannot do.
ApiClient paired_client(std::string const& base_url) {
    auto client = api_client_new(base_url, "device-secret", 5s, 2s);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

TEST(Transfer, NeverSendsTheCredentialAndA401IsAFailureOfThatFileOnly) {
    TestService files;
    files.on("GET", "/f/a.ttf", Reply::bytes(200, "font", "font/ttf"));
    files.on("GET", "/f/denied.ttf", Reply::json(401, R"({"error":"Expired link."})"));
    auto client = paired_client(files.base_url());

    auto const ok = transfer_get(client, files.base_url() + "/f/a.ttf?sig=abc", 100);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->body, "font");
    // nullopt means that the header was absent, not empty. The signed query below must still
    // arrive unchanged, as it is what grants access to the file.
    EXPECT_EQ(files.last_request().header("Authorization"), std::nullopt);
    EXPECT_EQ(files.last_request().query, "sig=abc");

    auto const denied = transfer_get(client, files.base_url() + "/f/denied.ttf", 100);
    ASSERT_FALSE(denied.has_value());
    // The transfer origin is what keeps this 401 from being taken as a rejected device credential,
    // which the last check confirms.
    EXPECT_EQ(denied.error().origin, ErrorOrigin::transfer);
    EXPECT_EQ(denied.error().httpStatus, 401);
    EXPECT_EQ(denied.error().message, "Expired link.");
    EXPECT_FALSE(is_rejected_credential(denied.error()));
}

TEST(Transfer, KeepsAtMostOneByteOverTheLimit) {
    TestService files;
    files.on("GET", "/exact", Reply::bytes(200, std::string(64, 'x'), "font/ttf"));
    // This body has 66,560 bytes, far above the limit of 64, so a reader that ignored the limit
    // would be noticed.
    files.on("GET", "/over", Reply::bytes(200, std::string(65 * 1024, 'x'), "font/ttf"));
    auto client = paired_client(files.base_url());

    auto const exact = transfer_get(client, files.base_url() + "/exact", 64);
    ASSERT_TRUE(exact.has_value());
    EXPECT_FALSE(exact->body_over_limit);
    EXPECT_EQ(exact->body.size(), 64u);
    auto const over = transfer_get(client, files.base_url() + "/over", 64);
    ASSERT_TRUE(over.has_value());
    EXPECT_TRUE(over->body_over_limit);
    // The limit of 64 plus one byte: the extra byte shows that more was there. Stopping at that
    // point is deliberate, so it is not reported as a body error.
    EXPECT_EQ(over->body.size(), 65u);
    EXPECT_EQ(over->body_error, std::nullopt);
}

TEST(Transfer, HandsASuccessfulBodyToTheSinkAsItArrives) {
    TestService files;
    // Large enough to arrive in more than one piece, which the check on pieces relies on.
    std::string const big(3'000'000, 'b');
    files.on("GET", "/f/big.bin", Reply::bytes(200, big, "application/octet-stream"));
    files.on("GET", "/f/gone.bin", Reply::json(410, R"({"error":"Gone for good."})"));
    auto client = paired_client(files.base_url());
    struct Sunk {
        std::string bytes;
        std::size_t pieces = 0;
        std::size_t refuse_after = std::string::npos;
    };
    // The returned sink refers to the Sunk it was given, so that object has to outlive the
    // transfer call.
    auto const sink_into = [](Sunk& sunk) {
        return [&sunk](std::string_view piece) {
            // The size is compared before appending. With refuse_after at 1 the first piece is
            // taken whole, as 0 is below 1, and the next is refused; the default never refuses in
            // these tests.
            if (sunk.bytes.size() >= sunk.refuse_after) return false;
            sunk.bytes.append(piece);
            ++sunk.pieces;
            return true;
        };
    };

    Sunk whole;
    // The limit equals the body's size exactly, so this also checks that reaching it is not
    // exceeding it.
    auto const ok = transfer_get_into(client, files.base_url() + "/f/big.bin", big.size(), sink_into(whole));
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->body.empty()) << "nothing kept in the reply";
    EXPECT_FALSE(ok->body_over_limit || ok->sink_stopped || ok->body_error);
    EXPECT_EQ(whole.bytes, big);
    EXPECT_GT(whole.pieces, 1u);

    Sunk over;
    auto const too_long = transfer_get_into(client, files.base_url() + "/f/big.bin", 1'000, sink_into(over));
    ASSERT_TRUE(too_long.has_value());
    EXPECT_TRUE(too_long->body_over_limit);
    EXPECT_FALSE(too_long->body_error);
    // A sink gets no byte past the limit, unlike a body kept in the reply, which holds one more.
    EXPECT_LE(over.bytes.size(), 1'000u);

    Sunk refusing;
    refusing.refuse_after = 1;
    auto const refused = transfer_get_into(client, files.base_url() + "/f/big.bin", big.size(), sink_into(refusing));
    ASSERT_TRUE(refused.has_value());
    // A refusal by the sink has its own flag, so a caller can tell its own stop from a broken
    // connection.
    EXPECT_TRUE(refused->sink_stopped);
    EXPECT_FALSE(refused->body_error);

    // An unsuccessful reply's body is the service's error, read as always; the sink sees none of it.
    Sunk untouched;
    auto const gone = transfer_get_into(client, files.base_url() + "/f/gone.bin", 1'000, sink_into(untouched));
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "Gone for good.");
    EXPECT_TRUE(untouched.bytes.empty());
}

TEST(Transfer, RefusesAddressesAndRedirectsOutsideHttpsOrLoopback) {
    TestService files;
    files.on("GET", "/to-file", Reply::empty(302).with_header("Location", "file:///etc/passwd"));
    files.on("GET", "/to-cleartext", Reply::empty(302).with_header("Location", "http://files.example.com/a"));
    files.on("GET", "/to-loopback", Reply::empty(302).with_header("Location", "/f/a.ttf"));
    files.on("GET", "/f/a.ttf", Reply::bytes(200, "font", "font/ttf"));
    auto client = paired_client(files.base_url());

    for (std::string_view const url : {"file:///etc/passwd", "http://files.example.com/a.ttf", "ftp://files.example.com/a"}) {
        SCOPED_TRACE(url);
        auto const refused = transfer_get(client, url, 100);
        ASSERT_FALSE(refused.has_value());
        // These addresses are turned down with one fixed error before any request goes out.
        EXPECT_EQ(refused.error(), refused_transfer_url_error());
    }
    for (std::string_view const path : {"/to-file", "/to-cleartext"}) {
        SCOPED_TRACE(path);
        auto const not_followed = transfer_get(client, files.base_url() + std::string{path}, 100);
        ASSERT_FALSE(not_followed.has_value());
        // A redirect to a refused address is not followed; its 302 is then an unsuccessful status
        // like any other.
        EXPECT_EQ(not_followed.error().httpStatus, 302);
    }
    auto const followed = transfer_get(client, files.base_url() + "/to-loopback", 100);
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(followed->body, "font");
    // The four are the three redirecting paths and /f/a.ttf, reached through the last of them.
    EXPECT_EQ(files.request_count(), 4u);  // the refused addresses were never asked
}

TEST(Transfer, SendHandsBackEveryStatusForTheCallerToJudge) {
    TestService storage;
    storage.on("PUT", "/upload/f1", Reply::empty(412));
    auto client = paired_client(storage.base_url());
    // If-None-Match with * asks the storage to write only when nothing is there yet. A 412 then
    // means that something is, which a caller may accept, so it comes back as a reply and not as
    // an error.
    auto const reply = transfer_send(client, "PUT", storage.base_url() + "/upload/f1",
                                     {{"if-none-match", "*"}, {"content-type", "font/ttf"}}, "bytes");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 412);
    auto const request = storage.last_request();
    EXPECT_EQ(request.body, "bytes");
    EXPECT_EQ(request.header("If-None-Match"), "*");
    EXPECT_EQ(request.header("Content-Type"), "font/ttf");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);

    // The answer to an upload is a small document: one past the cap is not held in memory.
    storage.on("PUT", "/upload/f2", Reply::bytes(200, std::string(MaxReplyBodyBytes + 1, 'x'), "text/plain"));
    auto const oversized = transfer_send(client, "PUT", storage.base_url() + "/upload/f2", {}, "bytes");
    ASSERT_TRUE(oversized.has_value());
    EXPECT_EQ(oversized->status, 200);
    // Past the cap the upload reply keeps its status but reports a body error, where a download
    // would set body_over_limit.
    EXPECT_TRUE(oversized->body_error.has_value());
    EXPECT_LE(oversized->body.size(), MaxReplyBodyBytes);
}

}  // namespace
}  // namespace zvn
