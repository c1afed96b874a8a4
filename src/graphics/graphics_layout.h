#pragma once

// How the graphics folder mirrors the online Graphics Library: every collection is a folder
// (nested at "/"), every graphic one SVG file named after it, and the collection "My Uploads" is
// the folder's root. Pure text functions; none touches a file.
//
// A relative path names a file below the graphics folder by its folder names and file name
// joined with "/" ("Holiday/Snowflake.svg"), whatever the platform's separator.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/relative_path.h"
#include "client/graphics_records.h"

namespace zvn {

// The collection whose graphics lie at the root of the graphics folder.
inline constexpr std::string_view RootCollection = "My Uploads";

// Lower-cased folder path -> the collection text the library uses for it.
using LibraryFolderMap = std::unordered_map<std::string, std::string>;

// Where a library graphic belongs: its collection's folder and its sanitised name with ".svg",
// the file name kept within 255 bytes.
[[nodiscard]] std::string library_graphic_relative_path(RemoteGraphic const& graphic);

// The collection's folder: each "/"-separated piece sanitised ("Folder" for an empty one).
[[nodiscard]] std::string collection_folder_path(std::string_view collection);

// Built once per run; "My Uploads" is never entered, and of collections that map to one folder
// the last in list order wins.
[[nodiscard]] LibraryFolderMap library_folder_map(std::vector<RemoteGraphic> const& library);

// The collection a local file belongs to: "My Uploads" at the root, else the library's collection
// for the folder (found ignoring case), else the folder text itself.
[[nodiscard]] std::string collection_for_folder(std::optional<std::string_view> folder, LibraryFolderMap const& map);

// The graphic name a file stands for: its file name without a final ".svg" (ASCII case ignored).
[[nodiscard]] std::string graphic_name_from_path(std::string_view relative_path);

// The order of every list of graphics shown to the page: folder (none first), then name, each
// lower-cased and compared by code point; sort stably so equal keys keep their order.
using GraphicSortKey = std::pair<std::string, std::string>;
[[nodiscard]] GraphicSortKey graphic_sort_key(std::optional<std::string> const& folder, std::string const& name);

// For any list entry with `folder` (optional text) and `name`.
template <class Item>
[[nodiscard]] bool graphic_list_order(Item const& first, Item const& second) {
    return graphic_sort_key(first.folder, first.name) < graphic_sort_key(second.folder, second.name);
}

}  // namespace zvn
