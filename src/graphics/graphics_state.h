#pragma once

// graphics-state.json: which files of the graphics folder stand for which graphics of the online
// library, with the content both sides last agreed on, and which local files are held back from
// upload. The graphics sync saves it whole at the end of a run; the status list only reads it,
// and since every save replaces the file in one move, a reader sees the old or the new state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_io.h"
#include "base/uuid.h"
#include "platform/open_folder.h"

namespace zvn {

struct TrackedGraphic {
    Uuid id;
    std::string path;  // relative to the graphics folder, segments joined with "/"
    std::string sha256;
    std::string name;        // the library's name
    std::string collection;  // the library's collection

    friend bool operator==(TrackedGraphic const&, TrackedGraphic const&) = default;
};

struct HeldGraphic {
    std::string path;
    std::string sha256;  // of the content that was held; another content is a new file
    std::string reason;  // "duplicate" or the service's refusal, shown to the user unchanged

    friend bool operator==(HeldGraphic const&, HeldGraphic const&) = default;
};

// A library graphic deleted on this computer, which the sync skips from then on. Once its entry
// leaves `items` nothing else names it here, so the Graphics view lists it (and offers it back)
// from this, taken from the library's listing by every run.
struct SkippedGraphic {
    Uuid id;
    std::string path;  // where the library's name and collection place its file
    std::string name;
    std::string collection;

    friend bool operator==(SkippedGraphic const&, SkippedGraphic const&) = default;
};

struct GraphicsState {
    // The computer the lists were made for; lists of another (or no) pairing are never used.
    std::optional<Uuid> deviceId;
    // The graphics folder the lists were made in: in another folder that took its path (a drive
    // pulled with its mount point left behind, a folder replaced) the lists tell nothing.
    std::optional<FolderIdentity> folderIdentity;
    std::vector<TrackedGraphic> items;  // no two with one id
    std::vector<HeldGraphic> held;
    std::vector<SkippedGraphic> skipped;  // in the library's order

    friend bool operator==(GraphicsState const&, GraphicsState const&) = default;
};

// One entry of `items`, in the file's form.
[[nodiscard]] json::Read<TrackedGraphic> read_tracked_graphic(json::Node const& node);
[[nodiscard]] nlohmann::ordered_json to_json(TrackedGraphic const& item);

// Missing `deviceId` reads as none, missing lists as empty; one bad entry fails the whole state.
[[nodiscard]] json::Read<GraphicsState> read_graphics_state(json::Node const& node);
// Keys in the file's order; `deviceId` null when there is none, empty lists as []; `folderIdentity`
// only when known.
[[nodiscard]] nlohmann::ordered_json to_json(GraphicsState const& state);

// The data folder joined with "graphics-state.json", or the data folder's sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> graphics_state_path();
// A file that is not there (or whose metadata cannot be read) is the empty state, and nothing is
// written. An unreadable file is the system's error text alone; a damaged one
// "Could not parse <path>: <reader's message>". A damaged file is never repaired or replaced here.
// The state last read is kept in memory and given again, without reading the file, while the file
// is the same one (device, inode, size, modification and change times) and was last modified
// clearly before that read.
[[nodiscard]] std::expected<GraphicsState, std::string> load_graphics_state();
// The same, shared with the memory instead of copied: thousands of graphics make it large.
[[nodiscard]] std::expected<std::shared_ptr<GraphicsState const>, std::string> load_shared_graphics_state();
// How many times this process has read the state file: what keeping the state saves.
[[nodiscard]] std::uint64_t graphics_state_reads();
// Drops the state kept in memory, as a start of the program does.
void forget_loaded_graphics_state();
// The whole state, atomically; the writer's error text unchanged.
[[nodiscard]] std::expected<void, std::string> save_graphics_state(GraphicsState const& state);

}  // namespace zvn
