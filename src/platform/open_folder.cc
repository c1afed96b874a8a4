/*
 * Identifies folders and walks down to them through open descriptors. open_folder resolves a path
 * once; open_folder_below then goes from that descriptor name by name with openat, replacing the
 * current OpenFolder with its child at each step. identity() asks the descriptor rather than the
 * path, so it describes the folder actually held even when something else has taken its path.
 */
#include "platform/open_folder.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

std::uint64_t file_system_id(int fd) {
    struct statfs info {};
    // A failed fstatfs gives 0, the value same_folder takes as no id, so the comparison falls back
    // to device numbers.
    if (::fstatfs(fd, &info) != 0) return 0;
    std::uint64_t id = 0;
    static_assert(sizeof(info.f_fsid) == sizeof(id));
    std::memcpy(&id, &info.f_fsid, sizeof(id));
    return id;
}

std::optional<FolderIdentity> identity_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                          file_system_id(fd)};
}

bool is_link(int dir, std::string const& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

bool same_folder(FolderIdentity const& a, FolderIdentity const& b) {
    if (a.inode != b.inode) return false;
    // With equal inodes, ids 7 and 9 differ even on the same device, while ids 7 and 0 match if
    // the devices do.
    if (a.fileSystem != 0 && b.fileSystem != 0) return a.fileSystem == b.fileSystem;
    return a.device == b.device;
}

std::string to_string(FolderIdentity const& identity) {
    return fmt::format("{}:{}:{}", identity.device, identity.inode, identity.fileSystem);
}

std::optional<FolderIdentity> parse_folder_identity(std::string_view text) {
    FolderIdentity identity;
    std::uint64_t* const parts[] = {&identity.device, &identity.inode, &identity.fileSystem};
    // Parsing "8:12:0" takes 8, leaves "12:0", takes 12 and leaves "0" for the last part.
    // from_chars must consume the whole part, so a sign, a space, an overflow or a surplus part,
    // as in a last part "3:4", is refused.
    for (std::size_t i = 0; i < 3; ++i) {
        auto const end = i < 2 ? text.find(':') : text.size();
        if (end == std::string_view::npos || end == 0) return std::nullopt;
        auto const [rest, error] = std::from_chars(text.data(), text.data() + end, *parts[i]);
        if (error != std::errc{} || rest != text.data() + end) return std::nullopt;
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    return identity;
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<FolderIdentity> OpenFolder::identity() const { return identity_of(fd_); }

bool OpenFolder::has(std::string const& name) const {
    struct stat info {};
    return ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

FileResult<OpenFolder> open_folder(fs::path const& path) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(OsError{errno});
    return OpenFolder(fd, path);
}

std::optional<FolderIdentity> folder_identity_of(fs::path const& path) {
    auto folder = open_folder(path);
    if (!folder) return std::nullopt;
    return folder->identity();
}

std::expected<OpenFolder, std::string> open_folder_below(OpenFolder const& base, std::string_view relative,
                                                          FileOps* create) {
    // A duplicate, because an OpenFolder closes its descriptor when destroyed and base must keep
    // its own.
    int fd = ::fcntl(base.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(fmt::format("Could not open {}: {}", base.path().string(), os_error_text(errno)));
    OpenFolder folder(fd, base.path());
    if (relative.empty()) return folder;
    for (std::size_t start = 0;;) {
        auto const slash = relative.find('/', start);
        std::string const name(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
        auto path = folder.path() / name;
        // A doubled, leading or trailing slash yields an empty name and ends here; folders already
        // made for earlier names stay.
        if (name.empty() || name == "." || name == "..")
            return std::unexpected(fmt::format("Could not open {}: {}", path.string(), os_error_text(EINVAL)));
        int child = ::openat(folder.fd(), name.c_str(), FolderFlags);
        if (child < 0 && errno == ENOENT && create) {
            auto made = create->make_directory_at(folder.fd(), name, 0777);
            // EEXIST means the name appeared after the first openat; the second one, with the same
            // flags, still decides whether it is a folder and not a link.
            if (!made && made.error().code != EEXIST)
                return std::unexpected(fmt::format("Could not create {}: {}", path.string(), made.error().text()));
            child = ::openat(folder.fd(), name.c_str(), FolderFlags);
        }
        if (child < 0) {
            // Kept because the fstatat in is_link can overwrite errno.
            int const error = errno;
            if (is_link(folder.fd(), name))
                return std::unexpected(fmt::format("{} is a link: nothing is placed through a link.", path.string()));
            return std::unexpected(fmt::format("Could not open {}: {}", path.string(), os_error_text(error)));
        }
        // The assignment closes the parent only now that its child is open, so one descriptor is
        // carried down the walk.
        folder = OpenFolder(child, std::move(path));
        if (slash == std::string_view::npos) return folder;
        start = slash + 1;
    }
}

}  // namespace zvn
