/*
 * Answers the font routes from an in-memory catalog that tests and request handlers share under
 * one mutex. An upload passes through three handlers: register_font hands out an id and address,
 * store keeps the bytes sent there, and complete compares their hash with the registered one
 * before the font joins the catalog. Downloads take two steps, first an address and then the
 * bytes. Changes to the catalog raise version_, which page puts in its snapshot token. Test hooks
 * run while the mutex is free, so they may call back into the service.
 */
#include "support/font_service.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/sha256.h"

namespace zvn::test {
namespace {

using Json = nlohmann::ordered_json;

// The routes, the handed-out addresses and id_after share this prefix, so an id cut from a request
// path matches the one that was issued.
constexpr char const* Storage = "/storage/fonts/";

// The number fills the last 12 hex digits, where page reads it back from a cursor. Different
// prefixes keep added fonts, registered fonts and cursors apart.
std::string numbered_uuid(char const* prefix, std::uint64_t n) { return fmt::format("{}-0000-4000-8000-{:012x}", prefix, n); }

Json font_json(CatalogFont const& font) {
    return Json{{"id", font.id}, {"sha256", font.sha256}, {"fileName", font.fileName}, {"sizeBytes", font.sizeBytes}};
}

// The id in ".../fonts/<id>/..." or "/storage/fonts/<id>".
std::string id_after(std::string const& path, std::string const& prefix) {
    // Without a further slash, find gives npos and the whole rest is the id.
    auto rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" without two hex digits after it is kept as it stands, so "%zz" stays "%zz" while "%26"
// becomes "&".
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Splits at "&" and "=" before decoding, so an encoded "&" stays inside its value. The first match
// wins. A key without "=" gives an empty string, an absent key nullopt.
std::optional<std::string> query_value(std::string const& query, std::string const& key) {
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        auto pair = std::string_view{query}.substr(start, end - start);
        auto eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) == key)
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        // For the last pair end equals the query size, so start passes it and the loop stops.
        start = end + 1;
    }
    return std::nullopt;
}

// The handlers capture this, so the object must stay alive and in place as long as the service can
// call them.
FontService::FontService(TestService& service) : service_(service) {
    service.on("GET", "/api/sync/v1/fonts", [this](RecordedRequest const& r) { return page(r); });
    service.on("POST", "/api/sync/v1/fonts", [this](RecordedRequest const& r) { return register_font(r); });
    service.on("POST", "/api/sync/v1/fonts/*", [this](RecordedRequest const& r) { return complete(r); });
    service.on("GET", "/api/sync/v1/fonts/*", [this](RecordedRequest const& r) { return download_address(r); });
    service.on("PUT", std::string(Storage) + "*", [this](RecordedRequest const& r) { return store(r); });
    service.on("GET", std::string(Storage) + "*", [this](RecordedRequest const& r) { return download(r); });
}

CatalogFont FontService::add(std::string file_name, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Braces evaluate from left to right, so the hash and the size are taken before bytes is moved
    // away.
    CatalogFont font{numbered_uuid("c0000000", next_id_++), sha256_hex(bytes), std::move(file_name), bytes.size(),
                     std::move(bytes)};
    catalog_.push_back(font);
    ++version_;
    return font;
}

// Removes all entries with this hash; the version rises even when none matched.
void FontService::remove(std::string const& sha256) {
    std::lock_guard lock(mutex_);
    std::erase_if(catalog_, [&](CatalogFont const& font) { return font.sha256 == sha256; });
    ++version_;
}

std::vector<CatalogFont> FontService::catalog() const {
    std::lock_guard lock(mutex_);
    return catalog_;
}

// Must be above zero: with 0 a filled catalog yields empty pages that keep naming a next one.
void FontService::set_page_size(std::size_t fonts) {
    std::lock_guard lock(mutex_);
    page_size_ = fonts;
}

void FontService::set_max_font_file_bytes(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    max_font_file_bytes_ = bytes;
}

void FontService::on_page(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    page_hook_ = std::move(hook);
}

void FontService::on_download(std::function<void(std::string const&)> hook) {
    std::lock_guard lock(mutex_);
    download_hook_ = std::move(hook);
}

// Includes uploads not yet confirmed, since stored ids are looked up among registered fonts as
// well as in the catalog.
std::map<std::string, std::string> FontService::uploads() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (auto const& [id, bytes] : stored_) {
        for (auto const& [rid, font] : registered_)
            if (rid == id) out[font.sha256] = bytes;
        for (auto const& font : catalog_)
            if (font.id == id) out[font.sha256] = bytes;
    }
    return out;
}

std::vector<std::string> FontService::page_queries() const {
    std::lock_guard lock(mutex_);
    return page_queries_;
}

