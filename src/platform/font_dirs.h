#pragma once

// fontconfig's configuration, as this process needs it: the font folders it names, and the
// rebuild of one folder's font cache. Parsing the configuration costs milliseconds (dozens of
// files), so it is parsed once per process and again only when one of its files changed, and only
// by whoever needs it: an install or removal of a managed font, not a sync that changes nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zvn {

// The font folders named in fontconfig's configuration (its <dir> entries, user folders
// included), as configured now; empty when the configuration cannot be loaded.
[[nodiscard]] std::vector<std::filesystem::path> fontconfig_font_dirs();

// Asks for fontconfig's cache of `dir` to be rebuilt, so that programs see the fonts added to or
// removed from it at their next check (fontconfig looks again every 30 s by default) without a full
// fc-cache run. A rebuild parses every font of the folder (seconds for a large one), so it runs on
// a thread of its own and the caller goes on at once; a request for a folder that is still waiting
// joins that one. The error is that of a rebuild that failed since the previous request.
[[nodiscard]] std::expected<void, std::string> refresh_fontconfig_cache(std::filesystem::path const& dir);

// Returns once every rebuild asked for so far has finished; the error is that of a rebuild that
// failed since the last request.
[[nodiscard]] std::expected<void, std::string> wait_for_fontconfig_refreshes();

// How often the configuration has been parsed since the process started.
[[nodiscard]] std::uint64_t fontconfig_config_loads();

}  // namespace zvn
