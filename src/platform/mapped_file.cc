/*
 * Maps a regular file read-only in open() and closes the descriptor at once, because the mapping
 * outlives it; from then on the unique_ptr's deleter, which carries the length munmap needs, is
 * what releases the memory.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace zvn {

void MappedFile::Unmap::operator()(void* address) const {
    if (address != nullptr && size > 0) ::munmap(address, size);
}

MappedFile::MappedFile(void* address, std::size_t size) : map_(address, Unmap{size}), size_(size) {}

std::expected<MappedFile, std::string> MappedFile::open(std::filesystem::path const& path) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, so the type test below gets
    // to reject it.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int const error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    auto const size = static_cast<std::size_t>(st.st_size);
    // mmap refuses an empty mapping; an empty file is simply no bytes.
    void* address = nullptr;
    if (size > 0) {
        address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            // Saved before close(), which may overwrite errno.
            int const error = errno;
            ::close(fd);
            return std::unexpected(os_error_text(error));
        }
    }
    ::close(fd);
    return MappedFile{address, size};
}

}  // namespace zvn
