/*
 * Turns calls on the service's HTTP API into typed results or a ServiceError. A request gets its
 * address from url_for and goes through ApiClient::exchange, which adds the credential and applies
 * the status rule; the reply is then decoded by a record reader, returned raw or reduced to
 * success or failure. Errors from exchange pass through the helpers unchanged. Failures of a
 * reply's body are judged after that, by decode_reply or the download functions, because exchange
 * does not look at them. Clients come from api_client_new, whose checks the constructor does not
 * repeat.
 */
#include "client/api_client.h"

#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "client/catalog_records.h"
#include "client/change_records.h"
#include "client/graphics_records.h"
#include "client/http_session.h"
#include "client/pairing_records.h"
#include "client/projects_records.h"
#include "client/url_guard.h"

namespace zvn {
namespace {

// The url stays unset here; the callers fill it in from url_for before sending.
HttpRequest json_text_request(std::string method, std::string body_text) {
    HttpRequest request;
    request.method = std::move(method);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body_text);
    return request;
}

HttpRequest json_request(std::string method, JsonBody const& body) {
    return json_text_request(std::move(method), json::write_compact_sorted(body));
}

// Decodes a successful reply's whole body with the record's reader; any failure (the body broke
// off or ran out of time, is not JSON, or the reader rejects it) is the unreadable-response error.
template <class Record>
std::expected<Record, ServiceError> decode_reply(HttpReply const& reply,
                                                 json::Read<Record> (*reader)(json::Node const&)) {
    // Tested before parsing, since a body cut short can still be valid JSON: 123 cut to 12 parses
    // as a number.
    if (reply.body_error) {
        return std::unexpected{unreadable_response_error()};
    }
    auto document = json::parse(reply.body);
    if (!document) {
        return std::unexpected{unreadable_response_error()};
    }
    auto record = reader(document->root());
    if (!record) {
        return std::unexpected{unreadable_response_error()};
    }
    return std::move(*record);
}

// A transport or status error is passed on as it is; the reader runs only on a reply that exchange
// accepted.
template <class Record>
std::expected<Record, ServiceError> decode(std::expected<HttpReply, ServiceError> reply,
                                           json::Read<Record> (*reader)(json::Node const&)) {
    if (!reply) {
        return std::unexpected{std::move(reply.error())};
    }
    return decode_reply(*reply, reader);
}

// Sets no method, so the request goes out with HttpRequest's default. The reader passed in fixes
// the record type, which is how one template serves manifests, changes, projects and downloads.
template <class Record>
std::expected<Record, ServiceError> get_record(ApiClient& client, std::string_view path,
                                               json::Read<Record> (*reader)(json::Node const&)) {
    HttpRequest request;
    request.url = client.url_for(path);
    return decode(client.exchange(std::move(request), true), reader);
}

template <class Record>
std::expected<Record, ServiceError> send_json_record(ApiClient& client, std::string method, std::string_view path,
                                                     JsonBody const& body,
                                                     json::Read<Record> (*reader)(json::Node const&)) {
    HttpRequest request = json_request(std::move(method), body);
    request.url = client.url_for(path);
    return decode(client.exchange(std::move(request), true), reader);
}

// The shared tail of a graphic upload and a graphic update.
std::expected<GraphicResponse, ServiceError> api_finish_graphic(ApiClient& client, HttpRequest request) {
    // Expects method, address, headers and body to be set already; the two callers differ in how
    // they build them.
    return decode(client.exchange(std::move(request), true), read_graphic_response);
}

}  // namespace

ApiClient::ApiClient(std::string base_url, std::optional<std::string> token, std::unique_ptr<HttpSession> http)
    : base_url_{std::move(base_url)}, token_{std::move(token)}, http_{std::move(http)} {}
// Defaulted in this file because the header only forward-declares HttpSession, and unique_ptr
// needs the full type to destroy it.
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

// The path is appended as given, so it has to bring its own leading slash: base "x//" and path
// "/a" give "x/a", while path "a" would give "xa".
std::string ApiClient::url_for(std::string_view path) const {
    std::string_view base = base_url_;
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    return std::string{base} + std::string{path};
}

