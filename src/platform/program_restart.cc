#include "platform/program_restart.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace zvn {
namespace {

constexpr std::string_view Hidden = "--hidden";

// Descriptors opened by libraries without O_CLOEXEC (a display connection, a D-Bus socket, a
// log file) would otherwise stay open in the new program.
void mark_descriptors_close_on_exec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: walk the process's descriptor list.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    int const own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        std::string_view const name = entry->d_name;
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(dir);
}

// Caught, not defaulted: the exec resets a caught signal to its default, as the new program must
// start, while until then a write to a closed pipe on another thread still fails with EPIPE
// instead of ending this process.
void ignore_until_exec(int) {}

}  // namespace

std::vector<std::string> restart_arguments(std::vector<std::string> const& args, bool window_visible) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i == 0 || args[i] != Hidden) out.push_back(args[i]);
    }
    if (!window_visible) out.emplace_back(Hidden);
    return out;
}

std::string exec_program(std::filesystem::path const& program, std::vector<std::string> const& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto const& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    mark_descriptors_close_on_exec();
    // The exec keeps the calling thread's signal mask and ignored signals; the new program
    // starts as from a desktop launcher, with neither. When it fails, this program goes on as it
    // was: a write to a closed pipe must not end it silently.
    sigset_t none;
    sigset_t mask;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &mask);
    struct sigaction until_exec{};
    struct sigaction pipe_before{};
    until_exec.sa_handler = ignore_until_exec;
    sigemptyset(&until_exec.sa_mask);
    ::sigaction(SIGPIPE, &until_exec, &pipe_before);
    ::execv(program.c_str(), argv.data());
    int const error = errno;
    ::sigaction(SIGPIPE, &pipe_before, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    return fmt::format("Could not start {}: {}", program.string(), os_error_text(error));
}

}  // namespace zvn
