/*
 * Fills the SyncEngines table with the graphics, projects and font functions and a sleep that
 * blocks the calling thread. Building the table runs no sync and loads no font context; that
 * happens when its functions are called.
 */
#include "sync/default_engines.h"

#include <thread>

#include "fonts/fonts_adapter.h"
#include "graphics/graphics_library.h"
#include "platform/font_registry.h"
#include "projects/saved_projects.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

std::expected<std::shared_ptr<FontInstallContext const>, std::string> system_font_install_context() {
    auto system = system_font_context();
    if (!system) return std::unexpected(std::move(system.error()));
    std::shared_ptr<SystemFontContext const> owner = std::move(*system);
    // The aliasing constructor points at the inner context but shares ownership of the whole
    // SystemFontContext, which therefore lives as long as the returned pointer.
    return std::shared_ptr<FontInstallContext const>(owner, &owner->context);
}

}  // namespace

SyncEngines default_sync_engines() {
    WorkerSleep const sleep = [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); };
    return SyncEngines{
        .graphics = graphics_library_engine({system_clock(), sleep, posix_file_ops()}),
        .projects = [](ApiClient& client, Uuid const& device_id, std::string const& server_url,
                       fs::path const& folder, RunOrigin origin,
                       std::function<void(std::uint64_t, std::uint64_t)> const& progress) {
            // The argument order differs from the lambda's: progress comes before origin here.
            return sync_saved_projects(client, device_id, server_url, folder, progress, {}, origin);
        },
        .sleep = sleep,
        .font_context = system_font_install_context,
    };
}

}  // namespace zvn
