#pragma once

// Runs a test driver in a process of its own that kills itself with SIGKILL at a chosen point, as
// a crash, a power cut or `kill -9` would.

#include <csignal>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvn::test {

// Starts `args` (the program first) with this process's environment and waits for it; true when
// it died of SIGKILL.
inline bool ran_until_killed(std::vector<char const*> args) {
    args.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, args[0], nullptr, nullptr, const_cast<char**>(args.data()), ::environ) != 0) return false;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace zvn::test
