#pragma once

// The content of managed-fonts.json: the fonts this program installed from the online catalog,
// in order of installation, at most one entry per sha256 (the installing code keeps that rule).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/uuid.h"

namespace zvn {

struct ManagedFont {
    Uuid fontId;
    std::string sha256;
    std::string fileName;  // the name in the catalog, not the name on disk
    std::string path;      // full path of the installed file, UTF-8
    std::uint64_t sizeBytes = 0;
    UtcTime installedAt{};

    friend bool operator==(ManagedFont const&, ManagedFont const&) = default;
};

struct ManagedManifest {
    std::vector<ManagedFont> installed;

    friend bool operator==(ManagedManifest const&, ManagedManifest const&) = default;
};

// A missing `installed` reads as an empty list; one bad entry fails the whole manifest.
[[nodiscard]] json::Read<ManagedManifest> read_managed_manifest(json::Node const& node);
// The whole file's text; the error is the reader's text with its line and column.
[[nodiscard]] std::expected<ManagedManifest, std::string> parse_managed_manifest(std::string_view text);

// Fails with "path contains invalid UTF-8 characters" when a path cannot be written as JSON text.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> to_json(ManagedManifest const& manifest);

// The file's text of a manifest that changes an entry at a time, as the pretty JSON writer gives
// to_json(manifest). The text of each entry is kept and made again only when the entry at its
// place in the list changes, so that a sync saving the list as it installs pays for the entries
// it added at the end, not for the whole list each time (which made a first sync of thousands of
// fonts quadratic). An entry taken out of the middle makes the entries after it anew once.
struct ManifestTextError {
    std::string message;  // to_json's, or with `writer` the JSON writer's
    bool writer = false;
};

class ManifestText {
public:
    [[nodiscard]] std::expected<std::string, ManifestTextError> text(std::vector<ManagedFont> const& installed);

private:
    std::vector<std::pair<ManagedFont, std::string>> entries_;  // of the last text, in its order
};

}  // namespace zvn
