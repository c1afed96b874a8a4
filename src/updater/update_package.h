#pragma once

// What a downloaded, signature-checked package must be before it may take the program's place:
// the executable of this program, built for this computer, in the version that was offered. A
// validly signed file of any other kind (a text, an archive, a build for another processor)
// would otherwise replace the program and leave nothing that starts; an older signed build
// offered as a newer one would roll the user back. Everything is read from the bytes: the
// package is never run to ask it.

#include <expected>
#include <string>
#include <string_view>

namespace zvn {

inline constexpr std::string_view InvalidPackageFormat = "invalid updater binary format";

// The version the package's build wrote into it (its version note). Fails with
// InvalidPackageFormat unless the bytes are an ELF executable (type EXEC or DYN) of this
// program's class, byte order and machine, with a program-header table inside the file that has
// a segment to load, whose section table holds a well-formed version note.
[[nodiscard]] std::expected<std::string, std::string> read_package_version(std::string_view bytes);

// The package's own version must equal the offered one, which must be above the running one:
// InvalidPackageFormat, "The update package is version {} but {} was offered.", or "The update
// package is version {} and cannot replace version {}.".
[[nodiscard]] std::expected<void, std::string> check_update_package(std::string_view bytes, std::string_view offered,
                                                                    std::string_view running);

}  // namespace zvn
