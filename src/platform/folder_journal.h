#pragma once

// Whether anything changed under a watched folder since a given moment, as the file watcher saw
// it, so that the walk of a large folder can be kept while nothing changed, exactly as correct
// as walking it again.
//
// Usage, on any thread but the file-watcher thread:
//
//     auto const mark = settled_generation(root);  // BEFORE walking
//     ... walk root, keep the result with its mark ...
//     // later:
//     if (kept.mark && settled_generation(root) == kept.mark) ... the kept walk still holds ...
//
// nullopt never matches: walk again. A root has a generation only while the file watcher runs
// and fully watches it (every folder below has its watch, on a file system whose changes raise
// events here). Every event under the root gives it a new generation, whatever the name (hidden
// and temporary names, the program's own writes, a file written and still held open), and so do
// lost events (a queue overflow, a folder unmounted below it, a change of the mount table at or
// below it), its removal, a restart of the watcher and the timer's sync (renew_generations).
// Before answering, settled_generation waits until the watcher has read every event queued before the call, so a
// change made just before it is never missed. The watcher does not see what lies outside the
// root (the targets of links, other names of a file elsewhere) nor writes through a shared
// mapping: callers state every kept file again before they use a kept walk.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_watcher.h"

namespace zvn {

// The root's generation once the watcher has read every event queued before the call; nullopt
// when the root is not fully watched, no watcher runs, or the watcher did not answer within
// `wait`. Callers are served one at a time.
[[nodiscard]] std::optional<std::uint64_t> settled_generation(std::filesystem::path const& root);
[[nodiscard]] std::optional<std::uint64_t> settled_generation(std::filesystem::path const& root,
                                                              std::chrono::milliseconds wait);

// Gives every root a new generation: no walk kept before the call serves after it. The timer's
// sync asks for this, a second net under the watcher.
void renew_generations();

// The private folder of the barrier files: in the per-user runtime folder, never a user's folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_barrier_folder();

// The file-watcher thread's side: what it reads feeds the journal. One feed at a time; the
// journal answers while the feed lives.
class JournalFeed {
public:
    // Creates `barrier_folder` and watches it on `watcher`, which the calling thread reads.
    [[nodiscard]] static std::expected<std::unique_ptr<JournalFeed>, std::string> attach(
        FileWatcher& watcher, std::filesystem::path const& barrier_folder);
    ~JournalFeed();
    JournalFeed(JournalFeed const&) = delete;
    JournalFeed& operator=(JournalFeed const&) = delete;

    // Every message the thread reads, before it acts on it. True when it only names the journal's
    // own barrier files: nothing for anyone else.
    bool record(WatchMessage const& message);
    // The roots the thread watches, after they were (re)watched and after every message: whether
    // each is fully watched now. A root that becomes fully watched gets a new generation.
    void update_roots(std::span<std::filesystem::path const> roots);

private:
    JournalFeed(FileWatcher& watcher, std::filesystem::path barrier_folder);
    void rewatch_barrier_folder();

    FileWatcher& watcher_;
    std::filesystem::path barrier_folder_;
};

}  // namespace zvn
