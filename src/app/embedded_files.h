#pragma once

// The files of ui/ and app-config/ compiled into the program (src/app/embed_files.cmake).

#include <span>
#include <string_view>

namespace zvn {

struct EmbeddedFile {
    std::string_view path;  // relative to the source tree, e.g. "ui/index.html"
    std::span<unsigned char const> bytes;
};

[[nodiscard]] std::span<EmbeddedFile const> embedded_files();

// The bytes of the embedded file at `path`; empty when there is none.
[[nodiscard]] inline std::span<unsigned char const> embedded_file(std::string_view path) {
    for (auto const& file : embedded_files())
        if (file.path == path) return file.bytes;
    return {};
}

}  // namespace zvn
