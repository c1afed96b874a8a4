#pragma once

// A folder mounted over another, as a drive's file system is mounted on its mount point, and
// unmounted again as a pulled drive is: the mount point stays, as the empty folder it was. Needs
// root (the tests run as root); `error` says why it could not be mounted, for the test's skip.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zvn::test {

class BindMount {
public:
    BindMount(std::filesystem::path drive, std::filesystem::path mount_point)
        : drive_(std::move(drive)), mount_point_(std::move(mount_point)) {
        plug();
    }
    BindMount(BindMount const&) = delete;
    BindMount& operator=(BindMount const&) = delete;
    ~BindMount() { pull(); }

    void plug() {
        if (mounted_) return;
        if (::mount(drive_.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            mounted_ = true;
            error.clear();
        } else {
            error = std::string("cannot mount a folder over another here: ") + std::strerror(errno);
        }
    }
    // Lazily, as a drive pulled while something is open on it.
    void pull() {
        if (mounted_ && ::umount2(mount_point_.c_str(), MNT_DETACH) == 0) mounted_ = false;
    }

    std::string error;

private:
    std::filesystem::path drive_;
    std::filesystem::path mount_point_;
    bool mounted_ = false;
};

}  // namespace zvn::test
