#include "client/url_guard.h"

#include <optional>

#include "client/url.h"

namespace zvn {
namespace {

constexpr std::string_view InvalidUrl = "Zelvane refused to open an invalid URL.";
constexpr std::string_view InvalidServerUrl = "The configured server URL is invalid.";
constexpr std::string_view UntrustedUrl = "Zelvane refused to open an untrusted URL.";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An absolute URL begins with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view text) {
    auto const colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) {
        return false;
    }
    for (char c : text.substr(1, colon - 1)) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Whether a browser and libcurl could read different hosts out of the text. curl takes
// "https://evil.example\@zelvane.com/" as host zelvane.com while a browser, which reads a
// backslash as "/", goes to evil.example. User information ("user@", "user:password@") and a
// percent-encoded host ("zelvane%2Ecom", which a browser decodes) are the other places where the
// two parsers part, and no address of the service needs any of them. The authority is found as
// a browser finds it: after the scheme and any number of slashes, up to the first "/", "?" or "#".
bool has_ambiguous_authority(std::string_view text) {
    if (text.find('\\') != std::string_view::npos) {
        return true;
    }
    auto rest = text.substr(text.find(':') + 1);
    while (rest.starts_with('/')) {
        rest.remove_prefix(1);
    }
    auto const authority = rest.substr(0, rest.find_first_of("/?#"));
    return authority.find_first_of("@%") != std::string_view::npos;
}

// An http(s) URL with a host, parsed; none otherwise.
std::optional<UrlParts> parse_web_url(std::string_view text) {
    if (has_ambiguous_authority(text)) {
        return std::nullopt;
    }
    auto parts = parse_url(text);
    if (!parts || !is_web_scheme(parts->scheme) || parts->host.empty() || !parts->port) {
        return std::nullopt;
    }
    return parts;
}

bool is_https_or_loopback_http(std::string_view url) {
    auto const parts = parse_web_url(url);
    return parts && (parts->scheme == "https" || is_loopback_host(parts->host));
}

}  // namespace

std::expected<void, std::string> check_service_url(std::string_view server_url, std::string_view url) {
    std::string const text = url_input_form(url);
    if (!has_scheme(text)) {
        return std::unexpected{std::string{InvalidUrl}};
    }
    // Another scheme (mailto:, file:, javascript:) is a URL, just never the service's.
    std::optional<UrlParts> target;
    if (is_web_scheme(ascii_lower(text.substr(0, text.find(':'))))) {
        if (has_ambiguous_authority(text)) {
            return std::unexpected{std::string{UntrustedUrl}};
        }
        target = parse_web_url(text);
        if (!target) {
            return std::unexpected{std::string{InvalidUrl}};
        }
    }
    auto const server = parse_web_url(url_input_form(server_url));
    if (!server) {
        return std::unexpected{std::string{InvalidServerUrl}};
    }
    if (!target || target->scheme != server->scheme || target->host != server->host ||
        target->port != server->port) {
        return std::unexpected{std::string{UntrustedUrl}};
    }
    return {};
}

bool is_allowed_transfer_url(std::string_view url) { return is_https_or_loopback_http(url); }

bool is_allowed_server_url(std::string_view url) { return is_https_or_loopback_http(url); }

}  // namespace zvn
