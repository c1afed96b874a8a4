/*
 * Sends HTTP requests through libcurl and returns either a reply or a transport failure. send runs
 * one hop after another, following redirects itself so that each target is checked before it is
 * contacted. For a hop, send_hop builds the header list, lets configure set up an easy handle, and
 * drives it on the session's multi handle until it finishes, is cut short or runs out of time.
 * Meanwhile curl calls on_header and on_body, which fill a Hop that send_hop then turns into the
 * reply. Once the headers are complete, later trouble is reported inside the reply and not as a
 * failure.
 */
#include "client/http_session.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "client/url_guard.h"

namespace zvn {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts followed redirects, not requests: hops 0 to 10 make at most 11 requests.
constexpr int MaxRedirects = 10;

void init_curl_once() {
    // curl_global_init is not thread-safe; the first session runs it for the whole process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Line ends are stripped only at the back, which is enough to turn the bare CR LF that closes a
// header block into an empty text.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// What one hop collects while curl runs.
struct Hop {
    // The most body bytes to accept. send_hop sets it for every hop, from the request or else from
    // MaxReplyBodyBytes.
    std::optional<std::uint64_t> limit;
    std::function<bool(std::string_view)> const* sink = nullptr;
    std::uint64_t sunk = 0;  // body bytes handed to the sink
    bool sink_stopped = false;
    int status = 0;
    std::vector<HttpHeader> headers;
    // Set by the blank line after a status of 200 or more. It moves the time limit from the shared
    // deadline to the body's own, and decides whether later trouble is a failure or a body error.
    bool headers_done = false;
    SteadyClock::time_point headers_at;
    std::string body;
    // Together with sink_stopped this tells a stop made by our own callback from a real write
    // error, since curl reports CURLE_WRITE_ERROR for both.
    bool stopped_at_limit = false;
};

// curl calls this once per complete header line, without a terminating NUL. Returning anything but
// the line's length would abort the transfer, so lines that are not understood are still reported
// as consumed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    std::size_t const length = size * count;
    std::string_view line{data, length};
    if (line.starts_with("HTTP/")) {
        // A new status line: an informational reply (100 Continue) may come before the real one.
        hop.headers.clear();
        hop.headers_done = false;
        auto const space = line.find(' ');
        hop.status = 0;
        // Reads up to three characters after the first space. In "HTTP/1.1 204 No Content" the
        // space is at 8, so positions 9 to 11 give 2, 20, 204. Without a space the status stays 0.
        for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() && i < space + 4; ++i) {
            hop.status = hop.status * 10 + (line[i] - '0');
        }
        return length;
    }
    std::string_view const content = trim_blanks(line);
    if (content.empty()) {
        // The blank line after a 100 Continue does not end the wait; the next status line clears
        // what was collected and starts again.
        if (hop.status >= 200) {
            hop.headers_done = true;
            hop.headers_at = SteadyClock::now();
        }
        return length;
    }
    if (auto const colon = line.find(':'); colon != std::string_view::npos) {
        hop.headers.push_back({std::string{line.substr(0, colon)}, std::string{trim_blanks(line.substr(colon + 1))}});
    }
    return length;
}

