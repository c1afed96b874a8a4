#pragma once

// What the sync side hands to the page: the report of one sync cycle and the payloads of the
// four sync events, each written as compact JSON with every key present (null where empty) in
// the order the page reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "adapters/graphics_outcome.h"

namespace zvn {

struct SyncReport {
    std::uint64_t scanned = 0;
    std::uint64_t uploaded = 0;
    std::uint64_t installed = 0;
    std::uint64_t removed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t waiting = 0;
    std::optional<GraphicsReport> graphics;  // none when the graphics step did not run
    std::uint64_t projectsDownloaded = 0;
    bool alreadyRunning = false;

    friend bool operator==(SyncReport const&, SyncReport const&) = default;
};

// The answer of a cycle that found another sync, write retry or installation running.
[[nodiscard]] SyncReport already_running_report();

struct SyncStartedPayload {
    std::string trigger;  // "auto", "manual", "tray", "watcher" or "remote"
};

struct SyncProgressPayload {
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0 when the phase has no count
};

struct SyncFinishedPayload {
    std::optional<SyncReport> report;  // on success
    std::optional<std::string> error;  // the error's message on failure
};

enum class SyncFontStatus { Uploading, Uploaded, Waiting, Failed };

struct SyncFontPayload {
    std::string sha256;
    std::string fileName;
    SyncFontStatus status = SyncFontStatus::Uploading;
    std::optional<std::string> message;
    std::optional<std::uint64_t> resumeInSeconds;  // only while waiting out a rate limit

    friend bool operator==(SyncFontPayload const&, SyncFontPayload const&) = default;
};

[[nodiscard]] std::string_view sync_font_status_name(SyncFontStatus status);

[[nodiscard]] nlohmann::ordered_json to_json(SyncReport const& report);
[[nodiscard]] nlohmann::ordered_json to_json(SyncStartedPayload const& payload);
[[nodiscard]] nlohmann::ordered_json to_json(SyncProgressPayload const& payload);
[[nodiscard]] nlohmann::ordered_json to_json(SyncFinishedPayload const& payload);
[[nodiscard]] nlohmann::ordered_json to_json(SyncFontPayload const& payload);

// The answer of the "sync_now" command.
[[nodiscard]] std::string sync_report_json(SyncReport const& report);

}  // namespace zvn
