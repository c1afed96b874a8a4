#include "config/atomic_write.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "base/uuid.h"
#include "platform/file_ops.h"

namespace zvn {
namespace {

// The state files hold the device's identity and the user's choices: no other account may read them.
constexpr mode_t FolderMode = 0700;
constexpr mode_t FileMode = 0600;

// A state file's error names the file: the user (and support) must learn which one could not be
// written, and the data folder may hold several.
std::expected<void, std::string> fail(std::filesystem::path const& target, std::string const& text) {
    return std::unexpected(fmt::format("Could not write {}: {}", target.string(), text));
}

// "config.json" -> "config.<uuid>.tmp"; "state" -> "state.<uuid>.tmp".
std::filesystem::path temporary_name(std::filesystem::path const& target) {
    auto name = target;
    name.replace_extension(to_string(new_uuid_v4()) + ".tmp");
    return name;
}

// Writes, flushes and closes the new file. On failure the file is removed again: a partial file
// (or a complete one whose flush failed) must not be mistaken for state, nor pile up.
std::expected<void, OsError> fill(FileOps& files, std::filesystem::path const& temporary, int fd,
                                  std::string const& text) {
    auto result = files.write_all(fd, text);
    if (result) result = files.fsync(fd);
    if (!result) {
        (void)files.close(fd);
        (void)files.remove(temporary);
        return std::unexpected(result.error());
    }
    if (auto closed = files.close(fd); !closed) {
        (void)files.remove(temporary);
        return std::unexpected(closed.error());
    }
    return {};
}

// The folder exists.
std::expected<void, std::string> write_text(std::filesystem::path const& target, std::string const& text,
                                            FileOps& files) {
    auto const temporary = temporary_name(target);
    auto const fd = files.create_exclusive(temporary, FileMode);
    if (!fd) return fail(target, fd.error().text());
    if (auto filled = fill(files, temporary, *fd, text); !filled) return fail(target, filled.error().text());

    // On failure the complete temporary file stays beside the untouched target.
    if (auto renamed = files.rename(temporary, target); !renamed) return fail(target, renamed.error().text());
    // Without this the rename itself could be lost in a crash, leaving the old file in place.
    if (auto synced = files.fsync_dir(target.parent_path()); !synced) return fail(target, synced.error().text());
    return {};
}

}  // namespace

std::expected<void, std::string> write_json_atomic(std::filesystem::path const& target,
                                                   nlohmann::ordered_json const& value) {
    return write_json_atomic(target, value, posix_file_ops());
}

std::expected<void, std::string> write_json_atomic(std::filesystem::path const& target,
                                                   nlohmann::ordered_json const& value, FileOps& files) {
    auto const folder = target.parent_path();
    if (auto made = files.create_directories(folder, FolderMode); !made) return fail(target, made.error().text());

    // The whole document is built first, so that a value that cannot be written touches no file.
    auto const text = json::write_pretty_checked(value);
    if (!text) return fail(target, text.error());
    return write_text(target, *text, files);
}

std::expected<void, std::string> write_text_atomic(std::filesystem::path const& target, std::string const& text) {
    auto& files = posix_file_ops();
    if (auto made = files.create_directories(target.parent_path(), FolderMode); !made)
        return fail(target, made.error().text());
    return write_text(target, text, files);
}

}  // namespace zvn