// A successful reply's body straight to the caller's sink, bounded like a kept body.
std::size_t to_sink(Hop& hop, char* data, std::size_t length) {
    // A piece that would cross the limit is refused whole. With limit 100 and 90 bytes handed on,
    // a piece of 20 raises sunk to 110 and the sink sees none of it; the 110 later sets
    // body_over_limit.
    if (hop.limit && hop.sunk + length > *hop.limit) {
        hop.sunk += length;  // past the limit: proof enough, nothing more is handed on
        hop.stopped_at_limit = true;
        return 0;
    }
    hop.sunk += length;
    if (!(*hop.sink)(std::string_view{data, length})) {
        hop.sink_stopped = true;
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    std::size_t const length = size * count;
    // Only a 2xx body goes to the sink. The body of an error or a redirect is kept in memory
    // instead, so an error page never lands in the caller's download.
    if (hop.sink != nullptr && is_success_status(static_cast<std::uint16_t>(hop.status))) {
        return to_sink(hop, data, length);
    }
    if (hop.limit) {
        // Never hold more than limit + 1 bytes: one byte past the limit proves the body too long.
        std::uint64_t const keep = *hop.limit + 1;
        // With limit 100, 95 bytes held and a piece of 10, keep is 101 and room is 6, so 6 bytes
        // are added and the body ends at 101. The min keeps the unsigned subtraction from
        // wrapping.
        std::uint64_t const room = keep - std::min<std::uint64_t>(keep, hop.body.size());
        if (length > room) {
            hop.body.append(data, static_cast<std::size_t>(room));
            hop.stopped_at_limit = true;
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
    }
    hop.body.append(data, length);
    return length;
}

// Applied only when no complete headers arrived. Name lookup failures, of the host or the proxy,
// count as connect; codes not listed, TLS errors among them, become other.
HttpFailure::Kind failure_kind(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFailure::Kind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpFailure::Kind::connect;
    default:
        return HttpFailure::Kind::other;
    }
}

// States the configured limit, not the time measured.
std::string timeout_text(std::chrono::milliseconds limit, std::size_t received) {
    return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds with " +
           std::to_string(received) + " bytes received";
}

// A long because curl_easy_setopt takes its value as a variadic argument and reads exactly that
// type.
constexpr long StreamedBufferBytes = 512L * 1024;

bool is_redirect(int status) {
    // 300 and 304 are left out, so such replies go back to the caller as they are.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The multi handle lives as long as the session and holds curl's connection pool, so later hops
// and sends can reuse open connections. It must not be used by two threads at once.
struct HttpSession::Impl {
    CURLM* multi = nullptr;
    std::chrono::milliseconds total;
    std::chrono::milliseconds connect;

    ~Impl() {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
    }

    std::expected<HttpReply, HttpFailure> send_hop(HttpRequest const& request, SteadyClock::time_point deadline,
                                                   std::string& redirect_to);
    void configure(CURL* easy, HttpRequest const& request, curl_slist* headers, Hop& hop, char* error_text) const;
};

// curl copies the URL but keeps bare pointers to the header list, the request body, the Hop and
// the error buffer. The caller must keep all of these alive and in place until the transfer is
// over.
void HttpSession::Impl::configure(CURL* easy, HttpRequest const& request, curl_slist* headers, Hop& hop,
                                  char* error_text) const {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Only the web: never file:, ftp: or any other protocol curl knows, also not after a redirect.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Off so that send sees each redirect and can check its target first.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // A proxy's "200 Connection established" must not pass for the service's headers.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    if (request.body_sink) {
        // A streamed download is large: curl's 16 KiB default costs a read and a wait per piece.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, StreamedBufferBytes);
    }
    if (request.body) {
        // The body is sent by this byte count, so NUL bytes inside it are kept. POSTFIELDS does
        // not copy the data.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
        // POSTFIELDS already makes the request a POST; for PUT or PATCH only the method word is
        // replaced and the body is sent the same way.
        if (request.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// Performs one request without following anything. An error means that no complete headers
// arrived; otherwise a reply is returned, with body trouble noted in its fields. redirect_to is
// set only for a redirect status with a target, and is left alone otherwise.
std::expected<HttpReply, HttpFailure> HttpSession::Impl::send_hop(HttpRequest const& request,
                                                                   SteadyClock::time_point deadline,
                                                                   std::string& redirect_to) {
    HeaderList headers;
    bool has_content_type = false;
    for (auto const& header : request.headers) {
        // A line break inside a name or value would start another header line, so the request is
        // refused before anything is sent.
        if (has_line_break_or_nul(header.name) || has_line_break_or_nul(header.value)) {
            return std::unexpected{HttpFailure{HttpFailure::Kind::other, "A request header holds a line break.", std::nullopt}};
        }
        has_content_type = has_content_type || curl_strequal(header.name.c_str(), "content-type") != 0;
        // curl_slist_append normally returns the same head pointer. Without the release, reset
        // would free the very list it was just given.
        headers.reset(curl_slist_append(headers.release(), (header.name + ": " + header.value).c_str()));
    }
    // A name with nothing after the colon tells curl to leave that header out. A Content-Type
    // given by the caller, in any letter case, is left in force.
    if (request.body && !has_content_type) {
        // Without this curl would label the body as a form.
        headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
    }
    // No "Expect: 100-continue" round trip before large bodies.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    EasyHandle easy{curl_easy_init()};
    if (!easy) {
        return std::unexpected{HttpFailure{HttpFailure::Kind::other, "Could not start an HTTP request.", request.url}};
    }
    Hop hop;
    hop.limit = request.body_limit.value_or(MaxReplyBodyBytes);
    if (request.body_sink) hop.sink = &request.body_sink;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    configure(easy.get(), request, headers.get(), hop, error_text.data());

    curl_multi_add_handle(multi, easy.get());
    // Empty while the transfer runs, and still empty after a timeout.
    std::optional<CURLcode> result;
    bool timed_out = false;
    while (!result) {
        int running = 0;
        // The header and body callbacks run inside this call, on this thread, so Hop needs no
        // lock.
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                result = message->data.result;
            }
        }
        if (result) {
            break;
        }
        // The caller wants only the status and headers, so a 2xx reply counts as complete without
        // its body. Other replies are still read to the end.
        if (request.skip_success_body && hop.headers_done && is_success_status(hop.status)) {
            result = CURLE_OK;  // removing the unfinished transfer closes its connection
            break;
        }
        auto const now = SteadyClock::now();
        // Until the headers are complete the deadline is the one shared by all hops; after that
        // the body gets a full total of its own. With a total of 30 s and headers complete at 20
        // s, the body may run until 50 s.
        auto const limit = hop.headers_done ? hop.headers_at + total : deadline;
        if (now >= limit) {
            timed_out = true;
            break;
        }
        // Rounded up and at least 1, since a remainder of 0.4 ms cut to 0 would make the loop
        // spin. At most 1000 ms are waited at a time, and the poll returns earlier when a socket
        // is ready.
        auto const wait = std::chrono::ceil<std::chrono::milliseconds>(limit - now);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<std::int64_t>(wait.count(), 1, 1000)), nullptr);
    }
    // The easy handle must leave the multi handle before it is cleaned up. This also ends a
    // transfer that was cut short.
    curl_multi_remove_handle(multi, easy.get());

    std::string description = error_text[0] != '\0' ? std::string{error_text.data()} : std::string{};
    if (!hop.headers_done) {
        // Must come before *result is read, because a timeout leaves result empty.
        if (timed_out) {
            return std::unexpected{HttpFailure{HttpFailure::Kind::timeout, timeout_text(total, 0), request.url}};
        }
        if (*result != CURLE_OK) {
            if (description.empty()) {
                description = curl_easy_strerror(*result);
            }
            return std::unexpected{HttpFailure{failure_kind(*result), std::move(description), request.url}};
        }
    }

    HttpReply reply;
    reply.status = static_cast<std::uint16_t>(hop.status);
    char* effective_url = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective_url);
    // The address belongs to the easy handle, so it is copied before the handle is freed on
    // return.
    reply.url = effective_url != nullptr ? effective_url : request.url;
    reply.headers = std::move(hop.headers);
    // A write error is expected when our callback refused data, and then the flags below tell the
    // caller why. Any other error code remains a body error.
    bool const stopped_by_us = (hop.stopped_at_limit || hop.sink_stopped) && result == CURLE_WRITE_ERROR;
    if (timed_out) {
        reply.body_error = timeout_text(total, hop.body.size() + hop.sunk);
    } else if (*result != CURLE_OK && !stopped_by_us) {
        reply.body_error = description.empty() ? std::string{curl_easy_strerror(*result)} : description;
    }
    reply.sink_stopped = hop.sink_stopped;
    // Concerns only a limit set by the caller. With limit 100, a body of exactly 100 bytes is
    // within it and 101 is over. The larger count is taken because the bytes are either kept or
    // handed to the sink.
    reply.body_over_limit = request.body_limit && std::max<std::uint64_t>(hop.body.size(), hop.sunk) > *request.body_limit;
    // A kept body past the built-in cap is a body error, and the cut text is dropped instead of
    // being passed on as if usable.
    if (!request.body_limit && hop.body.size() > MaxReplyBodyBytes) {
        reply.body_error = "the reply is larger than " + std::to_string(MaxReplyBodyBytes) + " bytes";
        hop.body.clear();
    }
    reply.body = std::move(hop.body);
    char* location = nullptr;
    // With following switched off, curl still works out the target and gives it as an absolute
    // address, even when Location was relative.
    if (is_redirect(reply.status) && curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
        redirect_to = location;
    }
    return reply;
}

