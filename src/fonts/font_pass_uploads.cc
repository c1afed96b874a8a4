// The upload phase of the font pass.


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "client/api_client.h"
#include "client/transfer.h"
#include "config/config_store.h"
#include "fonts/font_pass.h"
#include "fonts/font_scan.h"
#include "logging/logging.h"
#include "platform/file_ops.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

// Uploads the selected local fonts one after another and records how each one ended. For each
// font, the service is first told its hash and description; if it wants the file, the bytes go by
// PUT to the URL it returned, and a last call confirms the upload. Errors are sorted by how far
// they reach: some end the phase, a rate limit repeats the same font after a sleep, and the rest
// cost only that font. Results gather in the shared FontRun as counts, outcomes, summary and fatal
// error, while a font that reached the service is also written to the saved config.
constexpr std::string_view UploadsTarget = "zvn_desktop_lib::sync";
// Sent with each registration and compared exactly with the reply, so an upload goes ahead only
// when both sides name the same protocol.
constexpr std::string_view UploadProtocol = "write-once-v1";
// A run waits out the service's rate limit at most this often, and never longer than
// LongestRateLimitWait at a time, so one sync cannot hold the worker for more than 45 minutes.
constexpr std::uint32_t MostRateLimitWaits = 30;
constexpr auto LongestRateLimitWait = 90s;
// Used when the error carries no retryAfter.
constexpr auto DefaultRateLimitWait = 30s;
constexpr char const* WaitingMessage = "Zelvane limits how fast fonts upload. Resuming shortly.";
constexpr char const* PausedImportSummary =
    "Zelvane paused this large import. The remaining fonts will continue during the next automatic sync.";

// The two ways an attempt can succeed. Both put the font in the catalog; they differ only in
// whether it counts as uploaded or skipped.
struct Uploaded {};
struct AlreadyStored {};
using AttemptResult = std::expected<std::variant<Uploaded, AlreadyStored>, ServiceError>;

// An absent text becomes an explicit JSON null, so the key is still present in the body.
nlohmann::ordered_json optional_text(std::optional<std::string> const& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json register_body(LocalFont const& font) {
    nlohmann::ordered_json body;
    body["familyName"] = optional_text(font.familyName);
    body["fileName"] = font.fileName;
    body["format"] = font.format;
    body["fullName"] = optional_text(font.fullName);
    body["postscriptName"] = optional_text(font.postscriptName);
    body["sha256"] = font.sha256;
    body["sizeBytes"] = font.sizeBytes;
    body["styleName"] = optional_text(font.styleName);
    body["uploadProtocol"] = UploadProtocol;
    return body;
}

// The write-once protocol: the service must promise that the address refuses to overwrite an
// object (If-None-Match: *), else an older server could replace a font another computer stored.
bool speaks_write_once(RegisterFontResponse const& reply) {
    if (reply.uploadProtocol != UploadProtocol || !reply.uploadHeaders) return false;
    auto const header = reply.uploadHeaders->find("If-None-Match");
    return header != reply.uploadHeaders->end() && header->second == "*";
}

// Compares exact lower-case names; any format other than otf and ttf is sent as a collection.
std::string content_type(std::string const& format) {
    if (format == "otf") return "font/otf";
    if (format == "ttf") return "font/ttf";
    return "font/collection";
}

// Reads the file for its PUT. The service stores the bytes under the hash registered from the
// scan, so a file changed since then must not go up: its next scan registers it anew.
std::expected<std::string, ServiceError> read_scanned_bytes(LocalFont const& font) {
    auto bytes = read_whole_file(font.path);
    if (!bytes) return std::unexpected(local_error(bytes.error()));
    // The size is compared first, so a file whose length changed is refused without being hashed.
    if (bytes->size() != font.sizeBytes || sha256_hex(*bytes) != font.sha256)
        return std::unexpected(local_error(font.fileName + " changed since it was scanned. It will be uploaded at the next sync."));
    return std::move(*bytes);
}

// Takes the bytes by value and moves them into the request, so a large font is not copied here. A
// missing reply and an unexpected status both come back as errors.
std::expected<void, ServiceError> store_bytes(ApiClient& client, std::string const& url, LocalFont const& font,
                                              std::string bytes) {
    std::vector<HttpHeader> headers{{"if-none-match", "*"}, {"content-type", content_type(font.format)}};
    auto reply = transfer_send(client, "PUT", url, std::move(headers), std::move(bytes));
    if (!reply) return std::unexpected(std::move(reply.error()));
    // 412: the address already holds the object, stored by an earlier attempt or another computer.
    if ((reply->status >= 200 && reply->status <= 299) || reply->status == 412) return {};
    return std::unexpected(service_error_from_response(ErrorOrigin::transfer, *reply));
}

// The order matters: the file is read only after the service asks for it, so a font it already
// holds costs one request and no disk read. Each call starts again from registration. If an
// earlier attempt stored the bytes but failed to confirm, the PUT may answer 412, which counts as
// stored, and the confirmation is sent again.
AttemptResult upload_attempt(ApiClient& client, LocalFont const& font) {
    auto registered = api_post_register_font(client, "/api/sync/v1/fonts", register_body(font));
    if (!registered) return std::unexpected(std::move(registered.error()));
    if (!registered->uploadRequired) return AlreadyStored{};
    if (!speaks_write_once(*registered))
        return std::unexpected(local_error("The server requires an update before this font can be uploaded safely."));
    if (!registered->uploadUrl) return std::unexpected(local_error("Zelvane did not provide a font upload URL."));
    auto bytes = read_scanned_bytes(font);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto stored = store_bytes(client, *registered->uploadUrl, font, std::move(*bytes)); !stored)
        return std::unexpected(std::move(stored.error()));
    auto const path = "/api/sync/v1/fonts/" + to_string(registered->font.id) + "/complete";
    if (auto confirmed = api_post_no_reply(client, path, nlohmann::ordered_json::object()); !confirmed)
        return std::unexpected(std::move(confirmed.error()));
    return Uploaded{};
}

