#pragma once

// A whole file mapped read-only: a downloaded update package is checked where it lies on disk,
// however large, instead of being read into memory.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zvn {

class MappedFile {
public:
    // Only a regular file, opened without following a link; fails with the system's message.
    [[nodiscard]] static std::expected<MappedFile, std::string> open(std::filesystem::path const& path);

    [[nodiscard]] std::string_view bytes() const { return {static_cast<char const*>(map_.get()), size_}; }

private:
    struct Unmap {
        std::size_t size;
        void operator()(void* address) const;
    };
    MappedFile(void* address, std::size_t size);

    std::unique_ptr<void, Unmap> map_;
    std::size_t size_ = 0;
};

}  // namespace zvn
