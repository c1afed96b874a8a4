#include "graphics/graphics_layout.h"

#include "base/utf8.h"
#include "base/safe_names.h"

namespace zvn {
namespace {

constexpr std::string_view SvgExtension = ".svg";

bool ends_with_svg(std::string_view name) {
    if (name.size() < SvgExtension.size()) return false;
    auto const tail = name.substr(name.size() - SvgExtension.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        auto c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != SvgExtension[i]) return false;
    }
    return true;
}

}  // namespace

std::string library_graphic_relative_path(RemoteGraphic const& graphic) {
    auto name = sanitize_path_segment(graphic.name, "Untitled");
    // A name beginning with "~$" marks an office program's lock file, which the scan and the file
    // watcher pass over: placed so, the graphic would never be seen here again.
    if (name.starts_with("~$")) name[0] = '_';
    auto file_name = std::string(cut_utf8(name, MostNameBytes - SvgExtension.size()));
    file_name += SvgExtension;
    if (graphic.collection == RootCollection) return file_name;
    return collection_folder_path(graphic.collection) + "/" + file_name;
}

std::string collection_folder_path(std::string_view collection) {
    std::string folder;
    std::size_t start = 0;
    while (true) {
        auto const slash = collection.find('/', start);
        auto const piece = collection.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (start > 0) folder += '/';
        folder += sanitize_path_segment(piece, "Folder");
        if (slash == std::string_view::npos) return folder;
        start = slash + 1;
    }
}

LibraryFolderMap library_folder_map(std::vector<RemoteGraphic> const& library) {
    LibraryFolderMap map;
    // Thousands of graphics share a few collections: each collection's folder is made once.
    std::unordered_map<std::string_view, std::string> folders;
    for (auto const& graphic : library) {
        if (graphic.collection == RootCollection) continue;
        auto [folder, made] = folders.try_emplace(graphic.collection);
        if (made) folder->second = lower_case(collection_folder_path(graphic.collection));
        map.insert_or_assign(folder->second, graphic.collection);
    }
    return map;
}

std::string collection_for_folder(std::optional<std::string_view> folder, LibraryFolderMap const& map) {
    if (!folder) return std::string(RootCollection);
    auto const found = map.find(lower_case(*folder));
    if (found != map.end()) return found->second;
    return std::string(*folder);
}

std::string graphic_name_from_path(std::string_view relative_path) {
    auto const name = relative_file_name(relative_path);
    if (ends_with_svg(name)) return std::string(name.substr(0, name.size() - SvgExtension.size()));
    return std::string(name);
}

GraphicSortKey graphic_sort_key(std::optional<std::string> const& folder, std::string const& name) {
    // UTF-8 bytes compare in code point order, and a prefix sorts first.
    return {folder ? lower_case(*folder) : std::string(), lower_case(name)};
}

}  // namespace zvn
