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

bool placed_as_written(FileVersion const& written, FileVersion const& placed) {
    // A write stamps the file's modification and change times with the current time, and a rename
    // stamps the moved file's change time; both come from one clock at the file system's one
    // granularity. A modification time that the rename left as it was, under a change time
    // strictly after it, says the rename came in a later tick than the last write: every write
    // after the rename stamps a modification time at least the rename's, so no later content can
    // keep this version, and setting the times back (utimensat) moves the change time. A write in
    // the last write's own tick but after the staged version was read would keep the version;
    // the staged file is this process's own, made exclusively under a random name. Where the
    // times cannot tell (FAT keeps the change time equal to the modification time, and a clock
    // set back can stamp the rename before the write), the file is read as any other.
    return S_ISREG(placed.mode) && placed.device == written.device && placed.inode == written.inode &&
           placed.size == written.size && placed.modifiedNs == written.modifiedNs &&
           placed.changedNs > written.modifiedNs;
}

}  // namespace zvn
