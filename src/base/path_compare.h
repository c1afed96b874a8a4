#pragma once

// Paths compared as paths: component by component, text exactly (letter case included), "/" the
// only separator and empty components dropped, so "a//b/" and "a/b" are one path. The own-writes
// registry and the file watcher compare this way.

#include <filesystem>
#include <string>

namespace zvn {

// The path's components joined by single "/" (a leading "/" kept): equal texts, equal paths.
[[nodiscard]] std::string comparable_path(std::filesystem::path const& path);

// True when `path` is `root` or lies below it. A sibling whose name merely begins with the
// root's last name ("/g/Art2" against "/g/Art") is not within it.
[[nodiscard]] bool path_is_within(std::filesystem::path const& path, std::filesystem::path const& root);

}  // namespace zvn
