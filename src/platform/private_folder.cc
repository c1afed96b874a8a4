/*
 * Makes folders for their owner alone and narrows existing folders and files that let others in.
 * make_private_folder ends in tighten_private_folder whether mkdir made the folder or found it.
 * Both tighten functions act only on what too_open reports and ignore a failed change of mode.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.h"

namespace zvn {
namespace {

bool too_open(struct stat const& info) {
    // Mode 0755 & 077 leaves 055, so it counts as open; 0700 leaves 0.
    return info.st_uid == ::geteuid() && (info.st_mode & 077) != 0;
}

}  // namespace

std::expected<void, std::string> make_private_folder(std::filesystem::path const& folder) {
    if (folder.empty()) return {};
    // Parents are ordinary folders (~/.local/share and the like) and keep the usual modes.
    if (auto const parent = folder.parent_path(); !parent.empty() && parent != folder) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return std::unexpected(os_error_text(error.value()));
    }
    if (::mkdir(folder.c_str(), PrivateFolderMode) != 0) {
        int const code = errno;
        struct stat info {};
        if (code != EEXIST) return std::unexpected(os_error_text(code));
        // EEXIST is also given for a plain file, so the type is checked; stat follows links, so a
        // link to a folder passes.
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
    }
    tighten_private_folder(folder);
    return {};
}

void tighten_private_folder(std::filesystem::path const& folder) {
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !too_open(info)) return;
    (void)::chmod(folder.c_str(), PrivateFolderMode);
}

void tighten_private_file(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !too_open(info)) return;
    (void)::fchmod(fd, PrivateFileMode);
}

}  // namespace zvn
