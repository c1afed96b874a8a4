#pragma once

// The program's own executable as something an update replaces. The new program is written to
// a private file beside it (the same file system, so the move is one step), flushed, given the
// old file's permissions and renamed over it; the folder is flushed. The previous program stays
// under a hidden name in the same folder until the new one is up, so that a restart that fails
// can put it back. At no moment is there no program at the program's path.
//
// Both names are the program's own and nobody else's: ".{program}.update-{uuid}" for an update
// being written and ".{program}.previous" for the kept program. A killed run leaves them; the
// next start removes exactly these.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zvn {

class FileOps;
class Random;

// Why this user cannot replace the program file (a system folder, a read-only mount, another
// owner's file in a shared folder), as "{folder} cannot be changed: {os error}"; nothing when it can.
[[nodiscard]] std::expected<void, std::string> check_program_replaceable(std::filesystem::path const& program);

// A new, empty ".{program}.update-{uuid}" beside the program, readable only by its owner, open
// for writing.
struct UpdateFile {
    std::filesystem::path path;
    int fd = -1;
};
[[nodiscard]] std::expected<UpdateFile, std::string> create_update_file(FileOps& files, Random& random,
                                                                        std::filesystem::path const& program);
// Flushes and closes the written file.
[[nodiscard]] std::expected<void, std::string> finish_update_file(FileOps& files, UpdateFile const& file);

// A program file replaced: the new one is at the program's path. When the folder could not be
// flushed after the move (`unflushed`, why), it is in place all the same, but a power cut may yet
// bring back the file that was there.
struct ProgramReplaced {
    std::optional<std::string> unflushed;
};

// Puts the finished update file in the program's place and keeps the previous program as
// kept_program_path: a second name for it, or a copy where the file system refuses one. A
// failure leaves the program as it was and removes the update file.
[[nodiscard]] std::expected<ProgramReplaced, std::string> install_program_file(
    FileOps& files, std::filesystem::path const& program, std::filesystem::path const& update_file);

// Moves the kept previous program back into the program's place (after a restart that failed).
[[nodiscard]] std::expected<ProgramReplaced, std::string> restore_previous_program(
    FileOps& files, std::filesystem::path const& program);

[[nodiscard]] std::filesystem::path kept_program_path(std::filesystem::path const& program);

// Removes the kept previous program and every partial update file of this program, and nothing
// else; answers what it removed. Only for a start-up that holds the single-instance lock, when no
// update of this program can be running.
std::vector<std::filesystem::path> remove_update_leftovers(FileOps& files, std::filesystem::path const& program);

}  // namespace zvn
