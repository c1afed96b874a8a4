#pragma once

// What one HTTP exchange hands back: a reply whose status and headers arrived, or the transport
// failure that kept any usable reply from arriving.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvn {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpReply {
    std::uint16_t status = 0;
    std::string url;                  // the address that answered
    std::vector<HttpHeader> headers;  // of the final reply, in arrival order, values as raw bytes
    std::string body;
    // Set when the body could not be read to its end (a dropped connection, or its own time
    // limit ran out): `body` then holds what arrived before that.
    std::optional<std::string> body_error;
    // Set when the body went past the request's limit; `body` then holds limit + 1 bytes.
    bool body_over_limit = false;
    // Set when the request's body sink refused a piece (HttpRequest::body_sink).
    bool sink_stopped = false;

    // The first header of that name, compared without regard to ASCII case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// A 2xx status.
[[nodiscard]] constexpr bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// Whether the text would break a header line apart (CR, LF or NUL).
[[nodiscard]] bool has_line_break_or_nul(std::string_view text);

// No usable reply: no connection, TLS failure, time ran out before the status, bad address.
struct HttpFailure {
    enum class Kind { timeout, connect, other };
    Kind kind = Kind::other;
    std::string description;         // the HTTP client's own one-line text
    std::optional<std::string> url;  // the request's address, when the failure knows it
};

}  // namespace zvn
