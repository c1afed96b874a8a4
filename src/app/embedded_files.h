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

}  // namespace zvn
