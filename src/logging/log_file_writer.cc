/*
 * Appends bytes to the current log file through one descriptor and shifts full files to higher
 * numbers. `write_all` loops over `write`, which rotates first when a rotation is due; `rotate`
 * closes, renames and then calls `open`, which takes the size from the file again. `fd_` is -1
 * while no file is open.
 */
#include "logging/log_file_writer.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/private_folder.h"

namespace zvn {

LogFileWriter::LogFileWriter(std::filesystem::path folder, std::string base_name, std::uint64_t max_bytes,
                             std::uint64_t kept_files)
    : folder_(std::move(folder)), base_name_(std::move(base_name)), max_bytes_(max_bytes), kept_files_(kept_files) {}

LogFileWriter::~LogFileWriter() { close(); }

std::filesystem::path LogFileWriter::file_path(std::uint64_t number) const {
    if (number == 0) return folder_ / fmt::format("{}.log", base_name_);
    return folder_ / fmt::format("{}.{}.log", base_name_, number);
}

std::expected<void, std::string> LogFileWriter::open() {
    // Appending keeps lines whole even when another process appends to the same file.
    int fd = ::open(file_path(0).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, PrivateFileMode);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    tighten_private_file(fd);
    struct stat st {};
    std::uint64_t length = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // The old descriptor is closed only once the new one exists, so a failed open above leaves it
    // usable.
    close();
    fd_ = fd;
    size_ = length;
    return {};
}

void LogFileWriter::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void LogFileWriter::rotate() {
    close();
    ::unlink(file_path(kept_files_).c_str());  // also when missing: errors do not matter here
    // Goes from the oldest file to the newest so that each new name is free: with 2 kept files, .2
    // is deleted, .1 becomes .2, then the current file becomes .1. With 0 kept, the unlink removes
    // the current file itself and the loop does not run.
    for (std::uint64_t n = kept_files_; n-- > 0;) {
        auto source = file_path(n);
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) continue;
        // Going on after a failure would rename the next newer file over the one that stayed
        // behind.
        if (::rename(source.c_str(), file_path(n + 1).c_str()) != 0) break;
    }
    // After a failed rename this reopens the oversized current file, so logging goes on and the
    // next write at a line boundary tries the rotation again.
    (void)open();
}

std::expected<std::size_t, std::string> LogFileWriter::write(std::string_view bytes) {
    if (size_ >= max_bytes_ && at_line_end_) {
        rotate();
        if (fd_ < 0) {
            // `rotate` drops the result of its own open; this second try yields the error text for
            // the caller.
            if (auto reopened = open(); !reopened) return std::unexpected(reopened.error());
        }
    }
    if (fd_ < 0) return std::unexpected(std::string("log file is closed"));
    ssize_t written = 0;
    do {
        written = ::write(fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return std::unexpected(os_error_text(errno));
    auto count = static_cast<std::size_t>(written);
    size_ += count;
    // Looks at the last byte accepted, not the last one offered: after a short write the rest of
    // the line must stay in this file.
    if (count > 0) at_line_end_ = bytes[count - 1] == '\n';
    return count;
}

std::expected<void, std::string> LogFileWriter::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        auto written = write(bytes);
        if (!written) return std::unexpected(written.error());
        // Without this, a write that accepts nothing would repeat forever.
        if (*written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(*written);
    }
    return {};
}

}  // namespace zvn
