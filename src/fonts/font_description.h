#pragma once

// One font file as this computer sees it (`LocalFont`): its names, faces, format, size and
// content key. Every page refresh rescans the user font folder, so descriptions are kept in a
// process-wide cache keyed by path and reused while the file stays the same version of the same
// file (platform/file_version.h): an unchanged font costs one metadata read, never a full read,
// parse and hash. Size and modification time alone would keep a stale description for a font
// replaced by another of the same size with its time kept (`cp -p`, `rsync -t`, `tar x`).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fonts/font_faces.h"
#include "platform/file_version.h"

namespace zvn {

struct LocalFont {
    std::filesystem::path path;  // for the program's own use; never written to JSON
    std::string fileName;
    std::optional<std::string> familyName;
    std::optional<std::string> styleName;
    std::optional<std::string> fullName;
    std::optional<std::string> postscriptName;
    std::vector<std::string> familyNames;  // every distinct family, in face order
    std::uint64_t faceCount = 0;           // faces that parsed, not the collection header's count
    std::string format;                    // "ttf", "otf", "ttc" or "otc"
    std::uint64_t sizeBytes = 0;
    std::string sha256;
    bool selectedForSync = false;  // the three flags are set by whoever shows the list
    bool inZvn = false;
    bool favorite = false;

    friend bool operator==(LocalFont const&, LocalFont const&) = default;
};

// Describes the file at `path`, whose `version` the caller has just read from its metadata. A
// cached description is reused only when the version is the one it was made with (an absent
// version never matches). Nothing comes back, and nothing is cached, when the file cannot be
// read, its name is not UTF-8, its extension is not a font's, or no face parses and fontconfig
// does not name it either.
[[nodiscard]] std::optional<LocalFont> describe_font_file(std::filesystem::path const& path,
                                                          std::optional<FileVersion> const& version);

// A description with its place in the display order (the lower-cased family name, else the
// lower-cased file name), kept together so that a rescan sorts without lower-casing again.
struct DescribedFont {
    LocalFont font;
    std::string sortKey;
};

// A file to describe, with the metadata the caller has just read.
struct FontFile {
    std::filesystem::path path;
    std::string key;  // comparable_path(path), the cache's key
    FileVersion version;
};


// For each file, its cached description while its version still matches, else null; in the files' order. Only the keys are looked at, not the paths.
[[nodiscard]] std::vector<std::shared_ptr<DescribedFont const>> cached_descriptions(std::vector<FontFile> const& files);

// describe_font_file for many files at once: cached descriptions are answered at once, the other
// files are read, parsed and hashed on at most `threads` threads, each with its own FreeType
// library and one file in memory at a time. In the files' order; null for a file that cannot be
// described.
[[nodiscard]] std::vector<std::shared_ptr<DescribedFont const>> describe_font_files(std::vector<FontFile> const& files,
                                                                                   std::size_t threads);

// The TrueType and OpenType faces of a font's bytes, read once by an install for both the
// registration and the description (remember_written_font); empty when none parses.
[[nodiscard]] std::vector<FaceNames> written_font_faces(std::string_view bytes);

// Records the description of a font of `size` bytes with these `faces` (written_font_faces, not
// empty) as that of the file at `path` for as long as it keeps `version`, without reading the
// file: for a font this process has just written and whose version proves it holds exactly those
// bytes (placed_as_written, platform/file_version.h). `sha256` is their content key, which the
// caller has checked. A font whose faces do not parse is not recorded: fontconfig names such a
// file from disk when it is first described.
void remember_written_font(std::filesystem::path const& path, FileVersion const& version,
                           std::vector<FaceNames> const& faces, std::uint64_t size, std::string const& sha256);

// Drops the cached descriptions of files under `root` that a scan of `root` did not see
// (`seen` holds comparable_path texts); entries elsewhere stay.
void prune_description_cache(std::filesystem::path const& root, std::unordered_set<std::string> const& seen);

// How many times a font file has been read whole since the process started: the cost a warm
// cache saves.
[[nodiscard]] std::uint64_t font_file_reads();

// The lower-cased extension when it is "ttf", "otf", "ttc" or "otc"; nothing for any other, for
// none, or for one that is not UTF-8.
[[nodiscard]] std::optional<std::string> supported_font_extension(std::filesystem::path const& path);
// The same for a bare file name, without making a path of it.
[[nodiscard]] std::optional<std::string> font_name_extension(std::string_view file_name);

// The page's form: every field but the path, absent names as null, in declaration order.
[[nodiscard]] nlohmann::ordered_json to_json(LocalFont const& font);

}  // namespace zvn
