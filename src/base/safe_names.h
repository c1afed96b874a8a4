#pragma once

// File and folder names made from names that come from the service (a graphic's name, a
// collection's folders, a project's title, a project file's or a machine's name). The account's
// folders are shared with Windows computers, so every name written is valid there too, and it
// stays within the 255 bytes a Linux file name may take in UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace zvn {

// The most bytes one file or folder name may take on Linux file systems.
inline constexpr std::size_t MostNameBytes = 255;

// One path segment: control characters and " * / : < > ? \ | become "_", white space is trimmed
// and trailing dots and spaces dropped, nothing left gives `fallback`; then cut to 120
// characters, a leading dot becomes "_", a Windows device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9 before the first dot, any case) gets "_" in front, and the whole is cut to fit
// MostNameBytes keeping its extension. Malformed UTF-8 counts as one character to replace. The
// result never holds "/" and is never "", "." or "..".
[[nodiscard]] std::string sanitize_path_segment(std::string_view name, std::string_view fallback);

// `name` cut at a character boundary so that it takes at most `limit` bytes, keeping its
// extension (the last "." and what follows, when that is not the first character and leaves
// room for at least one character before it). A name within the limit comes back unchanged.
[[nodiscard]] std::string fit_name_bytes(std::string_view name, std::size_t limit = MostNameBytes);

// The longest prefix of `text` of at most `limit` bytes that ends at a character boundary.
[[nodiscard]] std::string_view cut_utf8(std::string_view text, std::size_t limit);

}  // namespace zvn