HttpSession::HttpSession(std::unique_ptr<Impl> impl) : impl_{std::move(impl)} {}

// Defined here because destroying the unique_ptr needs the complete Impl, which only this file
// has.
HttpSession::~HttpSession() = default;

// The global setup has to come before any other curl call. On failure the caller gets a text and
// no session; total and connect then apply to every send.
std::expected<std::unique_ptr<HttpSession>, std::string> HttpSession::create(std::chrono::milliseconds total,
                                                                             std::chrono::milliseconds connect) {
    init_curl_once();
    auto impl = std::make_unique<Impl>();
    impl->multi = curl_multi_init();
    if (impl->multi == nullptr) {
        return std::unexpected{std::string{"Could not start the HTTP client."}};
    }
    impl->total = total;
    impl->connect = connect;
    return std::unique_ptr<HttpSession>{new HttpSession{std::move(impl)}};
}

// Repeats send_hop until a reply is final. When a redirect may not be followed, because of the
// request's setting, the count or a target that is not allowed, the 3xx reply itself is returned
// and not an error.
std::expected<HttpReply, HttpFailure> HttpSession::send(HttpRequest const& request) {
    // Taken once, before the first hop, so a chain of redirects shares one total for reaching the
    // final headers.
    auto const deadline = SteadyClock::now() + impl_->total;
    // A copy, so that the address, method and body can change between hops while the caller's
    // request stays as it was.
    HttpRequest hop_request = request;
    for (int hop = 0;; ++hop) {
        std::string redirect_to;
        auto reply = impl_->send_hop(hop_request, deadline, redirect_to);
        if (!reply || !request.follow_redirects || redirect_to.empty() || hop == MaxRedirects ||
            !is_allowed_transfer_url(redirect_to)) {
            return reply;
        }
        hop_request.url = std::move(redirect_to);
        // A 303 asks for the result to be fetched with GET, so the body is dropped. For 301, 302,
        // 307 and 308 the method and body are sent again unchanged: a PUT stays a PUT.
        if (reply->status == 303) {
            hop_request.method = "GET";
            hop_request.body.reset();
        }
    }
}

}  // namespace zvn
