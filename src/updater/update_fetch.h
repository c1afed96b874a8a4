#pragma once

// The two requests of self-update, on libcurl: the manifest, under one time limit for the whole
// exchange, and the package, which may be large and come over a slow line, so it has no overall
// limit but ends when nothing arrives for a while. Both bodies are capped, both go only to https
// addresses (or plain http to this computer, a local test or development server), and redirects
// are followed only to https.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zvn {

struct FetchedManifest {
    std::uint16_t status = 0;
    std::string body;
};

// A manifest is a few lines of JSON with release notes; anything near this size is not one.
inline constexpr std::uint64_t MaxManifestBytes = 1 << 20;
inline constexpr std::chrono::seconds ManifestTimeout{20};

// The scheme check comes first: "The configured updater endpoint must use a secure protocol like
// `https`." Then the transport's text, or the status and the body (at most MaxManifestBytes;
// more is an error).
[[nodiscard]] std::expected<FetchedManifest, std::string> fetch_manifest(std::string const& url,
                                                                         std::string const& user_agent);

struct DownloadLimits {
    // The program's executable; a package this large is not one.
    std::uint64_t max_bytes = std::uint64_t{512} << 20;
    // Nothing received for this long ends the download; so does a connection not made in time.
    std::chrono::seconds stall{60};
};

// Called after every piece of the body with the bytes received so far and the announced size.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// The whole package, or the reason it did not arrive ("Download request failed with status: 404
// Not Found", the transport's text, the size or address refusal).
[[nodiscard]] std::expected<std::string, std::string> download_package(std::string const& url,
                                                                       std::string const& user_agent,
                                                                       DownloadLimits const& limits,
                                                                       DownloadProgress const& on_progress);

}  // namespace zvn
