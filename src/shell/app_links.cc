/*
 * Reads the program's deep links and start arguments. launch_link picks out an argument by count
 * and scheme alone; pairing_complete_link_id does the full parse: it splits the link into host and
 * query, compares the host, finds the first pairing id pair and parses the id, and returns nothing
 * as soon as one step fails. pending_pairing_matches compares such an id with the pending pairing
 * and checks its expiry. The functions keep no state between calls.
 */
#include "shell/app_links.h"

#include <algorithm>

#include "base/hex.h"
#include "client/url.h"

namespace zvn {
namespace {

constexpr std::string_view Scheme = "zelvane";
constexpr std::string_view PairingHost = "pairing-complete";
constexpr std::string_view PairingKey = "pairingId";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_host_char(char c) {
    constexpr std::string_view forbidden = " #/:<>?@[\\]^|";
    // The NUL is tested on its own because a string_view built from a literal ends at the first
    // NUL and could not hold it.
    return c == '\0' || forbidden.find(c) != std::string_view::npos;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, hence i + 2 < size: "%41" becomes "A" (4 * 16 + 1
        // = 65), while "%4" or "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// application/x-www-form-urlencoded: the first pair named `key`, its value decoded.
std::optional<std::string> first_form_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto const amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto const eq = pair.find('=');
        std::string name{pair.substr(0, eq)};
        std::string value{eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1)};
        // Plus signs become spaces before the percent decoding; the other way round, a "%2B" would
        // decode to "+" and then turn into a space.
        std::ranges::replace(name, '+', ' ');
        std::ranges::replace(value, '+', ' ');
        if (percent_decode(name) == key) return percent_decode(value);
    }
    return std::nullopt;
}

struct LinkParts {
    std::string host;
    std::optional<std::string> query;
};

// Just enough of the URL standard for a non-special scheme with an authority: scheme, opaque host
// (kept as written, letter case included), port checked, query cut out before the fragment.
std::optional<LinkParts> parse_zelvane_link(std::string_view raw) {
    // rest and authority are views into text, so text must stay alive until parts has copied what
    // it needs.
    std::string const text = url_input_form(raw);
    std::string_view rest = text;
    if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
    std::size_t i = 1;
    while (i < rest.size() && (is_alpha(rest[i]) || is_digit(rest[i]) || rest[i] == '+' || rest[i] == '-' ||
                               rest[i] == '.')) {
        ++i;
    }
    if (i >= rest.size() || rest[i] != ':') return std::nullopt;
    std::string scheme{rest.substr(0, i)};
    std::ranges::transform(scheme, scheme.begin(), lower);
    if (scheme != Scheme) return std::nullopt;
    rest.remove_prefix(i + 1);
    if (!rest.starts_with("//")) return std::nullopt;  // no authority: no host
    rest.remove_prefix(2);

    auto const authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // Cuts off user information up to the last "@". This comes before the port search because a
    // colon may stand in it: "a:b@pairing-complete" leaves "pairing-complete".
    if (auto const at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (auto const colon = authority.rfind(':'); colon != std::string_view::npos) {
        std::string_view const port = authority.substr(colon + 1);
        // all_of is true for an empty range, so "host:" passes like "host:80"; both leave "host".
        if (!std::ranges::all_of(port, is_digit)) return std::nullopt;
        authority = authority.substr(0, colon);
    }
    if (std::ranges::any_of(authority, is_forbidden_host_char)) return std::nullopt;

    LinkParts parts{std::string{authority}, std::nullopt};
    // The fragment goes first, so that a "?" behind the "#" is not taken for a query.
    if (auto const fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    if (auto const q = rest.find('?'); q != std::string_view::npos) parts.query = std::string{rest.substr(q + 1)};
    return parts;
}

}  // namespace

std::optional<Uuid> pairing_complete_link_id(std::string_view link) {
    auto const parts = parse_zelvane_link(link);
    if (!parts || parts->host != PairingHost || !parts->query) return std::nullopt;
    auto const value = first_form_value(*parts->query, PairingKey);
    if (!value) return std::nullopt;
    auto id = parse_uuid(*value);
    if (!id) return std::nullopt;
    return *id;
}

bool pending_pairing_matches(Uuid const& id, PendingPairing const& pending, Clock const& clock) {
    return id == pending.pairingId && !is_pairing_expired(pending, clock.now_utc());
}

bool has_hidden_argument(std::span<std::string const> args) {
    return std::ranges::find(args, std::string_view{"--hidden"}) != args.end();
}

std::optional<std::string> launch_link(std::span<std::string const> args) {
    if (args.size() != 2) return std::nullopt;
    std::string const text = url_input_form(args[1]);
    auto const colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string scheme = text.substr(0, colon);
    std::ranges::transform(scheme, scheme.begin(), lower);
    if (scheme != Scheme) return std::nullopt;
    // Returns the argument as given, not the url_input_form result; pairing_complete_link_id
    // applies that itself. Only the scheme was tested, so "zelvane:x" gets through here and fails
    // there.
    return args[1];
}

}  // namespace zvn