// `resume_in` is in seconds and is given only with the Waiting status.
void send_status(FontRun& run, LocalFont const& font, SyncFontStatus status,
                 std::optional<std::string> message = std::nullopt,
                 std::optional<std::uint64_t> resume_in = std::nullopt) {
    run.report_font(SyncFontPayload{font.sha256, font.fileName, status, std::move(message), resume_in});
}

// The font is in the catalog now: it leaves the selection and counts as remote.
std::expected<void, ServiceError> mark_in_catalog(FontRun& run, std::string const& sha256) {
    auto saved = update_config([&](AppConfig& config) {
        // If the config now carries another device id, it is left as it is, and the call still
        // succeeds.
        if (config.deviceId != run.deviceId) return;
        config.selectedLocalFontHashes.erase(sha256);
        // The count grows only when the hash is new to the set, so marking a font twice does not
        // count it twice. With the hash here and gone from the selection, font_selected_for_sync
        // is false for it even with syncAllFonts on.
        if (config.remoteFontHashes.insert(sha256).second) ++config.remoteFontCount;
    });
    if (!saved) return std::unexpected(local_error(std::move(saved.error())));
    return {};
}

// Font goes on to the next font; EndPhase leaves the remaining ones untried.
enum class Next { Font, EndPhase };

// Waits out the rate limit; false when the run has used up its waits.
bool wait_for_rate_limit(FontRun& run, LocalFont const& font, ServiceError const& error) {
    // The counter lives in the run, so all fonts share one budget: after 30 waits, the next rate
    // limit is not waited out.
    if (run.rateLimitWaits >= MostRateLimitWaits) return false;
    // A retryAfter of 12 s waits 12 s, 300 s is cut to 90 s, and none gives 30 s.
    auto const wait = std::min<std::chrono::seconds>(error.retryAfter.value_or(DefaultRateLimitWait), LongestRateLimitWait);
    auto const seconds = static_cast<std::uint64_t>(wait.count());
    log_info(UploadsTarget, "Upload rate limit reached; resuming in {}s.", seconds);
    // Sent before the sleep, so that the wait is announced while it lasts.
    send_status(run, font, SyncFontStatus::Waiting, WaitingMessage, seconds);
    run.sleep(wait);
    ++run.rateLimitWaits;
    return true;
}

