#pragma once

// What the build put into this program (CMake cache variables): its version, ZVN_VERSION, and
// the key that signs its updates, ZVN_UPDATE_PUBKEY (the Base64 text of a minisign public-key
// file; empty in a build without updates). Defined in a source file the build generates from
// build_info.cc.in, so a test can link a program with other values without rebuilding the rest.
//
// The version is also written into the executable as an ELF note (section VersionNoteSection,
// owner VersionNoteName, type VersionNoteType, the version text with its NUL as description), so
// that the version of a program file can be read from its bytes.

#include <cstdint>
#include <string_view>

namespace zvn {

[[nodiscard]] std::string_view program_version();
[[nodiscard]] std::string_view update_public_key();

inline constexpr std::string_view VersionNoteSection = ".note.zelvane.version";
inline constexpr char VersionNoteName[] = "Zelvane";
inline constexpr std::uint32_t VersionNoteType = 1;

}  // namespace zvn
