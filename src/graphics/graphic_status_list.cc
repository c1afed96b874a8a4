#include "graphics/graphic_status_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>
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

// The state's entries by path, built once per list: a folder of thousands of graphics made a
// search of the whole state per file. The first entry of a path (and content key) wins, as a
// search from the front would find it.
struct StateIndex {
    std::unordered_map<std::string_view, TrackedGraphic const*> tracked;
    std::map<std::pair<std::string_view, std::string_view>, HeldGraphic const*> held;
    std::set<Uuid> trackedIds;
};

StateIndex index_state(GraphicsState const& state) {
    StateIndex index;
    index.tracked.reserve(state.items.size());
    for (auto const& item : state.items) {
        index.tracked.try_emplace(item.path, &item);
        index.trackedIds.insert(item.id);
    }
    for (auto const& entry : state.held) index.held.try_emplace({entry.path, entry.sha256}, &entry);
    return index;
}

// Tracked at exactly this path (letter case counts) decides before held, which needs the content
// too. The size is the walk's, the bytes the content key was taken of.
GraphicListItem scanned_row(ScannedGraphic const& file, StateIndex const& index) {
    GraphicListItem row{file.relativePath, graphic_name_from_path(file.relativePath), folder_of(file.relativePath),
                        file.sizeBytes, GraphicStatus::Waiting, std::nullopt};
    if (auto const tracked = index.tracked.find(file.relativePath); tracked != index.tracked.end()) {
        row.status = tracked->second->sha256 == file.sha256 ? GraphicStatus::Synced : GraphicStatus::Changed;
    } else if (auto const held = index.held.find({file.relativePath, file.sha256}); held != index.held.end()) {
        row.status = GraphicStatus::Held;
        row.reason = held->second->reason;
    }
    return row;
}

// Stable by folder then name, each key lower-cased once per row rather than once per comparison.
void sort_rows(std::vector<GraphicListItem>& rows) {
    std::vector<std::pair<GraphicSortKey, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(graphic_sort_key(rows[i].folder, rows[i].name), i);
    std::ranges::stable_sort(keys, {}, &std::pair<GraphicSortKey, std::size_t>::first);
    std::vector<GraphicListItem> sorted;
    sorted.reserve(rows.size());
    for (auto const& [key, i] : keys) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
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

    auto const index = index_state(*state);
    std::vector<GraphicListItem> rows;
    rows.reserve(scan.files.size() + scan.tooLarge.size() + state->items.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(scan.files.size() + scan.tooLarge.size());
    for (auto const& file : scan.files) {
        seen.insert(file.relativePath);
        rows.push_back(scanned_row(file, index));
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
        if (index.trackedIds.contains(item.id) || !skipped.contains(item.id)) continue;
        rows.push_back(GraphicListItem{item.path, item.name, folder_of(item.path), std::nullopt,
                                       GraphicStatus::NotHere, std::nullopt, item.id});
    }
    sort_rows(rows);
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
