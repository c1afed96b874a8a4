#pragma once

// The two requests of self-update, on libcurl: the manifest, under one time limit for the whole
// exchange, and the package, which may be large and come over a slow line, so it is bounded by a
// slowest rate instead: a download that falls below it over any window ends. With the size cap
// that bounds the whole download, so a server that drips a byte now and then cannot hold an
// installation (and the user's next one) for ever. Both bodies are capped, both go only to https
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
    // Each window in turn, from the request on, must bring at least min_rate bytes per second:
    // a slow line that still moves goes on, and the largest package takes at most about
    // max_bytes / min_rate + window (nine hours), not for ever. A connection not made within
    // one window ends the download too.
    std::uint64_t min_rate = 16 * 1024;
    std::chrono::seconds window{60};
};

// The address refusal, also what a check says of an offer that names such an address.
inline constexpr std::string_view PackageAddressRefused =
    "the update package address must use a secure protocol like `https`";

// Takes every piece of the body in order; a failure (a full disk) ends the download with its text.
using DownloadSink = std::function<std::expected<void, std::string>(std::string_view piece)>;
// Called after every piece of the body with the bytes received so far and the announced size.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Streams the package into `sink`, or fails with the reason it did not arrive ("Download request
// failed with status: 404 Not Found", the transport's or the sink's text, the size, rate or
// address refusal).
[[nodiscard]] std::expected<void, std::string> download_package(std::string const& url, std::string const& user_agent,
                                                                DownloadLimits const& limits, DownloadSink const& sink,
                                                                DownloadProgress const& on_progress);

}  // namespace zvn
