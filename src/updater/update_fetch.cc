/*
 * Runs the updater's two HTTP exchanges on libcurl, each blocking its caller: a manifest collected
 * in memory, and a package handed piece by piece to a sink. Both check the address first and then
 * share new_easy, whose callbacks record what happens in one Exchange on the caller's stack. A
 * callback ends a transfer through its return value and leaves the cause in the Exchange. The
 * causes are therefore read before curl's own result code, which would tell just that a callback
 * stopped it.
 */
#include "updater/update_fetch.h"

#include <array>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "client/url_guard.h"
#include "updater/update_status.h"

namespace zvn {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange collects while curl runs; a redirect starts a new status line and so a new reply.
struct Exchange {
    // Inclusive: a body of exactly this size is accepted.
    std::uint64_t max_bytes = 0;
    int status = 0;
    // The length announced by the latest reply, empty while none is known; it is passed on to the
    // progress callback.
    std::optional<std::uint64_t> total;
    std::string body;
    bool over_limit = false;
    bool refused_status = false;  // the body of an unsuccessful reply is not read
    // A download's body goes to its sink, not into `body`.
    DownloadSink const* sink = nullptr;
    DownloadProgress const* on_progress = nullptr;
    std::uint64_t received = 0;
    std::optional<std::string> sink_error;
    // The rate watch of a download: the current window's start and what had arrived by then.
    std::chrono::steady_clock::duration window{};
    // Bytes that must arrive within one window, not a rate per second.
    std::uint64_t window_minimum = 0;
    std::chrono::steady_clock::time_point window_start{};
    std::uint64_t received_at_window_start = 0;
    bool too_slow = false;
};

// curl calls this about once a second even when nothing arrives, so a slow window is seen in time.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    auto const now = std::chrono::steady_clock::now();
    if (now - exchange.window_start < exchange.window) return 0;
    // Windows follow one another and do not slide. With a window of 30 seconds and a minimum of
    // 30000 bytes, 29999 new bytes end the transfer, while 30000 start the next window.
    if (exchange.received - exchange.received_at_window_start < exchange.window_minimum) {
        exchange.too_slow = true;
        return 1;  // ends the transfer
    }
    exchange.window_start = now;
    exchange.received_at_window_start = exchange.received;
    return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line{data, size * count};
    if (line.starts_with("HTTP/")) {
        // Clears what an earlier reply left, so that a redirect's length is not taken for that of
        // the package.
        exchange.status = 0;
        exchange.total.reset();
        // The size test makes sure that three characters follow the space. "HTTP/2 200" has its
        // space at 6 and ten characters, just enough, and the status grows 2, 20, 200.
        if (auto const space = line.find(' '); space != std::string_view::npos && line.size() >= space + 4) {
            for (char c : line.substr(space + 1, 3)) exchange.status = exchange.status * 10 + (c - '0');
        }
    } else if (line.size() > 15 && curl_strnequal(line.data(), "content-length:", 15) != 0) {
        // curl passes the line with its line ending, which has to go, like the spaces around it,
        // before the number is parsed.
        std::string_view value = line.substr(15);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        exchange.total = parse_content_length(value);
    }
    // curl takes a different count as an error, so lines of no interest must be reported as fully
    // consumed too.
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t const length = size * count;
    // Applies to downloads alone, to keep an error page out of the package. A manifest's body is
    // collected whatever the status, which its caller gets to judge.
    if (exchange.sink != nullptr && (exchange.status < 200 || exchange.status > 299)) {
        exchange.refused_status = true;
        return 0;
    }
    // Tested before the piece is passed on, so the sink never gets a byte beyond the limit. With a
    // limit of 100 and 90 received, a piece of 16 is refused whole.
    if (exchange.received + length > exchange.max_bytes) {
        exchange.over_limit = true;
        return 0;  // ends the transfer
    }
    exchange.received += length;
    if (exchange.sink == nullptr) {
        exchange.body.append(data, length);
        return length;
    }
    // The sink comes before the progress callback, so a piece it refused is not reported as
    // progress.
    if (auto taken = (*exchange.sink)({data, length}); !taken) {
        exchange.sink_error = taken.error();
        return 0;
    }
    (*exchange.on_progress)(exchange.received, exchange.total);
    return length;
}

// The handle keeps bare pointers to `headers`, `exchange` and `error_text`, so all three must
// outlive it. The callers declare it after them, which destroys it first. curl copies the two
// strings itself.
std::unique_ptr<CURL, EasyDeleter> new_easy(std::string const& url, std::string const& user_agent,
                                           curl_slist* headers, Exchange& exchange, char* error_text) {
    // Global set-up must not run twice at once, and two threads may make their first request
    // together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
    if (!easy) return easy;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // Stricter than the first address: plain http may start a request where
    // is_allowed_transfer_url accepts it, but a redirect must lead to https.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps curl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // Without this, a proxy's reply to CONNECT would reach on_header as a status line of its own.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    return easy;
}

