#pragma once

// What the folder commands share: handing a local file or folder to the desktop, and creating a
// folder that is missing before it is opened.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "shell/page_bridge.h"

namespace zvn {

// Hands a local file or folder to the desktop (its default application, or the file manager).
using PathOpener = std::function<std::expected<void, std::string>(std::filesystem::path const&)>;

// Creates the folder with its missing parents (new ones with `mode`), then opens it; null once
// the desktop accepted it. The failures are `create_failure` and `open_failure` with the OS or
// opener's text in place of their "{}".
[[nodiscard]] CommandAnswer create_and_open_folder(std::filesystem::path const& folder, mode_t mode,
                                                   std::string_view create_failure, std::string_view open_failure,
                                                   PathOpener const& open);

}  // namespace zvn
