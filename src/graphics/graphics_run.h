#pragma once

// What one graphics run carries from step to step: the folder, the service client, the places
// already taken in the folder, the counters and errors it hands back, and how it ended.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <sys/stat.h>

#include "adapters/graphics_outcome.h"
#include "base/clock.h"
#include "client/entitlements.h"
#include "client/service_error.h"
#include "graphics/graphics_layout.h"
#include "graphics/graphics_state.h"
#include "platform/file_ops.h"
#include "platform/open_folder.h"

namespace zvn {

class ApiClient;

// The places that tracked graphics hold or are about to hold. Free names are picked ignoring
// letter case, so that the folder stays valid on a computer whose file system ignores it; whether
// a scanned file belongs to a tracked graphic is decided by its exact path, since here two names
// that differ only in case are two files. Several exact paths may share one lower-cased form.
class PathClaims {
public:
    void add(std::string const& path);
    void remove(std::string const& path);
    [[nodiscard]] bool holds(std::string const& path) const { return exact_.contains(path); }
    [[nodiscard]] bool holds_ignoring_case(std::string const& path) const;

private:
    std::unordered_multiset<std::string> exact_;
    std::unordered_multiset<std::string> lowered_;
};

// The lower-cased names in the folders of the graphics folder, each folder listed once per run
// when a free name is first looked for in it, and kept current with the run's own writes.
class FolderNames {
public:
    explicit FolderNames(OpenFolder const& root) : root_(root) {}
    [[nodiscard]] bool taken(std::string const& relative_path);
    void add(std::string const& relative_path);

private:
    std::unordered_set<std::string>& listed(std::string const& folder);

    OpenFolder const& root_;
    std::unordered_map<std::string, std::unordered_set<std::string>> names_;  // by relative folder
};

// The run stopped early without failing: the service is busy, or it failed transiently three
// times in a row. The notice becomes the outcome's summary.
struct RunStopped {
    std::string notice;
};
// Either early end. A ServiceError is one the cycle must see (a refused credential, a pause).
using RunEnd = std::variant<RunStopped, ServiceError>;

struct GraphicsRun {
    GraphicsRun(OpenFolder const& root_in, ApiClient& client_in, Clock const& clock_in, FileOps& files_in,
                GraphicsOutcome& outcome_in)
        : root(root_in), folder(root_in.path()), client(client_in), clock(clock_in), files(files_in),
          outcome(outcome_in) {}

    // The graphics folder as the run found it: files are placed below it, never through a link.
    OpenFolder const& root;
    std::filesystem::path folder;
    ApiClient& client;
    Clock const& clock;
    FileOps& files;
    GraphicsOutcome& outcome;
    LibraryFolderMap folderMap;
    PathClaims claimed;
    std::unordered_set<std::string> accounted;  // exact relative paths whose file a tracked graphic accounts for
    FolderNames names{root};
    std::uint32_t transientFailures = 0;
    std::vector<TrackedGraphic> kept;  // the new `items`, in the order graphics are settled
    // Every graphic was kept as it stood: nothing was asked, written or recorded, and nothing but
    // the run's inputs was looked at.
    bool quiet = true;
    // The state file was saved during the run, so it no longer holds what the run loaded.
    bool checkpointed = false;
    // The folder is not the one the state was made in, and the run takes it as the synced one: a
    // tracked file missing from it is brought back, never taken as deleted here, and the folder's
    // identity joins the state once no missing file is tracked any more.
    std::optional<FolderIdentity> takenIdentity;
    // What the user is told about files the run placed (a second copy beside an edited file, a
    // folder taken as the synced one): recorded in the recent problems with the next save of the
    // state, which makes them true.
    std::vector<FontError> notices;
    // Folders that batches of downloads were moved into since they were last flushed: flushed
    // before the state is saved, so that a saved state never names a graphic whose move a crash
    // could still take back.
    std::set<std::filesystem::path> unflushedFolders;
};

// Flushes the entries of every folder in `unflushedFolders` once; a failure is only logged.
void flush_graphic_folders(GraphicsRun& run);

// Flushes the folders of the run's placed downloads, saves the state, then records the run's
// notices with it.
[[nodiscard]] std::expected<void, std::string> save_run_state(GraphicsRun& run, GraphicsState const& state);

// The bytes of the file at `relative`, reached from the run's folder without following a link.
[[nodiscard]] std::expected<std::string, std::string> read_graphic(GraphicsRun const& run, std::string_view relative);

// What the entry at `relative` is (not following a link), or the system's error number.
[[nodiscard]] std::expected<struct stat, int> stat_graphic(GraphicsRun const& run, std::string_view relative);

// Counts one failure of one graphic: the outcome's summary "<path>: <message>", an error entry
// named after the path's file name, and `failed`.
void record_graphic_error(GraphicsRun& run, FontOperation operation, std::string_view path, std::string message);

// Decides what an error of one graphic's request does to the run: a refused credential or a
// paused sync fails it, a rate limit or the third transient failure in a row stops it, anything
// else is recorded and the run goes on (nothing returned).
[[nodiscard]] std::optional<RunEnd> graphics_busy_error(GraphicsRun& run, ServiceError error, FontOperation operation,
                                                        std::string_view path);

}  // namespace zvn
