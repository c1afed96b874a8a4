#pragma once

// The SVG files of the graphics folder with their content keys. The graphics sync scans once per
// run, the page's status list on every refresh. The scan reads files and changes nothing; whatever
// cannot be listed or read is left out, so it never fails.
//
// Hidden entries (a name beginning with ".") and everything inside hidden folders, symbolic links,
// names that are not UTF-8, temporary and partial files, empty files and files whose extension is
// not "svg" (ASCII case ignored) are passed over. Files over 10,000,000 bytes are never opened and
// are listed apart. An unchanged file is not read again (graphics/graphic_hash_cache.h).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zvn {

// The largest graphic that is read, hashed and synced.
inline constexpr std::uint64_t MostGraphicBytes = 10'000'000;

struct ScannedGraphic {
    std::string relativePath;    // folder names and file name joined with "/"
    std::filesystem::path path;  // the graphics folder joined with the file's path
    std::string sha256;
};

struct GraphicsScan {
    std::vector<ScannedGraphic> files;   // in the order the walk met them
    std::vector<std::string> tooLarge;   // relative paths of files over MostGraphicBytes
};

[[nodiscard]] GraphicsScan scan_graphics_folder(std::filesystem::path const& folder);

// How many graphics files have been read and hashed since the process started: the cost that the
// hash cache saves.
[[nodiscard]] std::uint64_t graphic_file_reads();

}  // namespace zvn
