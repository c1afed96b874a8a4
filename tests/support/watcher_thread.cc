/*
 * Runs the file-watcher loop over a real inotify watcher on its own thread and lets a test wait
 * for its start and end it. A promise carries one answer back: false when the watcher or the
 * journal feed cannot start, true when the loop first calls next(). The destructor sets a stop
 * flag, which the wrapper around the watcher turns into WatchClosed, and then joins.
 */
#include "support/watcher_thread.h"

#include <atomic>
#include <chrono>

#include "platform/file_watcher.h"
#include "platform/folder_journal.h"
#include "sync/file_watcher_thread.h"

namespace zvn::test {
namespace {

using namespace std::chrono_literals;

// The inotify watcher, closed when the test is done: it waits in short slices so that the
// thread notices the end soon, and tells when the thread first waits (all roots watched).
class StoppableWatcher final : public FileWatcher {
public:
    StoppableWatcher(FileWatcher& inner, std::atomic<bool> const& stop, std::promise<bool>& started)
        : inner_(inner), stop_(stop), started_(started) {}

    std::expected<void, std::string> watch_recursive(std::filesystem::path const& root) override {
        return inner_.watch_recursive(root);
    }
    bool is_watching(std::filesystem::path const& root) const override { return inner_.is_watching(root); }
    bool fully_watched(std::filesystem::path const& root) const override { return inner_.fully_watched(root); }
    void wake() override {
        // Set before the inner wake, so that next() already sees the flag when its slice ends
        // early.
        woken_ = true;
        inner_.wake();
    }
    WatchMessage next(std::chrono::milliseconds timeout) override {
        // A promise can be set only once; a second set_value would throw.
        if (!started_sent_) {
            started_sent_ = true;
            started_.set_value(true);
        }
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (!stop_) {
            auto message = inner_.next(20ms);
            if (!std::holds_alternative<WatchTimeout>(message)) return message;
            // An empty slice is passed on only after a wake or at the deadline: a timeout of 100
            // ms takes about five slices.
            if (woken_.exchange(false) || std::chrono::steady_clock::now() >= deadline) return message;
        }
        return WatchClosed{};
    }

private:
    FileWatcher& inner_;
    std::atomic<bool> const& stop_;
    std::promise<bool>& started_;
    bool started_sent_ = false;
    std::atomic<bool> woken_{false};
};

}  // namespace

struct WatcherThread::Impl {
    std::atomic<bool> stop{false};
    std::promise<bool> started;
    std::shared_future<bool> started_future = started.get_future().share();
    std::thread thread;
};

WatcherThread::WatcherThread(SyncServices services, std::filesystem::path barrier_folder)
    : impl_(std::make_unique<Impl>()) {
    // The raw pointer stays valid because the destructor joins the thread before `impl_` is freed.
    impl_->thread = std::thread([impl = impl_.get(), services = std::move(services),
                                 barrier_folder = std::move(barrier_folder)]() mutable {
        auto watcher = make_inotify_file_watcher();
        if (!watcher) {
            impl->started.set_value(false);
            return;
        }
        auto feed = JournalFeed::attach(**watcher, barrier_folder);
        if (!feed) {
            impl->started.set_value(false);
            return;
        }
        StoppableWatcher stoppable(**watcher, impl->stop, impl->started);
        WatcherContext context(std::move(services));
        file_watcher_thread(context, stoppable, feed->get());
    });
}

WatcherThread::~WatcherThread() {
    impl_->stop = true;
    impl_->thread.join();
}

bool WatcherThread::ready() { return impl_->started_future.get(); }

}  // namespace zvn::test
