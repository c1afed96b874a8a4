// The user font folder of one sync run: one walk shared by the phases of the font pass.

#include <utility>

#include "config/config_store.h"
#include "config/folders.h"
#include "fonts/font_pass.h"
#include "fonts/font_scan.h"

namespace zvn {
namespace {

std::expected<std::vector<ScannedFont>, ServiceError> walk_user_fonts(FontRun& run, WalkReuse reuse) {
    auto folder = user_font_dir();
    if (!folder) return std::unexpected(local_error(std::move(folder.error())));
    auto walk = walk_font_folder(*folder, true, [&] { return run_managed_fonts(run); }, reuse);
    if (!walk) return std::unexpected(local_error(std::move(walk.error())));
    return std::move(*walk);
}

}  // namespace

std::expected<ManagedManifest, std::string> run_managed_fonts(FontRun& run) {
    if (!run.folder.manifest) run.folder.manifest = load_managed_fonts();
    return *run.folder.manifest;
}

std::expected<LocalFontRefs, ServiceError> scan_run_fonts(FontRun& run) {
    // The user asked for a fresh look: the walk is kept for the automatic runs after it.
    auto walk = walk_user_fonts(run, run.userRequested ? WalkReuse::Keep : WalkReuse::WhileUnchanged);
    if (!walk) return std::unexpected(std::move(walk.error()));
    run.folder.walk = std::move(*walk);
    run.folder.changed = false;
    return font_refs(run.folder.walk, false);
}

std::expected<std::vector<std::string_view>, ServiceError> installed_font_hashes(FontRun& run) {
    if (run.folder.changed) {
        // The run changed the folder itself: no kept walk can stand for it.
        auto walk = walk_user_fonts(run, WalkReuse::Keep);
        if (!walk) return std::unexpected(std::move(walk.error()));
        run.folder.walk = std::move(*walk);
        run.folder.changed = false;
    }
    return font_hashes(run.folder.walk);
}

}  // namespace zvn
