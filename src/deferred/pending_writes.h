#pragma once

// Waiting writes: replacements and deletions of user files that another program held open, kept
// in "pending-writes.json" in the data folder until a retry carries them out (deferred/replace.h).
//
// The file holds one JSON array of PendingWrite objects in the order they were added. Only the
// retry pass and the recording of new waiting writes save it, both while holding sync_running;
// anyone may load it. A file that cannot be read or parsed is never replaced: every load reports
// its error, and the first load that meets a given error also logs it at Warn, so the waiting
// writes in it are neither lost nor forgotten without a trace.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/uuid.h"

namespace zvn {

// Move `staged` (complete new content, in the same folder) over `destination`.
struct ReplaceOperation {
    std::filesystem::path staged;
    std::filesystem::path destination;
};

// Delete `path`.
struct RemoveOperation {
    std::filesystem::path path;
};

// Written as a JSON object tagged by "type": "replace" or "remove".
using PendingOperation = std::variant<ReplaceOperation, RemoveOperation>;

struct PendingWrite {
    std::string adapter;  // kind name of the adapter that completes the item
    PendingOperation operation;
    std::optional<Uuid> itemId;
    std::string sha256;
    std::string fileName;
    std::uint64_t sizeBytes = 0;
    std::uint32_t attempts = 0;  // failed retries so far; stops at its maximum
    UtcTime deferredAt;          // when the write first had to wait
    UtcTime nextAttemptAt;
    std::string message;  // the latest reason it waits
};

// The file the write changes: `destination` of a replacement, `path` of a removal.
[[nodiscard]] std::filesystem::path const& pending_write_target(PendingWrite const& write);

// The path as text; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string path_display_text(std::filesystem::path const& path);

// How the page's snapshot and the diagnostics report show one waiting write.
struct PendingWriteInfo {
    std::string adapter;
    std::string operation;  // "replace" or "remove"
    std::string fileName;
    std::string path;  // the target as display text; never the staged file
    UtcTime waitingSince;
    std::uint32_t attempts = 0;
    UtcTime nextAttemptAt;
    std::string message;
};

[[nodiscard]] PendingWriteInfo to_pending_write_info(PendingWrite const& write);
[[nodiscard]] nlohmann::ordered_json to_json(PendingWriteInfo const& info);

// The file in the current data folder.
[[nodiscard]] std::expected<std::vector<PendingWrite>, std::string> load_pending_writes();
[[nodiscard]] std::expected<void, std::string> save_pending_writes(std::vector<PendingWrite> const& writes);

// The file's text and its reader. Writing fails with "path contains invalid UTF-8 characters"
// for a path that is not UTF-8 text.
[[nodiscard]] std::expected<std::string, std::string> pending_writes_text(std::vector<PendingWrite> const& writes);
[[nodiscard]] json::Read<std::vector<PendingWrite>> parse_pending_writes(std::string_view text);

// The waiting-paths registry: the targets of the writes last loaded from or saved to the current
// data folder's file. The file watcher asks it to send a change of such a target to an immediate
// retry; it reads no file.
[[nodiscard]] bool is_pending_write_path(std::filesystem::path const& path);

// What a retry needs of the kind that recorded a waiting write. Every adapter is one; the retry
// knows them only through this, as it runs below the adapters.
class PendingWriteOwner {
public:
    virtual ~PendingWriteOwner() = default;

    // Whether the owner knows `path` to be held open by something. Linux never refuses a rename
    // because a file is open, so every adapter answers false.
    [[nodiscard]] virtual bool is_path_in_use(std::filesystem::path const& path) const = 0;
    // Finishes an item after its waiting write (`write`) took effect; an error makes the write
    // count as failed, so it is tried again later.
    [[nodiscard]] virtual std::expected<void, std::string> complete_deferred(PendingWrite const& write) const = 0;
};

// The earliest `nextAttemptAt` of the current file's writes; none without waiting writes or when
// the file cannot be read.
[[nodiscard]] std::optional<UtcTime> next_pending_write_at();

}  // namespace zvn
