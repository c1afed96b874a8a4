#pragma once

// A file system mounted over a folder for one test, as a drive is plugged in (tmpfs unless told
// otherwise), and taken away again: by the test, as a drive is pulled, or at the end. Mounting
// needs root; `cannot_mount` says why a test must be skipped elsewhere.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zvn::test {

class ScratchMount {
public:
    [[nodiscard]] static std::optional<std::string> cannot_mount() {
        if (::geteuid() != 0) return "mounting a file system needs root";
        return std::nullopt;
    }

    ScratchMount(std::filesystem::path target, std::string const& type = "tmpfs",
                 std::string const& options = "size=16m", unsigned long flags = 0)
        : target_(std::move(target)) {
        mounted_ = ::mount(type.c_str(), target_.c_str(), type.c_str(), flags, options.c_str()) == 0;
    }
    ~ScratchMount() {
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    ScratchMount(ScratchMount const&) = delete;
    ScratchMount& operator=(ScratchMount const&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    // Unmounts now; false when the file system was busy.
    bool unmount() {
        if (!mounted_) return true;
        mounted_ = ::umount2(target_.c_str(), 0) != 0;
        return !mounted_;
    }

private:
    std::filesystem::path target_;
    bool mounted_ = false;
};

}  // namespace zvn::test
