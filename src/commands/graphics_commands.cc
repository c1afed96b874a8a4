/*
 * Answers the page's commands on local graphics, leaving file, status and configuration work to
 * helpers and turning their results into JSON text or an error sentence. Opening and showing share
 * with_graphic, which lets the desktop see only a path resolved inside the graphics folder; the
 * two folder commands share create_and_open. The commands that change a setting save first, then
 * announce the change, then ask for a sync.
 */
#include "commands/graphics_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapters/sync_events.h"
#include "base/json_io.h"
#include "config/config_changes.h"
#include "config/config_store.h"
#include "config/folders.h"
#include "graphics/graphic_lookups.h"
#include "graphics/graphic_status_list.h"
#include "platform/file_ops.h"

namespace zvn {
namespace {

// The graphics folder is the user's own; the archive lies in the data folder, which nobody else
// may read.
constexpr mode_t GraphicsFolderMode = 0777;
constexpr mode_t ArchiveFolderMode = 0700;

// Success with nothing to report is the JSON text null, since an empty string is not valid JSON.
CommandAnswer null_answer() { return std::string{"null"}; }

// Resolves the page's path inside the graphics folder and hands the real file to `use`.
template <class Use>
CommandAnswer with_graphic(std::string const& path, Use use) {
    auto folder = graphics_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto file = graphic_path_for_command(*folder, path);
    if (!file) return std::unexpected(std::move(file.error()));
    // use gets the resolved path, not the page's text, and its answer passes through unchanged.
    return use(*file);
}

CommandAnswer create_and_open(std::filesystem::path const& folder, mode_t mode, std::string_view name,
                              PathOpener const& open) {
    // The doubled braces survive this first formatting as {}, so graphics folder gives "Could not
    // create the graphics folder: {}", and the shared function puts the error text there.
    return create_and_open_folder(folder, mode, fmt::format("Could not create the {}: {{}}", name),
                                  fmt::format("Could not open the {}: {{}}", name), open);
}

// One skipped graphic when the page names it (the id arrives checked), else every one.
std::expected<std::uint64_t, std::string> release_skipped(std::optional<std::string> const& id) {
    if (!id) return clear_skipped_graphics();
    // An id that does not parse is an error; it must not fall back to releasing every graphic.
    auto parsed = parse_uuid(*id);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return release_skipped_graphic(*parsed);
}

}  // namespace

CommandAnswer list_graphics_command() {
    auto folder = graphics_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Passed as a function, so graphic_status_list settles when config.json is read.
    auto rows = graphic_status_list(*folder, [] {
        // A config.json that cannot be read offers no skipped graphic back; the rest still lists.
        auto config = read_config();
        return config ? config->skippedGraphicIds : std::set<Uuid>{};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
    return graphic_list_json(*rows);
}

CommandAnswer graphic_preview_command(std::string const& path) {
    auto folder = graphics_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto preview = read_graphic_preview(*folder, path);
    if (!preview) return std::unexpected(std::move(preview.error()));
    // Two layers: the outer one carries a failure, the inner one is empty when there is no preview
    // to show, which is a normal answer.
    if (!*preview) return null_answer();
    return json::write_compact(nlohmann::ordered_json(std::move(**preview)));
}

CommandAnswer open_graphic_command(std::string const& path, PathOpener const& open) {
    // The return type is spelled out because the two returns differ in type and could not be
    // deduced.
    return with_graphic(path, [&](std::filesystem::path const& file) -> CommandAnswer {
        if (auto opened = open(file); !opened) {
            return std::unexpected(fmt::format("Could not open the graphic: {}", opened.error()));
        }
        return null_answer();
    });
}

CommandAnswer reveal_graphic_command(std::string const& path, PathOpener const& reveal) {
    return with_graphic(path, [&](std::filesystem::path const& file) -> CommandAnswer {
        if (auto shown = reveal(file); !shown) {
            return std::unexpected(fmt::format("Could not show the graphic: {}", shown.error()));
        }
        return null_answer();
    });
}

CommandAnswer open_graphics_folder_command(PathOpener const& open) {
    auto folder = graphics_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    return create_and_open(*folder, GraphicsFolderMode, "graphics folder", open);
}

CommandAnswer open_removed_graphics_command(PathOpener const& open) {
    auto archive = removed_graphics_dir();
    if (!archive) return std::unexpected(std::move(archive.error()));
    return create_and_open(*archive, ArchiveFolderMode, "Removed graphics folder", open);
}

CommandAnswer restore_skipped_graphics_command(std::optional<std::string> const& id, AppHandle& app,
                                               std::function<void()> const& request_manual_sync) {
    auto released = release_skipped(id);
    if (!released) return std::unexpected(std::move(released.error()));
    emit_state_changed(app);
    request_manual_sync();
    // A bare JSON number, such as 3 for three released ids.
    return json::write_compact(nlohmann::ordered_json(*released));
}

CommandAnswer set_graphics_sync_command(bool enabled, AppHandle& app, std::function<void()> const& request_manual_sync) {
    if (auto saved = save_graphics_sync(enabled); !saved) return std::unexpected(std::move(saved.error()));
    emit_state_changed(app);
    if (enabled) request_manual_sync();
    return json::write_compact(nlohmann::ordered_json(enabled));
}

}  // namespace zvn