// The request is taken by value, so the header added here and the redirect setting stay out of the
// caller's copy. With the status rule off, a 404 comes back as an ordinary reply. A returned reply
// may still carry body_error, which the caller has to check if it needs the body.
std::expected<HttpReply, ServiceError> ApiClient::exchange(HttpRequest request, bool apply_status_rule) {
    if (token_) {
        request.headers.push_back({"Authorization", "Bearer " + *token_});
    }
    // Overrides whatever the caller chose, so a redirect status such as 302 reaches the status
    // rule below and, where that applies, becomes an error.
    request.follow_redirects = false;
    auto reply = http_->send(request);
    if (!reply) {
        return std::unexpected{service_error_from_transport(reply.error())};
    }
    if (apply_status_rule && !is_success_status(reply->status)) {
        return std::unexpected{service_error_from_response(ErrorOrigin::response, *reply)};
    }
    return std::move(*reply);
}

// The credential and the address are checked before the HTTP session is built, so a refused client
// creates none. The address is stored as given, trailing slashes included, and base_url() returns
// it that way; url_for trims it for each request.
std::expected<ApiClient, ServiceError> api_client_new(std::string server_url, std::optional<std::string> token,
                                                      std::chrono::milliseconds total,
                                                      std::chrono::milliseconds connect) {
    if (token && has_line_break_or_nul(*token)) {
        return std::unexpected{local_error(
            "The stored computer credential is damaged. Disconnect this computer and connect it again.")};
    }
    // An address that does not parse at all is left to the request, which reports it as a
    // transport failure; one that parses must be safe for the credential and the pairing secret.
    std::string_view trimmed = server_url;
    // Trims the same way as url_for, so the address tested is the one requests are built on.
    while (trimmed.ends_with('/')) {
        trimmed.remove_suffix(1);
    }
    if (parse_url(trimmed) && !is_allowed_server_url(trimmed)) {
        return std::unexpected{local_error(
            "The server URL must begin with https:// (plain http is accepted only for this computer).")};
    }
    auto http = HttpSession::create(total, connect);
    if (!http) {
        return std::unexpected{local_error(std::move(http.error()))};
    }
    return ApiClient{std::move(server_url), std::move(token), std::move(*http)};
}

std::expected<ApiClient, ServiceError> api_client_new(std::string server_url, std::optional<std::string> token,
                                                      ClientTimeouts timeouts) {
    return api_client_new(std::move(server_url), std::move(token), timeouts.total, timeouts.connect);
}

std::expected<DownloadResponse, ServiceError> api_get_download(ApiClient& client, std::string_view path) {
    return get_record(client, path, read_download_response);
}

std::expected<FontManifestResponse, ServiceError> api_get_font_manifest(ApiClient& client, std::string_view path) {
    return get_record(client, path, read_font_manifest_response);
}

std::expected<ChangesResponse, ServiceError> api_get_changes(ApiClient& client, std::string_view path) {
    return get_record(client, path, read_changes_response);
}

std::expected<GraphicsManifestResponse, ServiceError> api_get_graphics_manifest(ApiClient& client,
                                                                               std::string_view path) {
    return get_record(client, path, read_graphics_manifest_response);
}

// Any body_error stays in the returned reply; read_graphics_manifest_reply tests for it, and a
// caller that uses the body directly has to do so itself.
std::expected<HttpReply, ServiceError> api_get_reply(ApiClient& client, std::string_view path) {
    HttpRequest request;
    request.url = client.url_for(path);
    return client.exchange(std::move(request), true);
}

// Makes no status check: it relies on the reply having passed exchange with the status rule on, as
// api_get_reply arranges.
std::expected<GraphicsManifestResponse, ServiceError> read_graphics_manifest_reply(HttpReply const& reply) {
    return decode_reply(reply, read_graphics_manifest_response);
}

std::expected<ProjectsResponse, ServiceError> api_get_projects(ApiClient& client, std::string_view path) {
    return get_record(client, path, read_projects_response);
}

std::expected<void, ServiceError> api_post_no_reply(ApiClient& client, std::string_view path, JsonBody const& body) {
    return api_post_text_no_reply(client, path, json::write_compact_sorted(body));
}

std::expected<void, ServiceError> api_post_text_no_reply(ApiClient& client, std::string_view path,
                                                         std::string body_text) {
    HttpRequest request = json_text_request("POST", std::move(body_text));
    request.url = client.url_for(path);
    // The body is not needed (a check-in may answer 204 without one); only an error body is read.
    request.skip_success_body = true;
    // The reply is examined just for failure; its body_error is not consulted, so a 2xx status
    // counts as done.
    auto reply = client.exchange(std::move(request), true);
    if (!reply) {
        return std::unexpected{std::move(reply.error())};
    }
    return {};
}

