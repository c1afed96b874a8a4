#pragma once

// Names that come from the service (a graphic's name, a collection's folders, a project's title,
// a project file's name, a machine's name) become file and folder names on this computer. They
// follow the strictest rules of any computer of the account, so that a folder synced here stays
// valid wherever the account syncs it: no separators or characters that Windows forbids, no
// trailing dots or spaces, no hidden names, no device names, at most 120 characters, and at most
// 255 bytes in UTF-8 (the limit of Linux file systems), keeping the extension.

#include <cstddef>
#include <string>
#include <string_view>

namespace zvn {

// The longest file or folder name Linux file systems take, in bytes.
inline constexpr std::size_t MostNameBytes = 255;

// One safe path segment made of `name`; `fallback` (the caller's default, e.g. "Untitled") when
// nothing of the name is left. Never holds "/" and never fails. Bytes that are not UTF-8 count as
// characters to replace.
[[nodiscard]] std::string sanitize_path_segment(std::string_view name, std::string_view fallback);

// The longest start of `text` that is at most `most_bytes` bytes and ends on a character boundary.
[[nodiscard]] std::string_view cut_utf8(std::string_view text, std::size_t most_bytes);

// `name` cut to at most `most_bytes` bytes by shortening the part before its extension (the text
// from its last "."), which stays whole; a name without one loses trailing dots and spaces that
// the cut exposes.
[[nodiscard]] std::string fit_name_bytes(std::string_view name, std::size_t most_bytes = MostNameBytes);

}  // namespace zvn
