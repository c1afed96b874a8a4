#pragma once

// The HTTP layer under the service client: libcurl, kept inside http_session.cc.
//
// Two time limits, like the client the service was built for: the total limit runs from the start
// of a request until its status and headers have arrived (the connect limit bounds the connection
// attempt within it), and runs again, afresh, for reading the body. A limit that runs out before
// the headers is a transport failure; one that runs out in the body leaves a reply whose body is
// marked unread, so callers can tell "no answer" from "an answer that broke off".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http_reply.h"

namespace zvn {

// A request without a body limit of its own expects a small document (a reply of the service API,
// the answer to an upload): its body is read up to this cap, far above the largest legitimate
// page, and past it the reply counts as unreadable (`body_error`), so that an endless or hostile
// body cannot grow the program without bound.
inline constexpr std::uint64_t MaxReplyBodyBytes = 8 * 1024 * 1024;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;  // sent when present, even when empty
    // Keep at most limit + 1 bytes of the reply body and report `body_over_limit`; without a
    // limit, MaxReplyBodyBytes applies as described above.
    std::optional<std::uint64_t> body_limit;
    // Receives the body of a 2xx reply piece by piece as it arrives, in place of `HttpReply::body`
    // (which then stays empty), so that a large download never sits in memory whole; the body
    // limit counts what it received. Answering false stops the transfer: the reply then has
    // `sink_stopped` set and no `body_error`. Other replies keep their body as usual.
    std::function<bool(std::string_view piece)> body_sink;
    // A 2xx reply is complete once its headers are in; its body is not read.
    bool skip_success_body = false;
    // Follow redirects (at most 10), each hop checked with is_allowed_transfer_url; a hop that
    // fails the check is not followed and its 3xx reply is the answer. Only for requests that
    // carry no credential.
    bool follow_redirects = false;
};

class HttpSession {
public:
    HttpSession(HttpSession const&) = delete;
    HttpSession& operator=(HttpSession const&) = delete;
    ~HttpSession();

    // Blocks until the exchange ends. Proxies come from the environment (curl's own handling of
    // http_proxy, https_proxy and no_proxy); TLS certificates and host names are always verified.
    [[nodiscard]] std::expected<HttpReply, HttpFailure> send(HttpRequest const& request);

    [[nodiscard]] static std::expected<std::unique_ptr<HttpSession>, std::string> create(
        std::chrono::milliseconds total, std::chrono::milliseconds connect);

private:
    struct Impl;
    explicit HttpSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zvn
