// The test double of the service is itself relied on by every client test: it must answer in
// script order and record what really went over the wire.
#include "support/test_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/api_client.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::Reply;

TEST(TestService, AnswersScriptsInOrderAndRecordsEachRequest) {
    test::TestService service;
    service.on("DELETE", "/api/sync/v1/devices/*", std::vector{Reply::json(503, ""), Reply::empty(204)});
    service.on("POST", "/echo", [](RecordedRequest const& request) { return Reply::json(200, request.body); });
    auto client = api_client_new(service.base_url(), "tok", 2s, 1s);
    ASSERT_TRUE(client.has_value());

    EXPECT_FALSE(api_delete(*client, "/api/sync/v1/devices/d1").has_value());
    EXPECT_TRUE(api_delete(*client, "/api/sync/v1/devices/d1").has_value());
    EXPECT_TRUE(api_delete(*client, "/api/sync/v1/devices/d2").has_value());  // the last reply repeats
    auto const echoed = api_post_raw(*client, "/echo?x=1", JsonBody{{"b", 1}, {"a", 2}});
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->body, R"({"a":2,"b":1})");
    EXPECT_EQ(api_delete(*client, "/unscripted").error().httpStatus, 404);

    auto const requests = service.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].path, "/api/sync/v1/devices/d2");
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].query, "x=1");
    EXPECT_EQ(requests[3].body, R"({"a":2,"b":1})");
    EXPECT_EQ(requests[3].header("content-type"), "application/json");
    service.clear_requests();
    EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace zvn
