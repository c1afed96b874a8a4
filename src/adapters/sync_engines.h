#pragma once

// The engines a sync run drives besides the service calls of its own: the graphics library sync,
// the saved-project downloads and the installs of managed fonts. The application uses
// `default_sync_engines` (sync/default_engines.h); tests hand in their own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/graphics_outcome.h"
#include "adapters/projects_outcome.h"
#include "base/uuid.h"
#include "client/service_error.h"

namespace zvn {

class ApiClient;
struct FontInstallContext;

// Sends one "sync-progress" event: phase, done, total.
using ProgressReporter = std::function<void(std::string_view phase, std::uint64_t done, std::uint64_t total)>;

// Who started a run. A synced folder that holds none of the files synced before (a pulled
// drive's empty mount point) is taken as the synced one only when the user asked: an automatic
// run leaves it alone and says so.
enum class RunOrigin { Automatic, UserAsked };

// The graphics library sync: client, device id, the ids skipped on this computer, who started the
// run, progress.
using GraphicsEngine = std::function<std::expected<GraphicsOutcome, ServiceError>(
    ApiClient& client, Uuid const& device_id, std::set<Uuid> const& skipped, RunOrigin origin,
    ProgressReporter const& progress)>;

// The saved-project downloads: client, device id, server URL, projects folder, who started the
// run, progress.
using ProjectsEngine = std::function<std::expected<ProjectsOutcome, ServiceError>(
    ApiClient& client, Uuid const& device_id, std::string const& server_url, std::filesystem::path const& folder,
    RunOrigin origin, std::function<void(std::uint64_t done, std::uint64_t total)> const& progress)>;

// Blocks the sync worker for a while: a rate-limit wait of the font uploads, or the pause before
// reading a font catalog that changed while it was read.
using WorkerSleep = std::function<void(std::chrono::nanoseconds)>;

// Where and through what managed fonts are installed and removed: the user font folder, the
// system font folders, the font registry and the file layer (whose in-use check decides when a
// write has to wait). The context stays valid as long as the pointer is held.
using FontContextSource = std::function<std::expected<std::shared_ptr<FontInstallContext const>, std::string>()>;

struct SyncEngines {
    GraphicsEngine graphics;
    ProjectsEngine projects;
    WorkerSleep sleep;
    FontContextSource font_context;
};

}  // namespace zvn
