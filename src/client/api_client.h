#pragma once

// The client of the service's HTTP API: one per operation (a sync run, a change-feed poll, a
// pairing step, a device change), with that operation's two time limits, dropped at its end.
//
// Every request goes to the base URL (every trailing "/" removed) followed by the path; it carries
// "Authorization: Bearer <credential>" when the client holds one; JSON bodies go compact with
// their keys in ascending byte order; 200 to 299 is success, any other status becomes
// service_error_from_response with origin `response`, no usable reply
// service_error_from_transport, and a success whose body does not read as the expected record
// unreadable_response_error(), as does a body longer than MaxReplyBodyBytes. Redirects of the
// service API are not followed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "client/http_reply.h"
#include "client/service_error.h"
#include "client/url.h"

namespace zvn {

class HttpSession;
struct HttpRequest;
struct ChangesResponse;
struct DevicePatchResponse;
struct DownloadResponse;
struct FontManifestResponse;
struct GraphicResponse;
struct GraphicsManifestResponse;
struct PairingStartResponse;
struct ProjectsResponse;
struct RegisterFontResponse;

struct ClientTimeouts {
    std::chrono::milliseconds total;
    std::chrono::milliseconds connect;
};
// A sync run and all its steps, pairing start and claim, device rename and resume, and the
// removal of a font from the online catalog.
inline constexpr ClientTimeouts SyncRunTimeouts{std::chrono::seconds{120}, std::chrono::seconds{15}};
inline constexpr ClientTimeouts ChangeFeedTimeouts{std::chrono::seconds{20}, std::chrono::seconds{10}};
inline constexpr ClientTimeouts DisconnectTimeouts{std::chrono::seconds{10}, std::chrono::seconds{5}};

class ApiClient {
public:
    ApiClient(ApiClient&&) noexcept;
    ApiClient& operator=(ApiClient&&) noexcept;
    ~ApiClient();

    [[nodiscard]] std::string const& base_url() const { return base_url_; }
    // The base URL without its trailing slashes, followed by the path.
    [[nodiscard]] std::string url_for(std::string_view path) const;

    // Sends one request to the service API under the client's rules (credential, status rule).
    [[nodiscard]] std::expected<HttpReply, ServiceError> exchange(HttpRequest request, bool apply_status_rule);
    // The HTTP layer itself, for the addresses the service hands out (client/transfer.h).
    [[nodiscard]] HttpSession& http() { return *http_; }

private:
    friend std::expected<ApiClient, ServiceError> api_client_new(std::string, std::optional<std::string>,
                                                                 std::chrono::milliseconds, std::chrono::milliseconds);
    ApiClient(std::string base_url, std::optional<std::string> token, std::unique_ptr<HttpSession> http);

    std::string base_url_;
    std::optional<std::string> token_;
    std::unique_ptr<HttpSession> http_;
};

// Fails (origin local) when the HTTP client cannot be built, when the server URL is neither
// https nor http to this computer (the credential and the pairing secret would travel in the
// clear), or when the credential holds a line break or NUL (it could forge headers).
[[nodiscard]] std::expected<ApiClient, ServiceError> api_client_new(std::string server_url,
                                                                    std::optional<std::string> token,
                                                                    std::chrono::milliseconds total,
                                                                    std::chrono::milliseconds connect);
[[nodiscard]] std::expected<ApiClient, ServiceError> api_client_new(std::string server_url,
                                                                    std::optional<std::string> token,
                                                                    ClientTimeouts timeouts);

using JsonBody = nlohmann::ordered_json;

[[nodiscard]] std::expected<DownloadResponse, ServiceError> api_get_download(ApiClient& client, std::string_view path);
[[nodiscard]] std::expected<FontManifestResponse, ServiceError> api_get_font_manifest(ApiClient& client,
                                                                                     std::string_view path);
[[nodiscard]] std::expected<ChangesResponse, ServiceError> api_get_changes(ApiClient& client, std::string_view path);
[[nodiscard]] std::expected<GraphicsManifestResponse, ServiceError> api_get_graphics_manifest(ApiClient& client,
                                                                                             std::string_view path);
[[nodiscard]] std::expected<ProjectsResponse, ServiceError> api_get_projects(ApiClient& client, std::string_view path);
// A GET whose successful reply is handed back unread, for a caller that keeps what it made of an
// earlier reply with the same bytes; read_graphics_manifest_reply then reads it exactly as
// api_get_graphics_manifest would have.
[[nodiscard]] std::expected<HttpReply, ServiceError> api_get_reply(ApiClient& client, std::string_view path);
[[nodiscard]] std::expected<GraphicsManifestResponse, ServiceError> read_graphics_manifest_reply(
    HttpReply const& reply);

// Success is any 2xx; the reply's body is neither read nor required (a check-in answers 204).
[[nodiscard]] std::expected<void, ServiceError> api_post_no_reply(ApiClient& client, std::string_view path,
                                                                  JsonBody const& body);
// The same with the body already written as json::write_compact_sorted writes it.
[[nodiscard]] std::expected<void, ServiceError> api_post_text_no_reply(ApiClient& client, std::string_view path,
                                                                       std::string body_text);
[[nodiscard]] std::expected<PairingStartResponse, ServiceError> api_post_pairing_start(ApiClient& client,
                                                                                      std::string_view path,
                                                                                      JsonBody const& body);
[[nodiscard]] std::expected<RegisterFontResponse, ServiceError> api_post_register_font(ApiClient& client,
                                                                                      std::string_view path,
                                                                                      JsonBody const& body);
[[nodiscard]] std::expected<DevicePatchResponse, ServiceError> api_patch_device(ApiClient& client,
                                                                               std::string_view path,
                                                                               JsonBody const& body);
[[nodiscard]] std::expected<GraphicResponse, ServiceError> api_patch_graphic(ApiClient& client, std::string_view path,
                                                                            JsonBody const& body);
// A raw body with the caller's Content-Type; the query pairs are appended form-encoded, in order.
[[nodiscard]] std::expected<GraphicResponse, ServiceError> api_send_graphic(ApiClient& client, std::string_view method,
                                                                           std::string_view path,
                                                                           std::vector<QueryPair> const& query,
                                                                           std::string_view content_type,
                                                                           std::string body);
// Every reply that arrives, whatever its status; only a transport failure is an error.
[[nodiscard]] std::expected<HttpReply, ServiceError> api_post_raw(ApiClient& client, std::string_view path,
                                                                  JsonBody const& body);
// The status and the body as JSON; a body that is empty or not JSON reads as null.
[[nodiscard]] std::expected<std::pair<std::uint16_t, nlohmann::ordered_json>, ServiceError> api_delete_json(
    ApiClient& client, std::string_view path);
[[nodiscard]] std::expected<void, ServiceError> api_delete(ApiClient& client, std::string_view path);
// The body, at most `limit` bytes: "The download is larger than the supported size." (local)
// past it, "The download was interrupted: {}" (transient) when the body breaks off.
[[nodiscard]] std::expected<std::string, ServiceError> api_get_bytes_capped(ApiClient& client, std::string_view path,
                                                                           std::uint64_t limit);
// The same GET with a successful reply's body handed to `sink` as it arrives instead of kept
// (HttpRequest::body_sink), with the same errors; a sink that stopped it leaves `sink_stopped` set.
[[nodiscard]] std::expected<HttpReply, ServiceError> api_get_into(ApiClient& client, std::string_view path,
                                                                std::uint64_t limit,
                                                                std::function<bool(std::string_view)> sink);

}  // namespace zvn
