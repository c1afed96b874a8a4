#pragma once

// A stand-in for the Zelvane service: a real HTTP server on 127.0.0.1 (a free port), scripted per
// test and recording every request it receives. Routes are chosen by method and path (the query
// is not part of the match; a path ending in "*" matches by prefix); a route answers a fixed
// reply, a sequence of replies (the last one repeats), or whatever a handler returns. Anything
// unscripted answers 404 with an empty body.
//
// Replies can be held back (to run out a client's time limit) or cut off (a dropped connection).
// Waits end early when the service stops, so a test never outlives its own time limits.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvn::test {

struct RecordedRequest {
    std::string method;
    std::string path;   // as sent, percent-encoding kept
    std::string query;  // as sent, without the "?"; empty when there was none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The client's end of the connection: requests with the same port came on one connection.
    int client_port = 0;

    // The first header of that name (ASCII case ignored), if any.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    // Wait this long before the status line goes out.
    std::chrono::milliseconds delay{0};
    // Send the first `split_at` bytes of the body, wait `body_delay`, then send the rest; with
    // `drop_after_split` the connection is closed instead of sending the rest.
    std::size_t split_at = 0;
    std::chrono::milliseconds body_delay{0};
    bool drop_after_split = false;
    // Send the body one byte at a time with this pause before each (a server that drips).
    std::chrono::milliseconds drip_every{0};
    // Close the connection without sending anything.
    bool drop = false;

    [[nodiscard]] static Reply json(int status, std::string body);
    [[nodiscard]] static Reply bytes(int status, std::string body, std::string content_type);
    [[nodiscard]] static Reply empty(int status);  // no body, no Content-Type
    [[nodiscard]] static Reply dropped();

    // Each returns a changed copy, so replies read as one expression.
    [[nodiscard]] Reply with_header(std::string name, std::string value) const;
    [[nodiscard]] Reply delayed(std::chrono::milliseconds before_status) const;
    [[nodiscard]] Reply split(std::size_t at, std::chrono::milliseconds pause) const;
    [[nodiscard]] Reply cut_after(std::size_t at) const;  // drops the connection after `at` body bytes
    [[nodiscard]] Reply dripped(std::chrono::milliseconds every) const;
};

using Handler = std::function<Reply(RecordedRequest const&)>;

class TestService {
public:
    // Listening when constructed. An idle connection is closed after `keep_idle`, and any after
    // `requests_per_connection` requests: a real service keeps one for a minute or more and for
    // many requests, while most tests want no connection left over.
    explicit TestService(std::chrono::seconds keep_idle = std::chrono::seconds{1}, std::size_t requests_per_connection = 5);
    ~TestService();
    TestService(TestService const&) = delete;
    TestService& operator=(TestService const&) = delete;

    // "http://127.0.0.1:<port>", without a trailing slash.
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] int port() const;

    void on(std::string method, std::string path, Reply reply);
    void on(std::string method, std::string path, std::vector<Reply> replies);
    void on(std::string method, std::string path, Handler handler);

    // Every request so far, in arrival order; safe while the server runs.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    [[nodiscard]] RecordedRequest last_request() const;  // an empty record when there is none
    void clear_requests();
    // Closes the service's end of the connection from that client port, as a service does with a
    // connection that stayed idle too long.
    void close_connection(int client_port);

    // Ends every held reply and stops listening; the destructor calls it.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port whose connections are never accepted: its backlog is full, so a connection
// attempt hangs until the client's connect limit runs out.
class UnresponsivePort {
public:
    UnresponsivePort();
    ~UnresponsivePort();
    UnresponsivePort(UnresponsivePort const&) = delete;
    UnresponsivePort& operator=(UnresponsivePort const&) = delete;

    [[nodiscard]] std::string base_url() const;

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

}  // namespace zvn::test
