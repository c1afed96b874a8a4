#pragma once

// The SVG files of the graphics folder with their content keys. The graphics sync scans once per
// run, the page's status list on every refresh. The scan reads files and changes nothing; whatever
// cannot be listed or read is left out, so it never fails.
//
// Hidden entries (a name beginning with ".") and everything inside hidden folders, symbolic links,
// names that are not UTF-8, temporary and partial files, empty files and files whose extension is
// not "svg" (ASCII case ignored) are passed over. A folder that cannot be listed is named apart.
// Files over 10,000,000 bytes are never opened and are listed apart. An unchanged file is not read
// again (graphics/graphic_hash_cache.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/open_folder.h"

namespace zvn {

// The largest graphic that is read, hashed and synced.
inline constexpr std::uint64_t MostGraphicBytes = 10'000'000;

struct ScannedGraphic {
    std::string relativePath;  // folder names and file name joined with "/"
    // The graphics folder joined with the file's path. Text, not a path object: a scan is kept
    // between runs, and a path object also holds each of its components, several times the text.
    std::string path;
    std::string sha256;
    std::uint64_t sizeBytes = 0;  // as the walk found it, the bytes that were hashed
};

// A folder the walk could not list (a refused permission, a failing drive): what is inside it is
// unknown, which is not the same as empty.
struct UnlistedFolder {
    std::string relativePath;  // "" for the graphics folder itself
    std::string message;       // the system's error text
    friend bool operator==(UnlistedFolder const&, UnlistedFolder const&) = default;
};

struct GraphicsScan {
    std::vector<ScannedGraphic> files;   // in the order the walk met them
    std::vector<std::string> tooLarge;   // relative paths of files over MostGraphicBytes
    std::vector<std::string> tooDeep;    // relative paths of folders below the deepest level walked
    std::vector<UnlistedFolder> unlisted;
};

// The folder at `folder`, opened for this scan.
[[nodiscard]] GraphicsScan scan_graphics_folder(std::filesystem::path const& folder);

// The scan of a sync run, of the folder the run opened (every folder below it and every file read
// is reached from it without following a link): the last one again while the file watcher proves that nothing changed
// below the folder since before that scan walked it (platform/folder_journal.h), and every file the
// walk met is stated again and still has the metadata the walk read (the watcher sees no write
// through another name of a file made outside the folder, nor through a shared mapping). Links
// are never followed, so nothing else lies outside the folder. A scan is kept only with the
// watcher's mark and when every file could be read: a file that could not is tried again by the
// next run.
[[nodiscard]] std::shared_ptr<GraphicsScan const> scan_graphics_folder_while_unchanged(OpenFolder const& root);
// The next scan of a sync run walks the folder whatever the watcher says: the user asked to sync.
void forget_kept_graphics_scan();
// How many times this process has walked a graphics folder: what keeping a scan saves.
[[nodiscard]] std::uint64_t graphics_folder_walks();

// How many graphics files have been read and hashed since the process started: the cost that the
// hash cache saves.
[[nodiscard]] std::uint64_t graphic_file_reads();

}  // namespace zvn
