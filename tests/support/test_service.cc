/*
 * Runs an httplib server on a loopback port and answers each request from routes that a test adds.
 * The catch-all handler turns the request into a RecordedRequest, stores it and picks a route
 * under one mutex, then calls the route's handler with the mutex released and turns the Reply into
 * an httplib response. The same mutex guards the stop flag, and held replies wait on the condition
 * variable beside it, so stopping can cut them short before the server thread is joined. The class
 * at the end works without httplib: it fills a listener's backlog so that further connects hang.
 */
#include "support/test_service.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace zvn::test {
namespace {

// Folds only A to Z and ignores the locale, so bytes outside ASCII must match exactly. Strings of
// different lengths are never equal.
bool same_ascii_case_blind(std::string_view a, std::string_view b) {
    auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

struct Route {
    std::string method;
    std::string path;
    Handler handler;

    [[nodiscard]] bool matches(RecordedRequest const& request) const {
        if (method != request.method) {
            return false;
        }
        if (path.ends_with('*')) {
            return request.path.starts_with(std::string_view{path}.substr(0, path.size() - 1));
        }
        return path == request.path;
    }
};

// Gives -1 for a descriptor that is closed, is no socket or is not IPv4, so a caller may probe any
// number without checking it first.
int local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
        return -1;
    }
    return ntohs(address.sin_port);
}

// A listening socket has no peer and gives -1 here, which keeps drop_connection from ever picking
// the listener.
int peer_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
        return -1;
    }
    return ntohs(address.sin_port);
}

