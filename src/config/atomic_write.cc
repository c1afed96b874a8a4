#include "config/atomic_write.h"

#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "platform/file_ops.h"
#include "base/uuid.h"

namespace zvn {
namespace {

// The state files hold the device's identity and the user's choices: no other account may read them.
constexpr mode_t FolderMode = 0700;
constexpr mode_t FileMode = 0600;

std::expected<void, std::string> fail(OsError error) { return std::unexpected(error.text()); }

// "config.json" -> "config.<uuid>.tmp"; "state" -> "state.<uuid>.tmp".
std::filesystem::path temporary_name(std::filesystem::path const& target) {
    auto name = target;
    name.replace_extension(to_string(new_uuid_v4()) + ".tmp");
    return name;
}

// Writes, flushes and closes the new file. On failure the file is removed again: a partial file
// (or a complete one whose flush failed) must not be mistaken for state, nor pile up.
std::expected<void, std::string> fill(FileOps& files, std::filesystem::path const& temporary, int fd,
                                      std::string const& text) {
    auto result = files.write_all(fd, text);
    if (result) result = files.fsync(fd);
    if (!result) {
        (void)files.close(fd);
        (void)files.remove(temporary);
        return fail(result.error());
    }
    if (auto closed = files.close(fd); !closed) {
        (void)files.remove(temporary);
        return fail(closed.error());
    }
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
    if (auto made = files.create_directories(folder, FolderMode); !made) return fail(made.error());

    // The whole document is built first, so that a value that cannot be written touches no file.
    auto const text = json::write_pretty_checked(value);
    if (!text) return std::unexpected(text.error());

    auto const temporary = temporary_name(target);
    auto const fd = files.create_exclusive(temporary, FileMode);
    if (!fd) return fail(fd.error());
    if (auto filled = fill(files, temporary, *fd, *text); !filled) return filled;

    // On failure the complete temporary file stays beside the untouched target.
    if (auto renamed = files.rename(temporary, target); !renamed) return fail(renamed.error());
    // Without this the rename itself could be lost in a crash, leaving the old file in place.
    if (auto synced = files.fsync_dir(folder); !synced) return fail(synced.error());
    return {};
}

}  // namespace zvn