std::string transport_text(CURLcode code, char const* error_text) {
    // curl does not fill the buffer for every error. The callers zero it, so an empty text means
    // the general description has to do.
    return error_text[0] != '\0' ? std::string{error_text} : std::string{curl_easy_strerror(code)};
}

std::string_view reason_phrase(int status) {
    switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // With no phrase the download message ends after the number, without a trailing space.
    default: return "";
    }
}

}  // namespace

std::expected<FetchedManifest, std::string> fetch_manifest(std::string const& url, std::string const& user_agent) {
    if (!is_allowed_transfer_url(url)) {
        return std::unexpected(std::string{"The configured updater endpoint must use a secure protocol like `https`."});
    }
    Exchange exchange;
    exchange.max_bytes = MaxManifestBytes;
    std::unique_ptr<curl_slist, ListDeleter> headers{curl_slist_append(nullptr, "Accept: application/json")};
    std::array<char, CURL_ERROR_SIZE> error_text{};
    auto easy = new_easy(url, user_agent, headers.get(), exchange, error_text.data());
    if (!easy) return std::unexpected(std::string{"Could not start an HTTP request."});
    // Limits the whole exchange, connecting included. The cast matters: curl reads this option as
    // a long from variable arguments, where nothing converts it.
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds{ManifestTimeout}.count()));
    CURLcode const code = curl_easy_perform(easy.get());
    if (exchange.over_limit) return std::unexpected(std::string{"The update manifest is larger than the supported size."});
    if (code != CURLE_OK) return std::unexpected(transport_text(code, error_text.data()));
    // A status such as 404 is no error at this level; it is returned with the body.
    return FetchedManifest{static_cast<std::uint16_t>(exchange.status), std::move(exchange.body)};
}

std::expected<void, std::string> download_package(std::string const& url, std::string const& user_agent,
                                                   DownloadLimits const& limits, DownloadSink const& sink,
                                                   DownloadProgress const& on_progress) {
    if (!is_allowed_transfer_url(url)) return std::unexpected(std::string{PackageAddressRefused});
    Exchange exchange;
    exchange.max_bytes = limits.max_bytes;
    exchange.sink = &sink;
    exchange.on_progress = &on_progress;
    std::unique_ptr<curl_slist, ListDeleter> headers{curl_slist_append(nullptr, "Accept: application/octet-stream")};
    std::array<char, CURL_ERROR_SIZE> error_text{};
    auto easy = new_easy(url, user_agent, headers.get(), exchange, error_text.data());
    if (!easy) return std::unexpected(std::string{"Could not start an HTTP request."});
    CURL* e = easy.get();
    // Connecting may take one window at most. There is no limit on the total time, since a large
    // package on a slow line may take long; the rate watch ends a stalled one.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.window.count()));
    exchange.window = limits.window;
    exchange.window_minimum = limits.min_rate * static_cast<std::uint64_t>(limits.window.count());
    // Set just before the transfer, so the time spent connecting counts towards the first window.
    exchange.window_start = std::chrono::steady_clock::now();
    // curl calls the transfer callback just when its progress meter is not switched off.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &exchange);
    // Refuses a package by its announced length before the body is read. on_body still counts, for
    // replies that announce none.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    // Larger pieces: fewer progress events for the page on a fast line.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    CURLcode const code = curl_easy_perform(e);
    // An unsuccessful reply with a body was stopped by on_body, but one without a body never gets
    // there and ends as CURLE_OK, so both signs are needed. A 404 gives "Download request failed
    // with status: 404 Not Found".
    if (exchange.refused_status || (code == CURLE_OK && (exchange.status < 200 || exchange.status > 299))) {
        auto const reason = reason_phrase(exchange.status);
        return std::unexpected(fmt::format("Download request failed with status: {}{}{}", exchange.status,
                                           reason.empty() ? "" : " ", reason));
    }
    if (exchange.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(std::string{"the update package is larger than the supported size"});
    }
    if (exchange.sink_error) return std::unexpected(*exchange.sink_error);
    if (exchange.too_slow) {
        return std::unexpected(fmt::format("the download is too slow: less than {} bytes arrived in {} seconds",
                                           exchange.window_minimum, limits.window.count()));
    }
    // Comes last: by now no callback has named a cause, so the error is curl's own, such as a
    // failed connection.
    if (code != CURLE_OK) return std::unexpected(transport_text(code, error_text.data()));
    return {};
}

}  // namespace zvn