std::expected<PairingStartResponse, ServiceError> api_post_pairing_start(ApiClient& client, std::string_view path,
                                                                        JsonBody const& body) {
    return send_json_record(client, "POST", path, body, read_pairing_start_response);
}

std::expected<RegisterFontResponse, ServiceError> api_post_register_font(ApiClient& client, std::string_view path,
                                                                        JsonBody const& body) {
    return send_json_record(client, "POST", path, body, read_register_font_response);
}

std::expected<DevicePatchResponse, ServiceError> api_patch_device(ApiClient& client, std::string_view path,
                                                                 JsonBody const& body) {
    return send_json_record(client, "PATCH", path, body, read_device_patch_response);
}

std::expected<GraphicResponse, ServiceError> api_patch_graphic(ApiClient& client, std::string_view path,
                                                              JsonBody const& body) {
    HttpRequest request = json_request("PATCH", body);
    request.url = client.url_for(path);
    return api_finish_graphic(client, std::move(request));
}

// The body is moved in as it is, without JSON encoding, so it may hold binary data. The query is
// joined to the path before url_for puts the base in front.
std::expected<GraphicResponse, ServiceError> api_send_graphic(ApiClient& client, std::string_view method,
                                                             std::string_view path, std::vector<QueryPair> const& query,
                                                             std::string_view content_type, std::string body) {
    HttpRequest request;
    request.method = std::string{method};
    request.url = client.url_for(path_with_query(path, query));
    request.headers.push_back({"Content-Type", std::string{content_type}});
    request.body = std::move(body);
    return api_finish_graphic(client, std::move(request));
}

std::expected<HttpReply, ServiceError> api_post_raw(ApiClient& client, std::string_view path, JsonBody const& body) {
    HttpRequest request = json_request("POST", body);
    request.url = client.url_for(path);
    // Passing false turns the status rule off, so the caller sees a status such as 409 together
    // with its body and decides for itself.
    return client.exchange(std::move(request), false);
}

std::expected<std::pair<std::uint16_t, nlohmann::ordered_json>, ServiceError> api_delete_json(ApiClient& client,
                                                                                             std::string_view path) {
    HttpRequest request;
    request.method = "DELETE";
    request.url = client.url_for(path);
    auto reply = client.exchange(std::move(request), true);
    if (!reply) {
        return std::unexpected{std::move(reply.error())};
    }
    nlohmann::ordered_json value;  // null
    // By now the service has answered with success, so a broken or non-JSON body does not turn the
    // deletion into an error; value keeps its null.
    if (!reply->body_error) {
        if (auto document = json::parse(reply->body)) {
            value = document->root().to_json();
        }
    }
    return std::pair{reply->status, std::move(value)};
}

std::expected<void, ServiceError> api_delete(ApiClient& client, std::string_view path) {
    HttpRequest request;
    request.method = "DELETE";
    request.url = client.url_for(path);
    // The status alone tells the outcome here, unlike in api_delete_json, which hands the body
    // back.
    request.skip_success_body = true;
    auto reply = client.exchange(std::move(request), true);
    if (!reply) {
        return std::unexpected{std::move(reply.error())};
    }
    return {};
}

// The limit and the sink travel with the request, and the outcome is judged after exchange
// returns. A transfer stopped by the sink gets no error of its own here, so a caller whose sink
// can stop has to look at sink_stopped.
std::expected<HttpReply, ServiceError> api_get_into(ApiClient& client, std::string_view path, std::uint64_t limit,
                                                    std::function<bool(std::string_view)> sink) {
    HttpRequest request;
    request.url = client.url_for(path);
    request.body_limit = limit;
    request.body_sink = std::move(sink);
    auto reply = client.exchange(std::move(request), true);
    if (!reply) {
        return std::unexpected{std::move(reply.error())};
    }
    // Tested before body_error, so a reply marked with both gives the local size error and not the
    // transient one.
    if (reply->body_over_limit) {
        return std::unexpected{local_error("The download is larger than the supported size.")};
    }
    if (reply->body_error) {
        return std::unexpected{transient_error("The download was interrupted: " + *reply->body_error)};
    }
    return reply;
}

std::expected<std::string, ServiceError> api_get_bytes_capped(ApiClient& client, std::string_view path,
                                                             std::uint64_t limit) {
    // An empty sink leaves the body to be collected in the reply, so up to limit bytes are held in
    // memory.
    auto reply = api_get_into(client, path, limit, {});
    if (!reply) {
        return std::unexpected{std::move(reply.error())};
    }
    return std::move(reply->body);
}

}  // namespace zvn
