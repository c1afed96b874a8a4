#pragma once

// The names inside one font file: TrueType, OpenType and collections of them, read with FreeType
// from the file's bytes. Files FreeType cannot parse are named by fontconfig, the way the rest of
// the desktop would name them.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvn {

// The names of one face; each absent when the face has no usable record for it.
struct FaceNames {
    std::optional<std::string> family;
    std::optional<std::string> style;
    std::optional<std::string> full;
    std::optional<std::string> postscript;

    friend bool operator==(FaceNames const&, FaceNames const&) = default;
};

// How many face indices to try: the count of a collection header ("ttcf" and at least 12 bytes;
// 0 counts as 1, more than 256 as 256), else 1. The file's extension plays no part.
[[nodiscard]] std::size_t font_faces_to_try(std::string_view bytes);

// Reads faces with one FreeType library. A library must not be used by two threads at once, and
// making one costs about as much as reading a small font's names, so whoever describes many files
// keeps one reader per thread.
class FontFaceReader {
public:
    FontFaceReader();
    ~FontFaceReader();
    FontFaceReader(FontFaceReader const&) = delete;
    FontFaceReader& operator=(FontFaceReader const&) = delete;

    // The names of every face 0 .. count-1 that parses, in index order; broken faces are skipped.
    [[nodiscard]] std::vector<FaceNames> collect_faces(std::string_view bytes, std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// collect_faces with a reader of its own.
[[nodiscard]] std::vector<FaceNames> collect_font_faces(std::string_view bytes, std::size_t count);

// fontconfig's names for a file none of whose faces parsed (family, full and PostScript name; no
// style), or nothing when fontconfig does not take it for a TrueType or OpenType font either.
[[nodiscard]] std::optional<FaceNames> fallback_font_names(std::filesystem::path const& path);

}  // namespace zvn
