#pragma once

// The folders that hold this computer's state and log: the device's identity, the user's
// choices and what the program did are no business of other accounts on the computer.

#include <expected>
#include <filesystem>
#include <string>

namespace zvn {

// Owner-only access for the program's folders, and for the files in them.
inline constexpr unsigned PrivateFolderMode = 0700;
inline constexpr unsigned PrivateFileMode = 0600;

// Creates the folder, missing parents included, and leaves it 0700; a folder that exists is
// tightened to 0700 when it is this user's. Errors are the system's message.
[[nodiscard]] std::expected<void, std::string> make_private_folder(std::filesystem::path const& folder);

// Tightens an existing folder of this user's to 0700 (a folder made by an older version, or by
// hand with the usual 0755). Absent, foreign or unchangeable folders are left as they are: a
// data folder on a file system without modes must still work.
void tighten_private_folder(std::filesystem::path const& folder);

// The same for an open file: an existing log file made 0644 by an older version becomes 0600.
void tighten_private_file(int fd);

}  // namespace zvn
