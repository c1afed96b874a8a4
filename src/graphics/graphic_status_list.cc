#include "graphics/graphic_status_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "graphics/graphics_layout.h"
#include "graphics/graphics_scan.h"
#include "graphics/graphics_state.h"
#include "platform/file_ops.h"
#include "platform/os_error.h"
#include "platform/own_changes.h"
#include "platform/read_file.h"
#include "platform/walked_files.h"

namespace zvn {
namespace {

constexpr std::string_view TooLargeReason = "Over the {} MB limit for one graphic.";

std::optional<std::string> folder_of(std::string_view path) {
    auto const folder = relative_folder(path);
    return folder ? std::optional<std::string>{*folder} : std::nullopt;
}

// A row for a file in the folder: name and folder from its path, its size asked now.
GraphicListItem file_row(std::filesystem::path const& graphics_folder, std::string const& path, GraphicStatus status) {
    std::error_code error;
    auto const size = std::filesystem::file_size(join_relative_path(graphics_folder, path), error);
    return GraphicListItem{path, graphic_name_from_path(path), folder_of(path),
                           error ? std::nullopt : std::optional<std::uint64_t>{size}, status, std::nullopt};
}

// Tracked at exactly this path (letter case counts) decides before held, which needs the content too.
GraphicListItem scanned_row(std::filesystem::path const& graphics_folder, ScannedGraphic const& file,
                            GraphicsState const& state) {
    auto const tracked = std::ranges::find(state.items, file.relativePath, &TrackedGraphic::path);
    if (tracked != state.items.end()) {
        return file_row(graphics_folder, file.relativePath,
                        tracked->sha256 == file.sha256 ? GraphicStatus::Synced : GraphicStatus::Changed);
    }
    auto const held = std::ranges::find_if(state.held, [&](HeldGraphic const& entry) {
        return entry.path == file.relativePath && entry.sha256 == file.sha256;
    });
    if (held == state.held.end()) return file_row(graphics_folder, file.relativePath, GraphicStatus::Waiting);
    auto row = file_row(graphics_folder, file.relativePath, GraphicStatus::Held);
    row.reason = held->reason;
    return row;
}

// Why a tracked file that the scan did not read is not synced, while it is still at its path:
// the sync keeps such a graphic as it stands, so the list must not call it deleted. None when
// nothing is there.
std::optional<std::string> unsynced_reason(std::filesystem::path const& graphics_folder, GraphicsScan const& scan,
                                           std::string const& path) {
    auto const full = join_relative_path(graphics_folder, path);
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0) {
        int const error = errno;
        if (is_not_found_error(error)) return std::nullopt;
        return "Not synced: " + os_error_text(error);
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size == 0) return "Not synced while the file is empty.";
    if (is_ignored_file_name(full))
        return "Not synced: the sync leaves out files with this kind of name.";
    if (std::ranges::any_of(scan.tooDeep, [&](std::string const& folder) { return path.starts_with(folder + "/"); }))
        return fmt::format("Not synced: it is more than {} folders deep.", MostFolderDepth);
    auto const read = read_whole_file(full, MostGraphicBytes);
    if (!read) return "Not synced: " + read.error();
    return "Not synced yet: the file changed while it was read.";
}

// A tracked graphic without a scanned file: still at its path but not read, or not here.
GraphicListItem unscanned_row(std::filesystem::path const& graphics_folder, GraphicsScan const& scan,
                              TrackedGraphic const& item) {
    if (auto reason = unsynced_reason(graphics_folder, scan, item.path)) {
        auto row = file_row(graphics_folder, item.path, GraphicStatus::Held);
        row.reason = std::move(reason);
        return row;
    }
    return GraphicListItem{item.path, item.name, folder_of(item.path), std::nullopt, GraphicStatus::NotHere,
                           std::nullopt};
}

// A folder that cannot be queried (missing, or not ours to read) lists nothing, not an error.
GraphicsScan scan_if_present(std::filesystem::path const& graphics_folder) {
    std::error_code error;
    auto const status = std::filesystem::status(graphics_folder, error);
    if (error || !std::filesystem::exists(status)) return {};
    return scan_graphics_folder(graphics_folder);
}

}  // namespace

std::string_view graphic_status_name(GraphicStatus status) {
    switch (status) {
    case GraphicStatus::Synced: return "synced";
    case GraphicStatus::Changed: return "changed";
    case GraphicStatus::Held: return "held";
    case GraphicStatus::Waiting: return "waiting";
    case GraphicStatus::TooLarge: return "too_large";
    case GraphicStatus::NotHere: return "not_here";
    }
    return "waiting";
}

std::expected<std::vector<GraphicListItem>, std::string> graphic_status_list(
    std::filesystem::path const& graphics_folder, SkippedIds const& skipped_ids) {
    auto state = load_graphics_state();
    if (!state) return std::unexpected(std::move(state.error()));
    auto const scan = scan_if_present(graphics_folder);

    std::vector<GraphicListItem> rows;
    std::unordered_set<std::string_view> seen;
    for (auto const& file : scan.files) {
        seen.insert(file.relativePath);
        rows.push_back(scanned_row(graphics_folder, file, *state));
    }
    for (auto const& path : scan.tooLarge) {
        seen.insert(path);
        auto row = file_row(graphics_folder, path, GraphicStatus::TooLarge);
        row.reason = fmt::format(fmt::runtime(TooLargeReason), MostGraphicBytes / 1'000'000);
        rows.push_back(std::move(row));
    }
    for (auto const& item : state->items) {
        if (seen.contains(item.path)) continue;
        rows.push_back(unscanned_row(graphics_folder, scan, item));
    }
    auto const skipped = state->skipped.empty() || !skipped_ids ? std::set<Uuid>{} : skipped_ids();
    for (auto const& item : state->skipped) {
        bool const tracked = std::ranges::find(state->items, item.id, &TrackedGraphic::id) != state->items.end();
        if (tracked || !skipped.contains(item.id)) continue;
        rows.push_back(GraphicListItem{item.path, item.name, folder_of(item.path), std::nullopt,
                                       GraphicStatus::NotHere, std::nullopt, item.id});
    }
    std::ranges::stable_sort(rows, [](GraphicListItem const& a, GraphicListItem const& b) {
        return graphic_list_order(a, b);
    });
    return rows;
}

std::string graphic_list_json(std::vector<GraphicListItem> const& items) {
    auto optional_text = [](std::optional<std::string> const& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& item : items) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        row["path"] = item.path;
        row["name"] = item.name;
        row["folder"] = optional_text(item.folder);
        row["sizeBytes"] = item.sizeBytes ? nlohmann::ordered_json(*item.sizeBytes) : nlohmann::ordered_json(nullptr);
        row["status"] = graphic_status_name(item.status);
        row["reason"] = optional_text(item.reason);
        row["id"] = item.id ? nlohmann::ordered_json(to_string(*item.id)) : nlohmann::ordered_json(nullptr);
        list.push_back(std::move(row));
    }
    return json::write_compact(list);
}

}  // namespace zvn
