#pragma once

// Requests to the addresses that the service hands out (font upload, font and saved-project file
// downloads): through the operation's client and time limits, to the address exactly as received,
// never with the device credential. Such an address, and every redirect from it, must be https or
// plain http to this computer. An unsuccessful status is a failure of that one file (origin
// `transfer`), so a 401 there never counts as a rejected credential.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http_reply.h"
#include "client/service_error.h"

namespace zvn {

class ApiClient;

// "Zelvane sent a file address that is not allowed. Only https addresses are fetched." (local)
[[nodiscard]] ServiceError refused_transfer_url_error();

// GET: a status outside 200 to 299 becomes service_error_from_response with origin `transfer`.
// The reply keeps at most limit + 1 body bytes; the caller words `body_over_limit` and
// `body_error` (a body that broke off or ran out of time) as its own step requires.
[[nodiscard]] std::expected<HttpReply, ServiceError> transfer_get(ApiClient& client, std::string_view url,
                                                                  std::uint64_t limit);

// The same GET, with a successful reply's body handed to `sink` as it arrives instead of being
// kept (see HttpRequest::body_sink): at most limit + 1 bytes reach it.
[[nodiscard]] std::expected<HttpReply, ServiceError> transfer_get_into(
    ApiClient& client, std::string_view url, std::uint64_t limit, std::function<bool(std::string_view)> sink);

// Sends the body with the caller's headers and hands back every reply whatever its status: the
// caller judges it (an upload counts 412 as already stored) and builds its error with
// service_error_from_response(ErrorOrigin::transfer, reply).
[[nodiscard]] std::expected<HttpReply, ServiceError> transfer_send(ApiClient& client, std::string_view method,
                                                                   std::string_view url,
                                                                   std::vector<HttpHeader> headers, std::string body);

}  // namespace zvn
