#pragma once

// Runs a test driver in a process of its own that is killed with SIGKILL at a chosen point, as a
// crash, a power cut or `kill -9` would: by itself, or by the test when the driver's request
// reaches the test service.

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvn::test {

// Starts `args` (the program first) with this process's environment and waits for it; true when
// it died of SIGKILL. `started` holds the child's id from its start on, for kill_started.
inline bool ran_until_killed(std::vector<char const*> args, std::atomic<pid_t>& started) {
    args.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, args[0], nullptr, nullptr, const_cast<char**>(args.data()), ::environ) != 0) return false;
    started = child;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

inline bool ran_until_killed(std::vector<char const*> args) {
    std::atomic<pid_t> started{0};
    return ran_until_killed(std::move(args), started);
}

// Kills the child that ran_until_killed started, from another thread (the test service's, while
// it answers the child).
inline void kill_started(std::atomic<pid_t> const& started) {
    pid_t child = 0;
    while ((child = started.load()) == 0) std::this_thread::yield();
    ::kill(child, SIGKILL);
}

}  // namespace zvn::test
