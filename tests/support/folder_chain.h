#pragma once

// A chain of nested folders, one in the other, made through descriptors: its whole path may be
// longer than the system takes by name (and libstdc++ gives up on creating long ones before
// that), with one file in the deepest.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zvn::test {

// `levels` folders named `name` below `base`, and `file` holding `bytes` in the deepest one (no
// file when `file` is empty).
inline bool make_folder_chain(std::filesystem::path const& base, int levels, std::string const& name,
                              std::string const& file = {}, std::string_view bytes = {}) {
    std::filesystem::create_directories(base);
    int fd = ::open(base.c_str(), O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        int const next = ::openat(fd, name.c_str(), O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    if (file.empty()) {
        ::close(fd);
        return true;
    }
    int const out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(fd);
    if (out < 0) return false;
    bool const written = ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(out);
    return written;
}

}  // namespace zvn::test
