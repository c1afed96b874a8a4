#pragma once

// The files of ui/ and app-config/ compiled into the program (src/app/embed/).

#include <span>
#include <string_view>

namespace zvn {

struct EmbeddedFile {
    std::string_view path;  // relative to the source tree, e.g. "ui/index.html"
    std::span<unsigned char const> bytes;
    bool brotli = false;  // `bytes` are the file compressed (page files that compress)
};

[[nodiscard]] std::span<EmbeddedFile const> embedded_files();

// The bytes of the embedded file at `path` as stored; empty when there is none.
[[nodiscard]] inline std::span<unsigned char const> embedded_file(std::string_view path) {
    for (auto const& file : embedded_files())
        if (file.path == path) return file.bytes;
    return {};
}

}  // namespace zvn
