// A desktop panel's tray for the tests that run the real program: a StatusNotifierWatcher with a
// host registered, on the session bus, until it is ended (SIGTERM or SIGINT). Prints "ready" once
// it owns its name, so a script knows the desktop now has a tray.

#include <signal.h>

#include <cstdio>

#include "support/fake_tray_watcher.h"

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the watcher's thread starts, which inherits it
    zvn::test::FakeTrayWatcher watcher("", true);
    std::puts("ready");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
