#include "client/url.h"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

namespace zvn {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    CurlText out;
    if (curl_url_get(url, part, &out.text, flags) != CURLUE_OK || out.text == nullptr) {
        return std::nullopt;
    }
    return std::string{out.text};
}

std::string ascii_lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return text;
}

bool is_ipv4_loopback(std::string_view host) {
    // parse_url hands IPv4 hosts back normalised to four decimal parts.
    if (!host.starts_with("127.")) {
        return false;
    }
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
    UrlHandle url{curl_url()};
    std::string const owned{text};
    if (!url || owned.find('\0') != std::string::npos ||
        curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = ascii_lower(get_part(url.get(), CURLUPART_SCHEME).value_or(""));
    // Prefer the ASCII (punycode) form of an international name; curl without IDN support
    // answers an error for such hosts, and the name then stays as written.
    auto host = get_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    if (!host) {
        host = get_part(url.get(), CURLUPART_HOST);
    }
    parts.host = ascii_lower(host.value_or(""));
    if (auto port = get_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        unsigned long const value = std::stoul(*port);
        if (value <= 65535) {
            parts.port = static_cast<std::uint16_t>(value);
        }
    }
    parts.path = get_part(url.get(), CURLUPART_PATH).value_or("/");
    return parts;
}

std::string_view without_query_and_fragment(std::string_view url) {
    return url.substr(0, std::min(url.find_first_of("?#"), url.size()));
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host);
}

std::string path_with_query(std::string_view path, std::vector<QueryPair> const& pairs) {
    // The URL API needs an absolute URL; the host is a placeholder that never leaves this function.
    UrlHandle url{curl_url()};
    std::string const base = "http://placeholder" + std::string{path};
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
        return std::string{path};
    }
    for (auto const& [name, value] : pairs) {
        std::string const pair = name + "=" + value;
        // With URLENCODE the first "=" stays, every other reserved byte of the pair is escaped
        // and a space becomes "+".
        curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
    }
    std::string result = get_part(url.get(), CURLUPART_PATH).value_or(std::string{path});
    if (auto query = get_part(url.get(), CURLUPART_QUERY)) {
        result += "?" + *query;
    }
    return result;
}

}  // namespace zvn
