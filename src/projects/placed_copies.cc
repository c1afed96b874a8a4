/*
 * Recognises a listed file already on disk by what it holds, trying names in the order
 * numbered_name gives them. For each candidate the state tells whether the path belongs to another
 * file, and the open folder tells what lies there. Nothing is written.
 */
#include "projects/placed_copies.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/relative_path.h"
#include "base/sha256.h"
#include "client/url.h"
#include "projects/project_folders.h"

namespace zvn {
namespace {

bool is_listed_file(OpenFolder const& folder, std::string const& name, struct stat const& info,
                    RemoteProjectFile const& file) {
    // Size goes first, so a file of another length is never read for its hash. Without a listed
    // hash, equal size is enough.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != file.sizeBytes) return false;
    return !file.sha256 || sha256_hex_of_file_at(folder.fd(), name) == ascii_lower(*file.sha256);
}

}  // namespace

bool tracked_for_another(TrackedProject const& project, Uuid const& id, std::string const& relative) {
    return std::ranges::any_of(project.files,
                               [&](TrackedFile const& file) { return file.id != id && file.path == relative; });
}

std::optional<std::string> placed_copy(OpenFolder const& project_folder, TrackedProject const& project,
                                       RemoteProjectFile const& file, std::string const& relative) {
    auto folder = open_folder_below(project_folder, relative_folder(relative).value_or(""));
    if (!folder) return std::nullopt;
    // If "plan.svg" is tracked for another file and "plan (2).svg" matches, n = 1 is passed over
    // and n = 2 is returned. A taken name that does not match only moves the search on.
    for (unsigned n = 1;; ++n) {
        auto candidate = n == 1 ? relative : numbered_name(relative, n);
        bool const other = tracked_for_another(project, file.id, candidate);
        std::string const name(relative_file_name(candidate));
        struct stat info {};
        bool const there = ::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        // The first name free and not tracked for another: a download would have taken it, so no
        // later one holds a copy this program placed.
        if (!there && !other) return std::nullopt;
        if (there && !other && is_listed_file(*folder, name, info, file)) return candidate;
    }
}

}  // namespace zvn
