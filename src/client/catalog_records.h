#pragma once

// The replies of the service's font endpoints, as this computer reads them. None is ever written.
// Common rules: keys not listed are ignored, a key given twice or a required key missing fails the
// read, a value of another JSON type fails it (null only where allowed), strings are kept as sent,
// integers must be whole and 0 to 2^64 - 1.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.h"
#include "base/uuid.h"
#include "client/entitlements.h"

namespace zvn {

// One font of the online catalog.
struct RemoteFont {
    Uuid id;
    std::string sha256;  // its form is not checked when read
    std::string fileName;
    std::uint64_t sizeBytes = 0;

    friend bool operator==(RemoteFont const&, RemoteFont const&) = default;
};

// One page of GET "/api/sync/v1/fonts".
struct FontManifestResponse {
    std::vector<RemoteFont> fonts;
    FontEntitlements entitlements;
    std::string snapshot;
    std::optional<Uuid> nextCursor;  // missing or null: none
    bool complete = false;
};

// The reply to POST "/api/sync/v1/fonts".
struct RegisterFontResponse {
    RemoteFont font;
    bool uploadRequired = false;
    std::optional<std::string> uploadUrl;
    std::optional<std::string> uploadProtocol;
    // Ordered by name, byte-wise (case kept); a name given twice keeps the later value.
    std::optional<std::map<std::string, std::string>> uploadHeaders;
};

// The address to fetch a catalog font or a saved-project file from.
struct DownloadResponse {
    std::string downloadUrl;
};

[[nodiscard]] json::Read<RemoteFont> read_remote_font(json::Node const& node);
[[nodiscard]] json::Read<FontManifestResponse> read_font_manifest_response(json::Node const& node);
[[nodiscard]] json::Read<RegisterFontResponse> read_register_font_response(json::Node const& node);
[[nodiscard]] json::Read<DownloadResponse> read_download_response(json::Node const& node);

}  // namespace zvn
