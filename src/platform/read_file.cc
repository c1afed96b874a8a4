#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace zvn {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// How much more is read at a time once a file turns out longer than its size said.
constexpr std::size_t GrowthStep = 64 * 1024;

std::string too_large(std::uint64_t max_bytes) {
    return "it is larger than " + std::to_string(max_bytes) + " bytes";
}

// O_NONBLOCK makes opening a FIFO return at once; a regular file ignores the flag.
constexpr int ReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

std::expected<std::string, std::string> read_open_file(FileDescriptor const& file,
                                                       std::optional<std::uint64_t> max_bytes) {
    if (file.get() < 0) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("it is not a regular file"));
    auto const size = static_cast<std::uint64_t>(info.st_size);
    if (max_bytes && size > *max_bytes) return std::unexpected(too_large(*max_bytes));

    std::string bytes;
    // Read straight into a buffer of the size the file has: a font folder of thousands of files is
    // read whole on a cold scan, and a second copy of every byte shows. The file may still change
    // length while it is read, so the buffer shrinks to what was read, or grows past its size
    // while more comes, and the limit holds for what is read, not only for what the size said.
    // One byte more than the size, so that the end of the file is seen without growing.
    std::size_t filled = 0;
    bytes.resize_and_overwrite(static_cast<std::size_t>(size) + 1, [](char*, std::size_t n) { return n; });
    for (;;) {
        if (filled == bytes.size()) {
            if (max_bytes && filled > *max_bytes) return std::unexpected(too_large(*max_bytes));
            // The file grew since its size was read: read on in steps.
            bytes.resize_and_overwrite(bytes.size() + GrowthStep, [](char*, std::size_t n) { return n; });
        }
        ssize_t const got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    if (max_bytes && bytes.size() > *max_bytes) return std::unexpected(too_large(*max_bytes));
    return bytes;
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(std::filesystem::path const& path,
                                                        std::optional<std::uint64_t> max_bytes) {
    return read_open_file(FileDescriptor{::open(path.c_str(), ReadFlags)}, max_bytes);
}

std::expected<std::string, std::string> read_whole_file_at(int folder, std::string const& name,
                                                           std::optional<std::uint64_t> max_bytes) {
    return read_open_file(FileDescriptor{::openat(folder, name.c_str(), ReadFlags | O_NOFOLLOW)}, max_bytes);
}

}  // namespace zvn
