/*
 * Builds ServiceError values from failed exchanges and classifies them for callers. A transport
 * failure becomes a transient error, while an HTTP reply passes through
 * service_error_from_response, which extracts path, body and Retry-After, into
 * service_error_from_reply, which prefers the body's own message to a built one. The predicates at
 * the end look only at the finished error, so the origin, code and status set here decide how it
 * is handled.
 */
#include "client/service_error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/utf8.h"
#include "client/url.h"

namespace zvn {
namespace {

// One hour, the longest wait a reply can impose.
constexpr std::chrono::seconds MaxRetryAfter{3600};

constexpr std::string_view NotLiveYet =
    "Zelvane Desktop sync is not live on the website yet. Once the website update is deployed, "
    "try connecting again.";

// Blank in the Unicode sense: a message of only (non-breaking, ideographic, ...) spaces says nothing.
bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Two layers keep absence apart from failure: a missing or null key is a successful read of
// nothing, a wrong type is an error.
json::Read<std::optional<std::string>> optional_string(json::Fields const& fields, std::string_view key) {
    auto const* node = fields.find(key);
    if (node == nullptr || node->is_null()) {
        return std::nullopt;
    }
    return node->as_string();
}

// Understands only the form in whole seconds: " +120 " gives 120 s, while an HTTP date gives none.
std::optional<std::chrono::seconds> parse_retry_after(std::optional<std::string_view> value) {
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = *value;
    auto const is_space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    // std::from_chars rejects a leading plus, so one is dropped here; a second one fails the digit
    // test below.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;  // more than 64 bits
    }
    // Capped while still unsigned, so the cast can't overflow: 7200 becomes 3600. A number too
    // large for 64 bits has already returned none instead of the cap.
    auto const capped = std::min<std::uint64_t>(seconds, MaxRetryAfter.count());
    return std::chrono::seconds{static_cast<std::int64_t>(capped)};
}

// A header value counts only when every byte is visible ASCII or a tab.
std::optional<std::string_view> visible_header(HttpReply const& reply, std::string_view name) {
    auto const value = reply.header(name);
    if (value && std::ranges::all_of(*value, [](char c) {
            auto const byte = static_cast<unsigned char>(c);
            return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
        })) {
        return value;
    }
    return std::nullopt;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position, so the loop below would never end.
    if (from.empty()) {
        return text;
    }
    // The search resumes behind the inserted text, so a replacement that contains the pattern
    // isn't replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

// A wrong type in error, code or retryable fails the whole body, and the caller then loses the
// other fields too.
json::Read<ErrorBody> read_error_body(std::string_view text) {
    auto document = json::parse(text);
    if (!document) {
        return std::unexpected{document.error()};
    }
    auto fields = json::Fields::of(document->root(), "struct ErrorBody", {"error", "code", "retryable", "status"});
    if (!fields) {
        return std::unexpected{fields.error()};
    }
    ErrorBody body;
    auto error = optional_string(*fields, "error");
    auto code = optional_string(*fields, "code");
    if (!error) {
        return std::unexpected{error.error()};
    }
    if (!code) {
        return std::unexpected{code.error()};
    }
    body.error = std::move(*error);
    body.code = std::move(*code);
    if (auto const* retryable = fields->find("retryable"); retryable != nullptr && !retryable->is_null()) {
        auto value = retryable->as_bool();
        if (!value) {
            return std::unexpected{value.error()};
        }
        body.retryable = *value;
    }
    // More lenient than the keys above: a status that isn't a string, such as the number 409, is
    // skipped and the rest of the body still counts.
    if (auto const* status = fields->find("status"); status != nullptr && status->kind() == json::Node::Kind::String) {
        body.status = status->as_string().value_or("");
    }
    return body;
}

// is_final_error treats this origin as final, whatever the other fields hold.
ServiceError local_error(std::string message) {
    ServiceError error;
    error.message = std::move(message);
    error.origin = ErrorOrigin::local;
    return error;
}

// The counterpart of local_error: is_final_error never calls this origin final.
ServiceError transient_error(std::string message) {
    ServiceError error;
    error.message = std::move(message);
    error.origin = ErrorOrigin::transient;
    return error;
}

ServiceError incomplete_catalog_error() {
    return local_error("The server returned an incomplete font catalog. No fonts were removed.");
}

ServiceError unreadable_response_error() {
    return transient_error("Zelvane sent an unreadable response. Try again shortly.");
}

// Timeouts and failed connections get fixed texts; only the remaining kind shows the failure's own
// description.
ServiceError service_error_from_transport(HttpFailure const& failure) {
    switch (failure.kind) {
    case HttpFailure::Kind::timeout:
        return transient_error("Zelvane did not respond in time. Check your internet connection and try again.");
    case HttpFailure::Kind::connect:
        return transient_error("Could not reach Zelvane. Check your internet connection and try again.");
    case HttpFailure::Kind::other:
        break;
    }
    // Query strings carry cursors and signed tokens: they never reach a message.
    std::string text = failure.description;
    if (failure.url) {
        auto const bare = without_query_and_fragment(*failure.url);
        // Equal lengths mean nothing was cut off, so the text can stay as it is. Otherwise
        // "/fonts?cursor=x" appears in the message as "/fonts".
        if (bare.size() != failure.url->size()) {
            text = replace_all(std::move(text), *failure.url, bare);
        }
    }
    return transient_error(std::move(text));
}

ServiceError service_error_from_response(ErrorOrigin origin, HttpReply const& reply) {
    auto const parts = parse_url(reply.url);
    // The path can end up in the message, so even a URL that doesn't parse loses its query first.
    std::string const path = parts ? parts->path : std::string{without_query_and_fragment(reply.url)};
    // A body that broke off is treated as empty, so the message comes from the status and path
    // instead of a fragment.
    std::string_view const body = reply.body_error ? std::string_view{} : std::string_view{reply.body};
    return service_error_from_reply(origin, reply.status, path, body, visible_header(reply, "retry-after"));
}

ServiceError service_error_from_reply(ErrorOrigin origin, std::uint16_t status, std::string_view path,
                                      std::string_view body, std::optional<std::string_view> retry_after) {
    // A body that isn't the expected JSON, such as a proxy's HTML page, yields an empty ErrorBody,
    // and the error is still built from the status.
    auto const error_body = read_error_body(body).value_or(ErrorBody{});
    ServiceError error;
    // The service's own words come first, even for a 404. Without them, status 503 on "/api/x"
    // reads "Zelvane returned 503 while contacting /api/x."
    if (error_body.error && !is_blank(*error_body.error)) {
        error.message = *error_body.error;
    } else if (status == 404 && path.starts_with("/api/sync/")) {
        error.message = NotLiveYet;
    } else {
        error.message = "Zelvane returned " + std::to_string(status) + " while contacting " + std::string{path} + ".";
    }
    // Copied even when the message was blank, since the predicates below depend on the code.
    error.code = error_body.code;
    error.detail = error_body.status;
    error.retryable = error_body.retryable;
    error.retryAfter = parse_retry_after(retry_after);
    error.httpStatus = status;
    error.origin = origin;
    return error;
}

bool is_plan_limit_error(ServiceError const& error) {
    // A code settles the question alone; the message wording is consulted only for replies without
    // one.
    if (error.code) {
        constexpr std::array<std::string_view, 5> plan_codes{"font_limit", "device_limit", "storage_limit",
                                                             "upgrade_required", "feature_unavailable"};
        return std::ranges::find(plan_codes, *error.code) != plan_codes.end();
    }
    return error.message.find("plan supports") != std::string::npos ||
           error.message.find("storage allowance") != std::string::npos;
}

bool is_rate_limited(ServiceError const& error) {
    if (error.code) {
        return *error.code == "rate_limited";
    }
    // Reached only without a code: a 429 that carries "font_limit" counts as a plan limit, not as
    // rate limiting.
    return error.httpStatus == 429 || error.message.find("Too many font uploads") != std::string::npos;
}

// A 401 with origin transfer doesn't count, so it can't be mistaken for the service refusing the
// credential.
bool is_rejected_credential(ServiceError const& error) {
    return error.origin == ErrorOrigin::response && error.httpStatus == 401;
}

// An absent code compares unequal to the text, so no separate check is needed.
bool is_sync_paused(ServiceError const& error) {
    return error.origin == ErrorOrigin::response && error.code == "sync_paused";
}

// Decides in order of authority: first the origin, then the service's explicit retryable flag,
// then the status.
bool is_final_error(ServiceError const& error) {
    switch (error.origin) {
    case ErrorOrigin::local:
        return true;
    case ErrorOrigin::transient:
        return false;
    case ErrorOrigin::response:
    case ErrorOrigin::transfer:
        break;
    }
    // The flag overrides the status: false makes a 503 final, true keeps a 404 open to another
    // try.
    if (error.retryable) {
        return !*error.retryable;
    }
    // Timeouts, rate limits and server errors may pass; other statuses, such as 403, would meet
    // the same answer again and are final.
    if (error.httpStatus == 408 || error.httpStatus == 429 || error.httpStatus >= 500) {
        return false;
    }
    return true;
}

}  // namespace zvn
