#pragma once

#include <filesystem>
#include <vector>

namespace zvn {

// The font folders named in fontconfig's configuration (its <dir> entries, user folders
// included), as configured now; empty when the configuration cannot be loaded.
[[nodiscard]] std::vector<std::filesystem::path> fontconfig_font_dirs();

}  // namespace zvn
