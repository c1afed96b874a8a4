/*
 * Hands callables to GLib's default main context as one-shot sources. A waiting caller shares a
 * heap record with its callback; one mutex guards the record's done flag and loop_ended, and one
 * condition variable announces both.
 */
#include "main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zvn {
namespace {

// Written without a lock, so it must be set before other threads read it.
std::thread::id main_id;
std::mutex mutex;
std::condition_variable changed;
bool loop_ended = false;

struct Waited {
    std::function<void()> work;
    bool done = false;
};

gboolean run_posted(gpointer data) {
    std::unique_ptr<std::function<void()>> work{static_cast<std::function<void()>*>(data)};
    (*work)();
    return G_SOURCE_REMOVE;
}

gboolean run_waited(gpointer data) {
    auto* waited = static_cast<Waited*>(data);
    waited->work();
    // Locked only after the work, which may itself take this mutex. Once done is visible the
    // waiter may delete the record, so nothing touches it afterwards.
    std::lock_guard lock(mutex);
    waited->done = true;
    changed.notify_all();
    return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() { main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_id; }

void post_to_main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), nullptr);
}

void run_on_main_and_wait(std::function<void()> work) {
    // Queueing and waiting here would block the very loop that must run the callback.
    if (on_main_thread()) {
        work();
        return;
    }
    // Shared with the main loop: if the loop ends before it runs, the waiter leaves and the
    // record stays alive (leaked) for a callback that never comes.
    auto* waited = new Waited{std::move(work)};
    {
        std::lock_guard lock(mutex);
        if (loop_ended) {
            delete waited;
            return;
        }
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_waited, waited, nullptr);
    std::unique_lock lock(mutex);
    // The predicate also covers a callback that finished before this wait began.
    changed.wait(lock, [&] { return waited->done || loop_ended; });
    if (waited->done) delete waited;
}

void mark_main_loop_ended() {
    std::lock_guard lock(mutex);
    loop_ended = true;
    changed.notify_all();
}

}  // namespace zvn