// Page n holds fonts [n * size, (n + 1) * size); its cursor names page n + 1. The snapshot is the
// catalog's version, so any change between two pages shows.
Reply FontService::page(RecordedRequest const& request) {
    std::size_t index = 0;
    // A request without a cursor starts at page 0; a cursor ending in 00000000000a means page 10.
    if (auto after = query_value(request.query, "after")) index = std::stoull(after->substr(after->size() - 12), nullptr, 16);
    std::function<void(std::size_t)> hook;
    {
        std::lock_guard lock(mutex_);
        page_queries_.push_back(request.query);
        // The hook is copied under the lock and called after its release, because add and remove
        // take the same mutex and would deadlock. Locking again below lets this very page show the
        // hook's change.
        hook = page_hook_;
    }
    if (hook) hook(index);
    std::lock_guard lock(mutex_);
    auto fonts = Json::array();
    auto const first = index * page_size_;
    for (std::size_t i = first; i < catalog_.size() && i < first + page_size_; ++i) fonts.push_back(font_json(catalog_[i]));
    // With 5 fonts and pages of 2, page 1 holds fonts 2 and 3 and 4 < 5 promises another; page 2
    // holds font 4 and ends the list with a null cursor.
    bool const more = first + page_size_ < catalog_.size();
    Json body{{"fonts", fonts},
              {"entitlements", {{"tier", "pro"}, {"maxFonts", 1000}, {"maxDesktopDevices", 3},
                                {"maxFontFileBytes", max_font_file_bytes_}, {"storageMB", 5000}}},
              {"snapshot", fmt::format("v{} {}", version_, "&=")},  // characters a query must encode
              {"nextCursor", more ? Json(numbered_uuid("a0000000", index + 1)) : Json(nullptr)},
              {"complete", !more}};
    return Reply::json(200, body.dump());
}

Reply FontService::register_font(RecordedRequest const& request) {
    auto const body = Json::parse(request.body);
    std::lock_guard lock(mutex_);
    auto const sha256 = body.at("sha256").get<std::string>();
    // Only the catalog counts as known: registering the same hash again before it is confirmed
    // hands out another id and address.
    for (auto const& font : catalog_)
        if (font.sha256 == sha256)
            return Reply::json(200, Json{{"font", font_json(font)}, {"uploadRequired", false}}.dump());
    CatalogFont font{numbered_uuid("b0000000", next_id_++), sha256, body.at("fileName").get<std::string>(),
                     body.at("sizeBytes").get<std::uint64_t>(), {}};
    registered_[font.id] = font;
    Json reply{{"font", font_json(font)},
               {"uploadRequired", true},
               {"uploadUrl", service_.base_url() + Storage + font.id},
               {"uploadProtocol", "write-once-v1"},
               {"uploadHeaders", {{"If-None-Match", "*"}}}};
    return Reply::json(200, reply.dump());
}

Reply FontService::store(RecordedRequest const& request) {
    std::lock_guard lock(mutex_);
    auto const id = id_after(request.path, Storage);
    // The first bytes stay and a second PUT gets 412, whatever headers it carries. The id is not
    // checked here; complete refuses one that was never registered.
    if (stored_.contains(id)) return Reply::empty(412);
    stored_[id] = request.body;
    return Reply::empty(201);
}

// Confirms an upload: the font joins the catalog when its address holds the registered bytes.
Reply FontService::complete(RecordedRequest const& request) {
    std::lock_guard lock(mutex_);
    auto const id = id_after(request.path, "/api/sync/v1/fonts/");
    auto registered = registered_.find(id);
    auto stored = stored_.find(id);
    // Both iterators are tested before the hash comparison reads through them.
    if (registered == registered_.end() || stored == stored_.end() || sha256_hex(stored->second) != registered->second.sha256)
        return Reply::json(409, R"({"error":"The uploaded file does not match."})");
    auto font = registered->second;
    // The font keeps its registered id, so its download address is the one it was uploaded to.
    font.bytes = stored->second;
    catalog_.push_back(font);
    ++version_;
    return Reply::empty(204);
}

// Looks in the catalog alone, so a font still waiting for confirmation gets 404.
Reply FontService::download_address(RecordedRequest const& request) {
    std::lock_guard lock(mutex_);
    auto const id = id_after(request.path, "/api/sync/v1/fonts/");
    for (auto const& font : catalog_)
        if (font.id == id)
            return Reply::json(200, Json{{"downloadUrl", service_.base_url() + Storage + id}}.dump());
    return Reply::json(404, R"({"error":"Font not found."})");
}

Reply FontService::download(RecordedRequest const& request) {
    auto const id = id_after(request.path, Storage);
    std::function<void(std::string const&)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = download_hook_;
    }
    // Runs before the lookup, so a hook that removes the font turns this download into a 404.
    if (hook) hook(id);
    std::lock_guard lock(mutex_);
    for (auto const& font : catalog_)
        if (font.id == id) return Reply::bytes(200, font.bytes, "font/ttf");
    return Reply::empty(404);
}

}  // namespace zvn::test
