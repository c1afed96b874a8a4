#pragma once

// The plan limits that the service grants (`FontEntitlements`) and one recent sync problem
// (`FontError`, shared by the font, graphics and saved-project lists), with their JSON forms.
// They cross config.json, the service's replies and the page, so one reader and one writer
// serve all three.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/json_io.h"

namespace zvn {

struct FontEntitlements {
    std::string tier = "free";
    std::uint64_t maxFonts = 0;
    std::uint64_t maxDesktopDevices = 0;
    std::uint64_t maxFontFileBytes = 52'428'800;  // 50 MiB
    std::uint64_t storageMB = 500;

    friend bool operator==(FontEntitlements const&, FontEntitlements const&) = default;
};

enum class FontOperation { Upload, Install, Remove };

struct FontError {
    FontOperation operation = FontOperation::Upload;
    std::string fileName;
    std::string message;
    UtcTime occurredAt{};

    friend bool operator==(FontError const&, FontError const&) = default;
};

// Readers: every key required, a repeated key and a wrong JSON type are errors, unknown keys
// are skipped. No value is defaulted here; the free-plan defaults belong to the configuration.
[[nodiscard]] json::Read<FontEntitlements> read_font_entitlements(json::Node const& node);
// Exactly "upload", "install" or "remove", case-sensitive.
[[nodiscard]] json::Read<FontOperation> read_font_operation(json::Node const& node);
[[nodiscard]] json::Read<FontError> deserialize_font_error(json::Node const& node);
// A JSON array of FontError objects, in their order.
[[nodiscard]] json::Read<std::vector<FontError>> read_font_errors(json::Node const& node);

[[nodiscard]] std::string_view font_operation_name(FontOperation operation);

// The values in key order, for embedding in a file (pretty) or a payload (compact).
[[nodiscard]] nlohmann::ordered_json to_json(FontEntitlements const& entitlements);
[[nodiscard]] nlohmann::ordered_json to_json(FontError const& error);
[[nodiscard]] nlohmann::ordered_json to_json(std::vector<FontError> const& errors);

// Compact text for the page.
[[nodiscard]] std::string font_entitlements_json(FontEntitlements const& entitlements);
[[nodiscard]] std::string font_error_json(FontError const& error);

}  // namespace zvn
