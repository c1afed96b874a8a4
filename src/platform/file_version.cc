#include "platform/file_version.h"

namespace zvn {
namespace {

std::int64_t nanoseconds(timespec const& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileVersion file_version(struct stat const& info) {
    return FileVersion{info.st_dev,  info.st_ino, info.st_mode, info.st_nlink, info.st_size,
                       nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::optional<FileVersion> file_version_of(std::filesystem::path const& path, bool follow_links) {
    struct stat info {};
    int const read = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (read != 0) return std::nullopt;
    return file_version(info);
}

}  // namespace zvn
