/*
 * Makes sure one process per user acts as the running instance and lets a later launch pass its
 * arguments and working folder to it. claim_single_instance decides by an flock on a file in a
 * private folder: the process that gets the lock listens on a Unix socket beside it, and any other
 * sends its encoded request there and waits for a one-byte answer. The listener's thread starts
 * with serve, takes requests one after another, and ends when the destructor writes to a pipe. The
 * lock lives as long as the listener, so unlinking and binding the socket happen only under it.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace zvn {
namespace {

// Opens every request and is checked twice: on the header, before a body is read, and again in
// decode_launch_request. With the four-byte body length it makes up the eight bytes that
// receive_request reads first.
constexpr std::string_view Magic = "ZVN1";
// Sent only after the launch callback has returned. A different byte, or a connection closed
// without one, counts as a request not taken.
constexpr char Ack = 0x06;
constexpr char const* LockName = "instance.lock";
constexpr char const* SocketName = "instance.sock";
// A launch carries a handful of arguments; anything near these bounds is not one of ours.
constexpr std::uint32_t MaxBody = 1 << 20;
// Limits how many strings decode_launch_request allocates on the word of a count it has just read.
// claim_single_instance tests the same bounds before sending, so both sides must agree on them.
constexpr std::uint32_t MaxArgs = 1024;
// How long one side waits for the other's bytes before it gives the connection up. A peer that
// sends nothing must not hold the listener; a busy instance answers well within this.
constexpr auto IoTimeout = std::chrono::seconds{3};

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Owns one descriptor, with -1 for none. Declaring the moves removes the copies, so two objects
// never close the same number.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Lowest byte first, whatever the machine's own order: 258 (0x0102) becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool take_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    // The cast through unsigned char matters where char is signed: a byte 0xff would otherwise
    // widen to 0xffffffff and set every higher bit too.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

bool take_text(std::string_view& in, std::string& out) {
    std::uint32_t len = 0;
    // The length is compared with what is left before anything is copied. On failure the length
    // may already be consumed, so the caller has to give up on the whole message.
    if (!take_u32(in, len) || in.size() < len) return false;
    out.assign(in.substr(0, len));
    in.remove_prefix(len);
    return true;
}

// Waits for the descriptor to become ready until the deadline; false on timeout or error.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each pass, so signals that interrupt the poll do not lengthen the
        // wait. Less than a millisecond rounds down to 0 and counts as a timeout; a negative value
        // must not reach poll, which would then wait without end.
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int const r = ::poll(&p, 1, static_cast<int>(left.count()));
        // Also true for a hang-up or an error on the descriptor; the send or recv that follows
        // then reports it.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool write_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!wait_ready(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. The
        // socket itself is blocking, so MSG_DONTWAIT keeps the call from outlasting the deadline;
        // EAGAIN leads back to wait_ready.
        ssize_t const n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_exact(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        if (!wait_ready(fd, POLLIN, deadline)) return false;
        ssize_t const n = ::recv(fd, out, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the peer closed before all the bytes came, which is a failure here: a part is
        // never reported as success.
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::expected<sockaddr_un, std::string> socket_address(std::filesystem::path const& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string const text = path.string();
    // The terminating zero must fit as well, hence >=: a path exactly as long as sun_path is
    // refused rather than cut, since a cut path would name another socket.
    if (text.size() >= sizeof(addr.sun_path)) {
        return std::unexpected(fmt::format("The instance socket path is too long: {}", text));
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

bool peer_is_same_user(int fd) {
    // The kernel supplies these credentials, not the peer's message. Both ends ask: the listener
    // about whoever connected, the launcher about whoever listens. A failed query counts as a
    // different user.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

std::expected<LaunchRequest, std::string> receive_request(int fd) {
    // One deadline covers header and body together, so a peer sending a byte now and then cannot
    // stretch its time.
    auto const deadline = std::chrono::steady_clock::now() + IoTimeout;
    std::array<char, 8> head{};
    if (!read_exact(fd, head.data(), head.size(), deadline)) return std::unexpected("The request was cut short.");
    std::string_view head_view{head.data(), head.size()};
    if (!head_view.starts_with(Magic)) return std::unexpected("The request is not a launch request.");
    head_view.remove_prefix(Magic.size());
    std::uint32_t body_len = 0;
    (void)take_u32(head_view, body_len);
    // Checked before the buffer is allocated, since the length is the sender's claim.
    if (body_len > MaxBody) return std::unexpected("The request is too large.");
    std::string body(body_len, '\0');
    if (!read_exact(fd, body.data(), body.size(), deadline)) return std::unexpected("The request was cut short.");
    return decode_launch_request(std::string(head.data(), head.size()) + body);
}

}  // namespace

// After the magic and body length come the argument count, each argument with its length, then the
// working folder with its length. For one argument "a" and folder "/", the body is 4 + 5 + 5 = 14
// bytes and the message 22.
std::string encode_launch_request(LaunchRequest const& request) {
    std::string body;
    put_u32(body, static_cast<std::uint32_t>(request.args.size()));
    for (auto const& arg : request.args) {
        put_u32(body, static_cast<std::uint32_t>(arg.size()));
        body += arg;
    }
    put_u32(body, static_cast<std::uint32_t>(request.working_dir.size()));
    body += request.working_dir;
    std::string out{Magic};
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

std::expected<LaunchRequest, std::string> decode_launch_request(std::string_view bytes) {
    auto const bad = [] { return std::unexpected(std::string{"The request is not a launch request."}); };
    if (!bytes.starts_with(Magic)) return bad();
    bytes.remove_prefix(Magic.size());
    std::uint32_t body_len = 0;
    // The stated length must match the remaining bytes exactly, neither fewer nor more.
    if (!take_u32(bytes, body_len) || body_len != bytes.size() || body_len > MaxBody) return bad();
    std::uint32_t count = 0;
    if (!take_u32(bytes, count) || count > MaxArgs) return bad();
    LaunchRequest request;
    request.args.resize(count);
    for (auto& arg : request.args) {
        if (!take_text(bytes, arg)) return bad();
    }
    // Bytes left over after the working folder make the message invalid.
    if (!take_text(bytes, request.working_dir) || !bytes.empty()) return bad();
    return request;
}

std::expected<void, std::string> ensure_private_dir(std::filesystem::path const& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("Could not create {}: {}", dir.string(), os_error(errno)));
    }
    struct stat st{};
    // lstat does not follow a link, so a link placed at this name fails the folder test below,
    // even when it leads to a folder of this user.
    if (::lstat(dir.c_str(), &st) != 0) {
        return std::unexpected(fmt::format("Could not inspect {}: {}", dir.string(), os_error(errno)));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return std::unexpected(fmt::format("{} is not a folder of this user.", dir.string()));
    }
    // Any group or other permission bit triggers the chmod: 0755 & 0077 leaves 0055, so the folder
    // becomes 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("Could not protect {}: {}", dir.string(), os_error(errno)));
    }
    return {};
}

namespace {

// The runtime folder must be this user's own and writable: after `su` it may be another user's
// (which root can write to, and its owner could then move our folder away), or it may be on a
// read-only file system. Why it cannot be used, or nothing.
std::optional<std::string> unusable_runtime_dir(std::filesystem::path const& runtime) {
    struct stat st {};
    if (::stat(runtime.c_str(), &st) != 0) return fmt::format("Could not inspect {}: {}", runtime.string(), os_error(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fmt::format("{} is not a folder of this user.", runtime.string());
    auto const dir = runtime / "com.zelvane.desktop";
    if (auto ok = ensure_private_dir(dir); !ok) return ok.error();
    // An existing folder on a file system mounted read-only since.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return fmt::format("Could not write to {}: {}", dir.string(), os_error(errno));
    return std::nullopt;
}

}  // namespace

// Leaves `fallback` empty when the runtime variable is unset or not absolute; it holds a reason
// only when a named folder was tried and refused. Launches meet only if they arrive at the same
// folder.
std::expected<InstanceDir, std::string> locate_instance_dir() {
    InstanceDir found;
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        found.fallback = unusable_runtime_dir(runtime);
        if (!found.fallback) {
            found.path = std::filesystem::path{runtime} / "com.zelvane.desktop";
            return found;
        }
    }
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // The temporary folder is shared between users, so the user id keeps their folders apart.
    found.path = tmp / fmt::format("com.zelvane.desktop-{}", ::geteuid());
    if (auto ok = ensure_private_dir(found.path); !ok) return std::unexpected(ok.error());
    return found;
}

std::expected<std::filesystem::path, std::string> instance_dir() {
    auto found = locate_instance_dir();
    if (!found) return std::unexpected(std::move(found.error()));
    return std::move(found->path);
}

// Kept behind a pointer so that its address stays the same when the InstanceListener is moved
// while the thread is using it.
struct InstanceListener::Impl {
    Fd lock;
    Fd listener;
    Fd stop_read;
    Fd stop_write;
    std::thread thread;

    void loop(std::function<void(LaunchRequest)> const& on_launch) const {
        for (;;) {
            std::array<pollfd, 2> fds{{{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the listener, so that stopping wins over launches still waiting.
            if (fds[1].revents != 0) return;
            Fd peer{::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)};
            if (!peer.valid() || !peer_is_same_user(peer.get())) continue;
            auto request = receive_request(peer.get());
            if (!request) continue;
            // Runs on the listener thread and before the answer, so a slow callback delays later
            // launches and uses up the sender's waiting time.
            on_launch(std::move(*request));
            char const ack = Ack;
            (void)write_all(peer.get(), std::string_view{&ack, 1}, std::chrono::steady_clock::now() + IoTimeout);
        }
    }
};

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceListener::InstanceListener(InstanceListener&&) noexcept = default;
InstanceListener& InstanceListener::operator=(InstanceListener&&) noexcept = default;

// The byte wakes the endless poll, and the join comes before the descriptors close, because the
// loop still uses them. It waits for a callback in progress, so it must not run on the listener
// thread itself. Without serve there is no thread to stop.
InstanceListener::~InstanceListener() {
    if (!impl_) return;
    if (impl_->thread.joinable()) {
        char const byte = 1;
        (void)!::write(impl_->stop_write.get(), &byte, 1);
        impl_->thread.join();
    }
}

// To be called once: assigning over a running std::thread ends the process. Launches that connect
// earlier wait in the socket's backlog.
void InstanceListener::serve(std::function<void(LaunchRequest)> on_launch) {
    impl_->thread = std::thread([impl = impl_.get(), on_launch = std::move(on_launch)] { impl->loop(on_launch); });
}

namespace {

// Takes the lock by value, so each failure return closes it and another launch can become the
// primary.
std::expected<InstanceListener, std::string> listen_as_primary(Fd lock, std::filesystem::path const& socket_path) {
    auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());
    // We hold the lock, so a socket file left here belongs to an instance that is gone.
    ::unlink(socket_path.c_str());
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!sock.valid()) return std::unexpected(fmt::format("Could not create the instance socket: {}", os_error(errno)));
    if (::bind(sock.get(), reinterpret_cast<sockaddr const*>(&*addr), sizeof(*addr)) != 0 ||
        ::listen(sock.get(), 16) != 0) {
        return std::unexpected(fmt::format("Could not listen on {}: {}", socket_path.string(), os_error(errno)));
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("Could not create a pipe: {}", os_error(errno)));
    auto impl = std::make_unique<InstanceListener::Impl>();
    impl->lock = std::move(lock);
    impl->listener = std::move(sock);
    impl->stop_read = Fd{pipe_fds[0]};
    impl->stop_write = Fd{pipe_fds[1]};
    return InstanceListener{std::move(impl)};
}

// One attempt to reach the running instance; false when it did not take the request.
bool hand_over(std::filesystem::path const& socket_path, std::string const& wire,
               std::chrono::steady_clock::time_point patience_end) {
    auto addr = socket_address(socket_path);
    if (!addr) return false;
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!sock.valid()) return false;
    if (::connect(sock.get(), reinterpret_cast<sockaddr const*>(&*addr), sizeof(*addr)) != 0) return false;
    if (!peer_is_same_user(sock.get())) return false;
    // Never waits beyond the caller's patience: with one second left, the limit is one second and
    // not three.
    auto const deadline = std::min(std::chrono::steady_clock::now() + IoTimeout, patience_end);
    if (!write_all(sock.get(), wire, deadline)) return false;
    char ack = 0;
    return read_exact(sock.get(), &ack, 1, deadline) && ack == Ack;
}

}  // namespace

std::expected<InstanceClaim, std::string> claim_single_instance(std::filesystem::path const& dir, LaunchRequest const& me,
                                                                std::chrono::milliseconds patience) {
    auto const lock_path = dir / LockName;
    auto const socket_path = dir / SocketName;
    // The lock file is left in place on exit. Were it removed, two processes could each lock a
    // different file of the same name.
    Fd lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!lock.valid()) {
        return std::unexpected(fmt::format("Could not open {}: {}", lock_path.string(), os_error(errno)));
    }
    std::string const wire = encode_launch_request(me);
    // The running instance drops a request beyond its bounds without a word; this launch would
    // only learn it when its patience ran out.
    std::optional<std::string> refused;
    if (me.args.size() > MaxArgs) {
        refused = fmt::format("Zelvane Desktop is already running and takes at most {} arguments from a later "
                              "launch; this one has {}.", MaxArgs, me.args.size());
    } else if (auto const body = wire.size() - Magic.size() - 4; body > MaxBody) {
        // Rounded up, so that a body one byte over the limit reads as 1025 KiB and not as the
        // permitted 1024.
        refused = fmt::format("Zelvane Desktop is already running and takes at most {} KiB of arguments from a "
                              "later launch; this one has {} KiB.", MaxBody / 1024, (body + 1023) / 1024);
    }
    auto const deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Tried again on every pass, so this launch becomes the primary if the holder ends
        // meanwhile. The size limits do not matter then, which is why `refused` is consulted only
        // after the lock turned out to be taken.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_as_primary(std::move(lock), socket_path);
            if (!listener) return std::unexpected(listener.error());
            return InstanceClaim{std::move(*listener)};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return std::unexpected(fmt::format("Could not lock {}: {}", lock_path.string(), os_error(errno)));
        }
        if (refused) return std::unexpected(*refused);
        if (hand_over(socket_path, wire, deadline)) return InstanceClaim{HandedOver{}};
        // Tested after the attempts, so even a patience of zero tries the lock once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected("Another instance of Zelvane Desktop is running but does not answer.");
        }
        // The holder is between taking the lock and listening, or is ending: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
}

}  // namespace zvn