// httplib does not hand its handlers the connection; find the server's end of it by its ports.
void drop_connection(int server_port, int client_port) {
    // Starts after the three standard streams. Both ports must match in this direction: when the
    // client lives in the same process, its own socket has the same two ports swapped and must not
    // be picked.
    for (int fd = 3; fd < 4096; ++fd) {
        if (local_port(fd) == server_port && peer_port(fd) == client_port) {
            // Shut down, not closed: httplib still owns the descriptor and closes it itself.
            // Closing it here would free the number for reuse while httplib still holds it.
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

}  // namespace

Reply Reply::json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply Reply::bytes(int status, std::string body, std::string content_type) {
    Reply reply = json(status, std::move(body));
    reply.content_type = std::move(content_type);
    return reply;
}

Reply Reply::empty(int status) { return bytes(status, "", ""); }

Reply Reply::dropped() {
    Reply reply;
    reply.drop = true;
    return reply;
}

// Appends without looking for the name, so two calls with one name send that header twice.
Reply Reply::with_header(std::string name, std::string value) const {
    Reply reply = *this;
    reply.headers.emplace_back(std::move(name), std::move(value));
    return reply;
}

Reply Reply::delayed(std::chrono::milliseconds before_status) const {
    Reply reply = *this;
    reply.delay = before_status;
    return reply;
}

Reply Reply::split(std::size_t at, std::chrono::milliseconds pause) const {
    Reply reply = *this;
    reply.split_at = at;
    reply.body_delay = pause;
    return reply;
}

Reply Reply::cut_after(std::size_t at) const {
    Reply reply = *this;
    reply.split_at = at;
    reply.drop_after_split = true;
    return reply;
}

Reply Reply::dripped(std::chrono::milliseconds every) const {
    Reply reply = *this;
    reply.drip_every = every;
    return reply;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (auto const& [key, value] : headers) {
        if (same_ascii_case_blind(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// `mutex` guards `stopping`, `routes` and `requests`. `port` needs no lock because it is set
// before the server thread starts and only read afterwards.
struct TestService::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<Route> routes;
    std::vector<RecordedRequest> requests;

    // Waits for the given time, or less when the service stops.
    void pause(std::chrono::milliseconds duration) {
        std::unique_lock lock{mutex};
        // The predicate is tested before sleeping, so a pause that begins after the stop returns
        // at once, and a spurious wake-up does not shorten a pause.
        wake.wait_for(lock, duration, [this] { return stopping; });
    }

    // Copies the handler under the lock but calls it after the lock is gone, so a handler may call
    // requests() or on() without deadlock, and a slow one does not block other requests. The
    // request is recorded first, so a handler already finds its own request in the record.
    Reply answer(RecordedRequest const& request) {
        Handler handler;
        {
            std::lock_guard lock{mutex};
            requests.push_back(request);
            // The latest matching route wins, so a test can override an earlier script.
            auto const route = std::find_if(routes.rbegin(), routes.rend(),
                                            [&](Route const& r) { return r.matches(request); });
            if (route != routes.rend()) {
                handler = route->handler;
            }
        }
        return handler ? handler(request) : Reply::empty(404);
    }

    // One byte per call, each after a pause: the loop ends with the body (or when the service
    // stops, as every pause does), whatever the client does.
    void drip(Reply reply, httplib::Response& res) {
        // httplib calls the provider after serve() has returned, so the reply has to live on in a
        // shared pointer that the lambda holds.
        auto shared = std::make_shared<Reply>(std::move(reply));
        res.set_content_provider(shared->body.size(), shared->content_type,
                                 [this, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     pause(shared->drip_every);
                                     // With a body of 5 bytes and a pause of 100 ms, the offsets
                                     // run from 0 to 4 and the last byte leaves after about 500
                                     // ms.
                                     return sink.write(shared->body.data() + offset, 1);
                                 });
    }

    void serve(httplib::Request const& req, httplib::Response& res) {
        RecordedRequest request;
        request.method = req.method;
        // "/items?x=1" gives the path "/items" and the query "x=1". Without a question mark
        // `question` is npos, and substr then takes the whole target as the path.
        auto const question = req.target.find('?');
        request.path = req.target.substr(0, question);
        request.query = question == std::string::npos ? "" : req.target.substr(question + 1);
        for (auto const& [name, value] : req.headers) {
            // httplib adds these four entries to the headers itself; leaving them out keeps the
            // record to what the client sent.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
                request.headers.emplace_back(name, value);
            }
        }
        request.body = req.body;
        request.client_port = req.remote_port;

        Reply reply = answer(request);
        // The delay comes before the drop check, so a reply that is both delayed and dropped holds
        // the client first and then closes on it.
        if (reply.delay.count() > 0) {
            pause(reply.delay);
        }
        if (reply.drop) {
            drop_connection(port, req.remote_port);
            return;
        }
        res.status = reply.status;
        for (auto const& [name, value] : reply.headers) {
            res.set_header(name, value);
        }
        // Dripping is checked before splitting, so a reply with both set is dripped and its split
        // settings have no effect.
        if (reply.drip_every.count() > 0) {
            drip(std::move(reply), res);
            return;
        }
        // A split needs at least one byte on each side; otherwise the body goes out whole and
        // `drop_after_split` is not looked at. The provider below relies on this: with a split at
        // 0 the offset would never move past 0.
        if (reply.split_at == 0 || reply.split_at >= reply.body.size()) {
            // Reply::empty() clears both fields and so gets no Content-Type, while an empty body
            // with a type still sends the type.
            if (!reply.body.empty() || !reply.content_type.empty()) {
                res.set_content(reply.body, reply.content_type);
            }
            return;
        }
        auto shared = std::make_shared<Reply>(std::move(reply));
        res.set_content_provider(shared->body.size(), shared->content_type,
                                 [this, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // httplib calls again until the announced length is written.
                                     // For 10 bytes split at 4, the first call has offset 0 and
                                     // sends bytes 0 to 3; the second has offset 4, pauses and
                                     // sends bytes 4 to 9.
                                     if (offset == 0) {
                                         sink.write(shared->body.data(), shared->split_at);
                                         return true;
                                     }
                                     pause(shared->body_delay);
                                     if (shared->drop_after_split) {
                                         return false;  // httplib closes the connection mid-body
                                     }
                                     sink.write(shared->body.data() + offset, shared->body.size() - offset);
                                     return true;
                                 });
    }
};

TestService::TestService(std::chrono::seconds keep_idle, std::size_t requests_per_connection)
    : impl_{std::make_unique<Impl>()} {
    auto handler = [this](httplib::Request const& req, httplib::Response& res) { impl_->serve(req, res); };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Patch(".*", handler);
    impl_->server.Delete(".*", handler);
    impl_->server.set_keep_alive_timeout(keep_idle.count());
    impl_->server.set_keep_alive_max_count(requests_per_connection);
    // A reply in two segments would otherwise wait for the client's delayed ACK (about 40 ms) on
    // a kept-alive connection, which hides every other cost of a transfer.
    impl_->server.set_tcp_nodelay(true);
    // Binding happens before the thread starts, so the port is known, and a failure can throw
    // while there is no thread to join.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) {
        throw std::runtime_error{"the test service could not bind a loopback port"};
    }
    impl_->thread = std::thread{[this] { impl_->server.listen_after_bind(); }};
    // httplib's stop() acts only on a running server, so returning earlier could let a quick
    // stop() miss it and then wait forever in join().
    while (!impl_->server.is_running()) {
        std::this_thread::yield();
    }
}

TestService::~TestService() { stop(); }

// The flag is set under the mutex so that a pause about to sleep cannot miss it. Held replies are
// woken before the join, which would otherwise wait out their full delays. The joinable check lets
// the destructor run after an explicit stop().
void TestService::stop() {
    {
        std::lock_guard lock{impl_->mutex};
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::string TestService::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int TestService::port() const { return impl_->port; }

void TestService::on(std::string method, std::string path, Reply reply) {
    on(std::move(method), std::move(path), Handler{[reply](RecordedRequest const&) { return reply; }});
}

void TestService::on(std::string method, std::string path, std::vector<Reply> replies) {
    // answer() copies the handler for each request, so the position lives behind a shared pointer;
    // held by value, each copy would start again at the first reply.
    auto next = std::make_shared<std::size_t>(0);
    auto script = std::make_shared<std::vector<Reply>>(std::move(replies));
    on(std::move(method), std::move(path), Handler{[next, script](RecordedRequest const&) {
           // Called under no lock of ours: httplib may serve two requests at once.
           static std::mutex order;
           std::lock_guard lock{order};
           // Three replies are used as 0, 1, 2, 2, 2 and so on. The list must not be empty, or
           // at() throws.
           Reply reply = script->at(std::min(*next, script->size() - 1));
           ++*next;
           return reply;
       }});
}

void TestService::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock{impl_->mutex};
    impl_->routes.push_back(Route{std::move(method), std::move(path), std::move(handler)});
}

std::vector<RecordedRequest> TestService::requests() const {
    std::lock_guard lock{impl_->mutex};
    return impl_->requests;
}

std::size_t TestService::request_count() const {
    std::lock_guard lock{impl_->mutex};
    return impl_->requests.size();
}

RecordedRequest TestService::last_request() const {
    std::lock_guard lock{impl_->mutex};
    return impl_->requests.empty() ? RecordedRequest{} : impl_->requests.back();
}

// Forgets the record only: routes stay, and reply sequences go on from where they were.
void TestService::clear_requests() {
    std::lock_guard lock{impl_->mutex};
    impl_->requests.clear();
}

void TestService::close_connection(int client_port) { drop_connection(impl_->port, client_port); }

// Binds to port 0 so that the kernel picks a free one, then reads it back to aim the fillers at
// it.
UnresponsivePort::UnresponsivePort() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 0) != 0) {
        throw std::runtime_error{"could not open the unresponsive port"};
    }
    port_ = local_port(listener_);
    // Linux queues backlog + 1 finished handshakes; once they are queued, further SYNs are
    // dropped and a new connection attempt waits.
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because the second filler finds the queue full and a blocking connect
        // would hang the constructor.
        int const filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
    }
    // Wait for the first handshake to be queued; from then on the queue is full.
    pollfd ready{.fd = fillers_.front(), .events = POLLOUT, .revents = 0};
    // A filler turns writable when its connect has finished; the wait is limited to 2 seconds.
    poll(&ready, 1, 2000);
}

UnresponsivePort::~UnresponsivePort() {
    for (int fd : fillers_) {
        close(fd);
    }
    close(listener_);
}

std::string UnresponsivePort::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace zvn::test
