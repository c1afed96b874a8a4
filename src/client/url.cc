/*
 * Wraps libcurl's URL handle for parsing and query building, and ICU for international host names.
 * parse_url splits a text into parts and brings the host to one comparable form, which
 * is_loopback_host relies on. path_with_query runs the other way, letting curl escape the pairs.
 * The remaining functions are plain text steps that need no handle. Failures come back as an empty
 * optional, or as the bare path when building a query.
 */
#include "client/url.h"

#include <algorithm>
#include <memory>

#include <curl/curl.h>
#include <unicode/uidna.h>

namespace zvn {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string that curl_url_get allocates, which must go back through curl_free and not delete.
// Freeing null is harmless, so a failed get needs no special case.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// The text is copied out before `out` releases curl's buffer. An absent part gives none, just as a
// failed read does.
std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    CurlText out;
    if (curl_url_get(url, part, &out.text, flags) != CURLUE_OK || out.text == nullptr) {
        return std::nullopt;
    }
    return std::string{out.text};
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

// An international domain name in its ASCII form ("zelvané.example" becomes
// "xn--zelvan-gva.example"), mapped and lower-cased as browsers do (UTS #46, nontransitional);
// none when it is not a valid name.
std::optional<std::string> domain_to_ascii(std::string_view host) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Punycode can be longer than the UTF-8 input: a 10-byte host gets 104 bytes. Should that
    // still not fit, ICU sets a failure status and the result is none, never a cut name.
    std::string out(host.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t const length = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    // Closed before the result is judged, so both returns below leave no handle open.
    uidna_close(idna);
    // Browsers do not check hyphen placement or DNS lengths.
    constexpr std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    // ICU reports an invalid name in `info.errors` while `status` still says success, so both have
    // to be checked.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
    UrlHandle url{curl_url()};
    std::string const owned{text};
    // c_str() ends at the first NUL, so without this test curl would parse a shorter text than the
    // caller passed. The flag admits schemes curl cannot fetch; judging the scheme is left to the
    // caller.
    if (!url || owned.find('\0') != std::string::npos ||
        curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = ascii_lower(get_part(url.get(), CURLUPART_SCHEME).value_or(""));
    auto host = get_part(url.get(), CURLUPART_HOST).value_or("");
    // Only non-ASCII hosts go through ICU, so bracketed IPv6 and IPv4 literals stay as curl wrote
    // them.
    if (!is_ascii(host)) {
        auto ascii = domain_to_ascii(host);
        if (!ascii) {
            return std::nullopt;
        }
        host = std::move(*ascii);
    }
    parts.host = ascii_lower(std::move(host));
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
    // With neither character present the search gives npos, which the minimum turns into the full
    // length.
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
        // As only the first "=" is kept, a name must not contain one itself, or the pair would
        // split in the wrong place.
        std::string const pair = name + "=" + value;
        // With URLENCODE the first "=" stays, every other reserved byte of the pair is escaped
        // and a space becomes "+".
        curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
    }
    // Read back without the query, which follows separately: "/a?x=1" with the pair y=2 becomes
    // "/a?x=1&y=2".
    std::string result = get_part(url.get(), CURLUPART_PATH).value_or(std::string{path});
    if (auto query = get_part(url.get(), CURLUPART_QUERY)) {
        result += "?" + *query;
    }
    return result;
}

std::string ascii_lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return text;
}

std::string url_input_form(std::string_view text) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // be trimmed as if they were controls.
    auto const is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

}  // namespace zvn
