#pragma once

// The file-watcher thread as the program runs it: the real inotify watcher over the roots of the
// available adapters, feeding the folder journal, with its barrier folder in a given place. It
// runs on a thread of its own from construction, with every root watched once `ready` returns,
// and ends with this object.

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "sync/sync_services.h"

namespace zvn::test {

class WatcherThread {
public:
    WatcherThread(SyncServices services, std::filesystem::path barrier_folder);
    ~WatcherThread();
    WatcherThread(WatcherThread const&) = delete;
    WatcherThread& operator=(WatcherThread const&) = delete;

    // Whether the watcher and the journal started; waits until the roots are watched.
    [[nodiscard]] bool ready();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zvn::test
