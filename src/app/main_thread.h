#pragma once

// GTK may be touched only on the main thread. Other threads (the sync worker, the file watcher,
// the command pool, the instance listener) hand their GTK work over with these.

#include <functional>

namespace zvn {

// Called once on the main thread before anything is posted.
void mark_main_thread();
[[nodiscard]] bool on_main_thread();

// Runs `work` on the main thread later; returns at once.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and returns when it has run. On the main thread it runs at once;
// after the event loop has ended it does not run, and the call returns without waiting, so a
// worker that refreshes the tray while the program quits never hangs.
void run_on_main_and_wait(std::function<void()> work);

// Called when the event loop has ended: releases every waiter.
void mark_main_loop_ended();

}  // namespace zvn
