#pragma once

// The Graphics view's list: every SVG of the graphics folder with its sync status, and the
// graphics this computer tracks whose file is gone, sorted by folder and name. Built on demand
// from graphics-state.json and a fresh scan of the folder; it only reads, so during a sync it
// shows the state of the last completed run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"

namespace zvn {

enum class GraphicStatus {
    Synced,    // tracked at this path with this content
    Changed,   // tracked at this path, edited here since
    Held,      // held back at this path with this content
    Waiting,   // any other scanned file: the next sync takes it up
    TooLarge,  // over the size limit of one graphic, never read
    NotHere,   // tracked, but its file is not in the folder
};

struct GraphicListItem {
    std::string path;                       // relative to the graphics folder, "/" between segments
    std::string name;                       // from the path; the library's name for NotHere
    std::optional<std::string> folder;      // the path before its last "/"
    std::optional<std::uint64_t> sizeBytes;  // none when it cannot be read, and for NotHere
    GraphicStatus status = GraphicStatus::Waiting;
    std::optional<std::string> reason;  // for Held and TooLarge only
    std::optional<Uuid> id = std::nullopt;  // a skipped library graphic's id, which restores it

    friend bool operator==(GraphicListItem const&, GraphicListItem const&) = default;
};

// "synced", "changed", "held", "waiting", "too_large", "not_here".
[[nodiscard]] std::string_view graphic_status_name(GraphicStatus status);

// The ids this computer skips now (config.json's), asked only when the state names skipped graphics.
using SkippedIds = std::function<std::set<Uuid>()>;

// A missing graphics folder lists only the tracked graphics (as NotHere). The library graphics
// deleted here are listed as NotHere with their id while `skipped_ids` holds it: one restored a
// moment ago is no longer offered. Fails only with load_graphics_state's text.
[[nodiscard]] std::expected<std::vector<GraphicListItem>, std::string> graphic_status_list(
    std::filesystem::path const& graphics_folder, SkippedIds const& skipped_ids = {});

// The page's form: a compact array, every key of every row present, null for an absent value.
[[nodiscard]] std::string graphic_list_json(std::vector<GraphicListItem> const& items);

}  // namespace zvn
