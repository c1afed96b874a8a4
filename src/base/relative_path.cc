/*
 * Splits and joins "/"-separated text; the two lookups return views into the caller's text, which
 * must outlive them.
 */
#include "base/relative_path.h"

namespace zvn {

std::optional<std::string_view> relative_folder(std::string_view relative_path) {
    auto const slash = relative_path.rfind('/');
    // "/a" yields an empty folder, not none, as its slash is at 0.
    if (slash == std::string_view::npos) return std::nullopt;
    return relative_path.substr(0, slash);
}

std::string_view relative_file_name(std::string_view relative_path) {
    auto const slash = relative_path.rfind('/');
    return slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
}

std::filesystem::path join_relative_path(std::filesystem::path const& base, std::string_view relative_path) {
    auto joined = base;
    std::size_t start = 0;
    while (true) {
        auto const slash = relative_path.find('/', start);
        // Joining segment by segment keeps `base` under a leading slash: "/a" adds an empty
        // segment, then "a", where appending "/a" whole would replace it.
        joined /= relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (slash == std::string_view::npos) return joined;
        start = slash + 1;
    }
}

}  // namespace zvn
