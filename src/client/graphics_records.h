#pragma once

// The replies of the service's Graphics Library endpoints, as this computer reads them; never
// written. Unknown keys are ignored at every level; a key given twice, a missing required key, a
// wrong type, or an `id` or `nextCursor` that is not a UUID fails the whole reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.h"
#include "base/uuid.h"

namespace zvn {

struct RemoteGraphic {
    Uuid id;
    std::string sha256;      // of the library's copy, compared as text with local content keys
    std::string name;        // the local file name is made from it
    std::string collection;  // "My Uploads" is the folder's root; else a "/"-separated folder path
    // The size the listing declares, when it declares one as a whole number; a download of any
    // other size is refused before a file is touched.
    std::optional<std::uint64_t> sizeBytes;

    friend bool operator==(RemoteGraphic const&, RemoteGraphic const&) = default;
};

// The reply to an upload, an update or a rename of one graphic.
struct GraphicResponse {
    RemoteGraphic graphic;
};

// One page of the library listing.
struct GraphicsManifestResponse {
    std::vector<RemoteGraphic> graphics;
    std::string snapshot;
    bool complete = false;
    std::optional<Uuid> nextCursor;  // missing or null: no further page
};

[[nodiscard]] json::Read<RemoteGraphic> read_remote_graphic(json::Node const& node);
[[nodiscard]] json::Read<GraphicResponse> read_graphic_response(json::Node const& node);
[[nodiscard]] json::Read<GraphicsManifestResponse> read_graphics_manifest_response(json::Node const& node);

}  // namespace zvn
