#pragma once

// URL parsing and query building for the service client, on libcurl's URL API so that what we
// check is what curl will connect to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvn {

using QueryPair = std::pair<std::string, std::string>;

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, IDN in its ASCII form, IPv6 in brackets; may be empty
    std::optional<std::uint16_t> port;  // explicit, else the scheme's default when curl knows one
    std::string path;                   // as sent, "/" at least
};

// The text as a URL parser reads it: leading and trailing C0 controls and spaces dropped, and
// every tab and line break inside removed, so "\thttps://..." or "zelvane://pair\ning-complete"
// is judged as what actually opens.
[[nodiscard]] std::string url_input_form(std::string_view text);

// ASCII letters lowered, every other byte kept.
[[nodiscard]] std::string ascii_lower(std::string text);

// Parses an absolute "scheme://..." URL; none when curl cannot parse it.
[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view text);

// The URL text cut at its first "?" or "#": what may appear in messages and logs.
[[nodiscard]] std::string_view without_query_and_fragment(std::string_view url);

// "localhost" or a literal IPv4 address in 127.0.0.0/8 or the IPv6 address ::1 (as parse_url
// gives hosts). curl resolves "localhost" itself, never through DNS, so it cannot be pointed away.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// Appends the pairs to the path's query, form-encoded in the given order ("a b&c" becomes
// "a+b%26c"), so that no value can add a pair or change the path. `path` begins with "/".
[[nodiscard]] std::string path_with_query(std::string_view path, std::vector<QueryPair> const& pairs);

}  // namespace zvn