// Repeats the attempt until it succeeds or fails for a reason other than a rate limit that can be
// waited out. The returned error means only that the config could not be saved; a failed upload is
// reported through the run and the Next value.
std::expected<Next, ServiceError> upload_font(FontRun& run, LocalFont const& font) {
    for (;;) {
        send_status(run, font, SyncFontStatus::Uploading);
        auto attempt = upload_attempt(run.client, font);
        if (attempt) {
            // The config is saved first, so the font is reported as uploaded only once its catalog
            // mark is stored.
            if (auto marked = mark_in_catalog(run, font.sha256); !marked) return std::unexpected(marked.error());
            send_status(run, font, SyncFontStatus::Uploaded);
            record_uploaded_hash(run.outcomes, font.sha256);
            record_font_success(run.outcomes, FontOperation::Upload, font.fileName);
            ++(std::holds_alternative<Uploaded>(*attempt) ? run.counts.uploaded : run.counts.skipped);
            return Next::Font;
        }
        auto const& error = attempt.error();
        // The whole error goes into run.fatal here, whereas a plan limit below ends the phase with
        // only a summary text.
        if (is_rejected_credential(error) || is_sync_paused(error)) {
            send_status(run, font, SyncFontStatus::Failed, error.message);
            run.fatal = error;
            return Next::EndPhase;
        }
        if (is_plan_limit_error(error)) {
            send_status(run, font, SyncFontStatus::Failed, error.message);
            run.summary = error.message;
            return Next::EndPhase;
        }
        if (is_rate_limited(error)) {
            // The next round registers the font again instead of reusing the earlier upload URL.
            if (wait_for_rate_limit(run, font, error)) continue;
            send_status(run, font, SyncFontStatus::Failed, error.message);
            run.summary = PausedImportSummary;
            return Next::EndPhase;
        }
        send_status(run, font, SyncFontStatus::Failed, error.message);
        // A later failure of this kind overwrites the summary, so it names the last such font; the
        // recorded font errors are added one by one.
        run.summary = font.fileName + ": " + error.message;
        record_font_error(run.outcomes, FontOperation::Upload, font.fileName, error.message, run.clock.now_utc());
        // A failed font raises both counters, so skipped includes the failed ones and the two must
        // not be added up.
        ++run.counts.skipped;
        ++run.counts.failed;
        return Next::Font;
    }
}

}  // namespace

// An error is returned only when the config could not be saved. A phase that ended early also
// returns success, and its reason is in run.fatal or run.summary. The fonts are references, so
// their walk must outlive the call.
std::expected<void, ServiceError> upload_fonts(FontRun& run, LocalFontRefs const& fonts) {
    auto const limit = font_file_limit(run.config.entitlements.maxFontFileBytes);
    auto const selected = [&](LocalFont const& font) { return font_selected_for_sync(run.config, font.sha256); };
    // Counted with the same test the loop uses, oversized fonts included, so that the progress
    // total fits the fonts visited.
    auto const total = static_cast<std::uint64_t>(std::ranges::count_if(fonts, selected));
    std::uint64_t done = 0;
    for (LocalFont const& font : fonts) {
        if (!selected(font)) continue;
        // Passes the number of fonts before this one: three selected fonts report 0, 1 and 2 of 3.
        run.progress("uploading", done++, total);
        // Checked before any request is made; a font of exactly the limit still goes up. For the
        // message, a limit of 1,500,000 bytes reads as 2 MB.
        if (font.sizeBytes > limit) {
            auto message = fmt::format("{} is larger than the {} MB per-file limit.", font.fileName,
                                       limit_in_megabytes(limit));
            // This call gets a copy of the message, because the next one moves it away.
            send_status(run, font, SyncFontStatus::Failed, message);
            record_font_error(run.outcomes, FontOperation::Upload, font.fileName, std::move(message),
                              run.clock.now_utc());
            ++run.counts.skipped;
            ++run.counts.failed;
            continue;
        }
        auto next = upload_font(run, font);
        if (!next) return std::unexpected(std::move(next.error()));
        if (*next == Next::EndPhase) break;
    }
    return {};
}

}  // namespace zvn
