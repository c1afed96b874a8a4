#pragma once

// Real font files for tests, built at test time from Debian's DejaVu fonts rather than committed:
// copies with a name table of the test's choosing, collections of several faces, and damaged faces.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zvn::test {

// Where fonts-dejavu-core puts its files.
[[nodiscard]] std::filesystem::path dejavu_dir();
// The bytes of a DejaVu file by name, e.g. "DejaVuSansMono.ttf".
[[nodiscard]] std::string dejavu(std::string_view file_name);

[[nodiscard]] std::string read_bytes(std::filesystem::path const& path);
// Creates missing folders; replaces an existing file.
void write_bytes(std::filesystem::path const& path, std::string_view bytes);

// One record of a name table; `text` is UTF-8 and is stored as UTF-16 big-endian.
struct NameEntry {
    std::uint16_t nameId = 1;
    std::string text;
    std::uint16_t language = 1033;
    std::uint16_t platform = 3;
    std::uint16_t encoding = 1;
};

// `font` (a single-face sfnt) with its name table replaced by `names`, in the given order.
[[nodiscard]] std::string with_names(std::string_view font, std::vector<NameEntry> const& names);

// A TrueType collection ("ttcf") of the single-face fonts given, in order. An empty string makes a
// damaged face: its offset points at bytes that are no font.
[[nodiscard]] std::string build_collection(std::vector<std::string> const& faces);

// A collection header claiming `count` faces, followed by one real face at every offset given.
[[nodiscard]] std::string collection_header(std::uint32_t count, std::string_view face);

// A different font with the same names: `font` with `salt` appended as a table of its own, so its
// hash differs and every face still parses.
[[nodiscard]] std::string variant(std::string_view font, std::uint32_t salt);

}  // namespace zvn::test
