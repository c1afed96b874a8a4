/*
 * Builds requests to handed-out addresses and passes them through one shared gate, which checks
 * the address before the client's HTTP session sees it. The outcome is a reply or a ServiceError:
 * a refused address gives a local error, a failed transport a transient one. The GETs then also
 * judge the status, while sends leave that to the caller.
 */
#include "client/transfer.h"

#include "client/api_client.h"
#include "client/http_session.h"
#include "client/url_guard.h"

namespace zvn {
namespace {

std::expected<HttpReply, ServiceError> send_to_handed_out(ApiClient& client, HttpRequest request) {
    // Comes before the session is touched, so a refused address causes no network traffic at all.
    if (!is_allowed_transfer_url(request.url)) {
        return std::unexpected{refused_transfer_url_error()};
    }
    request.follow_redirects = true;
    auto reply = client.http().send(request);
    if (!reply) {
        return std::unexpected{service_error_from_transport(reply.error())};
    }
    return std::move(*reply);
}

}  // namespace

ServiceError refused_transfer_url_error() {
    return local_error("Zelvane sent a file address that is not allowed. Only https addresses are fetched.");
}

std::expected<HttpReply, ServiceError> transfer_get(ApiClient& client, std::string_view url, std::uint64_t limit) {
    // The empty sink selects the mode in which the body stays in the reply.
    return transfer_get_into(client, url, limit, {});
}

std::expected<HttpReply, ServiceError> transfer_get_into(ApiClient& client, std::string_view url, std::uint64_t limit,
                                                         std::function<bool(std::string_view)> sink) {
    HttpRequest request;
    request.url = std::string{url};
    request.body_limit = limit;
    request.body_sink = std::move(sink);
    auto reply = send_to_handed_out(client, std::move(request));
    // `reply` is tested first because a refused or failed request has no status to read; its error
    // passes through unchanged below.
    if (reply && !is_success_status(reply->status)) {
        return std::unexpected{service_error_from_response(ErrorOrigin::transfer, *reply)};
    }
    return reply;
}

std::expected<HttpReply, ServiceError> transfer_send(ApiClient& client, std::string_view method, std::string_view url,
                                                     std::vector<HttpHeader> headers, std::string body) {
    HttpRequest request;
    request.method = std::string{method};
    request.url = std::string{url};
    request.headers = std::move(headers);
    request.body = std::move(body);
    return send_to_handed_out(client, std::move(request));
}

}  // namespace zvn
