/*
 * Plays a graphics library behind five HTTP routes, holding it in one vector that both the route
 * handlers and the test's direct calls reach under one mutex. Changes raise a version number,
 * which the listing sends as its snapshot and which also decides whether pages built earlier may
 * be served again. Hooks are copied under the mutex but called without it, so they may call back
 * into the service. The routes capture this object's address, so it must stay alive while requests
 * can arrive.
 */
#include "support/graphics_service.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "support/font_service.h"

namespace zvn::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr char const* GraphicPrefix = "/api/sync/v1/graphics/";

// The number goes into the last 12 digits in hex, so 10 ends in "00000000000a"; page() reads its
// cursor back from those digits. Graphics and cursors use different prefixes, so one is never
// mistaken for the other.
std::string numbered_graphic_id(char const* prefix, std::uint64_t n) { return fmt::format("{}-0000-4000-8000-{:012x}", prefix, n); }

// The listing and the single-graphic replies share this form. It gives the size of the bytes but
// not the bytes, which only download() sends.
Json graphic_json(LibraryGraphic const& graphic) {
    return Json{{"id", graphic.id},
                {"sha256", graphic.sha256},
                {"name", graphic.name},
                {"collection", graphic.collection},
                {"sizeBytes", graphic.bytes.size()}};
}

Reply graphic_reply(LibraryGraphic const& graphic) { return Reply::json(200, Json{{"graphic", graphic_json(graphic)}}.dump()); }

Reply not_found() { return Reply::json(404, R"({"error":"Graphic not found.","code":"not_found"})"); }

// The path must begin with GraphicPrefix, as it does for the wildcard routes; substr throws on a
// shorter one.
std::string id_in(std::string const& path) { return path.substr(std::string_view(GraphicPrefix).size()); }

// The service's name for an uploaded file: its file name without ".svg".
std::string name_of(std::string file_name) {
    // The match is case-sensitive: "logo.svg" becomes "logo", while "logo.SVG" stays whole.
    if (file_name.size() >= 4 && file_name.ends_with(".svg")) file_name.resize(file_name.size() - 4);
    return file_name;
}

}  // namespace

std::string library_graphic_json(LibraryGraphic const& graphic) { return graphic_json(graphic).dump(); }

GraphicsService::GraphicsService(TestService& service) {
    service.on("GET", "/api/sync/v1/graphics", [this](RecordedRequest const& r) { return page(r); });
    service.on("POST", "/api/sync/v1/graphics", [this](RecordedRequest const& r) {
        // The hook runs before the handler checks anything, so it also sees requests that are then
        // refused with 404, 409 or 422.
        changing(r);
        return upload(r);
    });
    service.on("PUT", std::string(GraphicPrefix) + "*", [this](RecordedRequest const& r) {
        changing(r);
        return update(r);
    });
    service.on("PATCH", std::string(GraphicPrefix) + "*", [this](RecordedRequest const& r) {
        changing(r);
        return move(r);
    });
    service.on("GET", std::string(GraphicPrefix) + "*", [this](RecordedRequest const& r) { return download(r); });
}

LibraryGraphic GraphicsService::add(std::string name, std::string collection, std::string bytes) {
    std::lock_guard lock(mutex_);
    // The bytes are copied, not moved: braces evaluate left to right, and the hash after them
    // still reads the parameter.
    LibraryGraphic graphic{numbered_graphic_id("d0000000", next_id_++), std::move(name), std::move(collection), bytes,
                           sha256_hex(bytes)};
    library_.push_back(graphic);
    ++version_;
    return graphic;
}

void GraphicsService::remove(std::string const& id) {
    std::lock_guard lock(mutex_);
    std::erase_if(library_, [&](LibraryGraphic const& graphic) { return graphic.id == id; });
    // The version rises even when no graphic had this id, so the next listing carries a new
    // snapshot either way.
    ++version_;
}

void GraphicsService::rename(std::string const& id, std::string name, std::string collection) {
    std::lock_guard lock(mutex_);
    if (auto* graphic = find_locked(id)) {
        graphic->name = std::move(name);
        graphic->collection = std::move(collection);
    }
    ++version_;
}

void GraphicsService::change(std::string const& id, std::string bytes) {
    std::lock_guard lock(mutex_);
    if (auto* graphic = find_locked(id)) {
        // The hash comes first, because the move below empties `bytes`.
        graphic->sha256 = sha256_hex(bytes);
        graphic->bytes = std::move(bytes);
    }
    ++version_;
}

std::vector<LibraryGraphic> GraphicsService::library() const {
    std::lock_guard lock(mutex_);
    return library_;
}

std::optional<LibraryGraphic> GraphicsService::find(std::string const& id) const {
    std::lock_guard lock(mutex_);
    for (auto const& graphic : library_)
        if (graphic.id == id) return graphic;
    return std::nullopt;
}

void GraphicsService::set_page_size(std::size_t graphics) {
    std::lock_guard lock(mutex_);
    page_size_ = graphics;
}

void GraphicsService::on_page(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    page_hook_ = std::move(hook);
}

void GraphicsService::on_change(std::function<void(RecordedRequest const&)> hook) {
    std::lock_guard lock(mutex_);
    change_hook_ = std::move(hook);
}

void GraphicsService::changing(RecordedRequest const& request) {
    std::function<void(RecordedRequest const&)> hook;
    {
        std::lock_guard lock(mutex_);
        // The copy lets the lock go before the call. A hook that calls add() or change() takes the
        // same non-recursive mutex and would block on itself otherwise.
        hook = change_hook_;
    }
    if (hook) hook(request);
}

// The caller must hold the mutex and keep holding it while it uses the pointer: a push_back or an
// erase can leave it dangling.
LibraryGraphic* GraphicsService::find_locked(std::string const& id) {
    for (auto& graphic : library_)
        if (graphic.id == id) return &graphic;
    return nullptr;
}

// Page n holds graphics [n * size, (n + 1) * size); its cursor names page n + 1. The snapshot is
// the library's version, so any change between two pages shows.
Reply GraphicsService::page(RecordedRequest const& request) {
    auto const started = std::chrono::steady_clock::now();
    // The destructor adds the elapsed time on whichever return is taken. The time includes the
    // hook and any wait for the mutex.
    struct Timed {
        std::atomic<std::int64_t>& total;
        std::chrono::steady_clock::time_point started;
        ~Timed() {
            total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                         .count();
        }
    } const timed{page_ns_, started};
    std::size_t index = 0;
    // The last 12 digits of the cursor are the page index in hex, so "00000000000a" asks for page
    // 10. Without a cursor the listing starts at page 0.
    if (auto after = query_value(request.query, "after")) index = std::stoull(after->substr(after->size() - 12), nullptr, 16);
    std::function<void(std::size_t)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = page_hook_;
    }
    // The hook runs before the version is compared, so a change it makes already shows in this
    // page and its snapshot.
    if (hook) hook(index);
    std::lock_guard lock(mutex_);
    // A service answers an unchanged library from what it built before; a benchmark of the
    // client's step should not time this fake building 100 KB of JSON per page again.
    if (built_version_ != version_ || built_page_size_ != page_size_) {
        // Pages of another version or page size must not be mixed with new ones. The built version
        // starts at 0 and the library's at 1, so the first request gets here too.
        built_pages_.clear();
        built_version_ = version_;
        built_page_size_ = page_size_;
    }
    if (auto const built = built_pages_.find(index); built != built_pages_.end()) return Reply::json(200, built->second);
    auto graphics = Json::array();
    auto const first = index * page_size_;
    // With 5 graphics and a page size of 2, page 2 starts at 4 and holds one. A page past the end
    // is empty and complete.
    for (std::size_t i = first; i < library_.size() && i < first + page_size_; ++i)
        graphics.push_back(graphic_json(library_[i]));
    // Strictly less, so a library that exactly fills its last page ends there: with 4 graphics in
    // pages of 2, page 1 gives 2 + 2 < 4, false, and no empty page follows.
    bool const more = first + page_size_ < library_.size();
    Json body{{"graphics", std::move(graphics)},
              {"snapshot", fmt::format("g{} {}", version_, "&=")},  // characters a query must encode
              {"complete", !more},
              {"nextCursor", more ? Json(numbered_graphic_id("e0000000", index + 1)) : Json(nullptr)}};
    auto const& text = built_pages_[index] = body.dump();
    return Reply::json(200, text);
}

// Takes no lock, since the total is atomic.
std::chrono::nanoseconds GraphicsService::page_time() const { return std::chrono::nanoseconds{page_ns_.load()}; }

// A new graphic, unless the library holds the same content already: then that one.
Reply GraphicsService::upload(RecordedRequest const& request) {
    std::lock_guard lock(mutex_);
    auto const sha256 = sha256_hex(request.body);
    // A missing checksum compares unequal and is refused as well. This comes before the content
    // match, so known content with a wrong checksum also gets 422.
    if (query_value(request.query, "sha256") != sha256)
        return Reply::json(422, R"({"error":"The file did not match its checksum.","code":"verification_failed"})");
    // The existing graphic keeps its own name and collection, whatever the request asked for, and
    // the version stays, so the snapshot does too.
    for (auto const& graphic : library_)
        if (graphic.sha256 == sha256) return graphic_reply(graphic);
    auto collection = query_value(request.query, "collection").value_or("");
    if (collection.empty()) collection = "My Uploads";
    LibraryGraphic graphic{numbered_graphic_id("d0000000", next_id_++), name_of(query_value(request.query, "fileName").value_or("")),
                           collection, request.body, sha256};
    library_.push_back(graphic);
    ++version_;
    return graphic_reply(graphic);
}

Reply GraphicsService::update(RecordedRequest const& request) {
    std::lock_guard lock(mutex_);
    auto* graphic = find_locked(id_in(request.path));
    if (!graphic) return not_found();
    // A request without "baseSha256" conflicts too. After an update to different content,
    // repeating the same request conflicts, because the stored hash has moved on.
    if (query_value(request.query, "baseSha256") != graphic->sha256)
        return Reply::json(409, R"({"error":"The graphic changed in the library.","code":"graphic_conflict"})");
    graphic->bytes = request.body;
    graphic->sha256 = sha256_hex(request.body);
    ++version_;
    return graphic_reply(*graphic);
}

Reply GraphicsService::move(RecordedRequest const& request) {
    // Parsing without exceptions turns malformed JSON into a value that is no object. Both fields
    // are then left alone, yet the version rises and the reply is 200.
    auto const body = Json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    auto* graphic = find_locked(id_in(request.path));
    if (!graphic) return not_found();
    if (body.is_object() && body.contains("name")) graphic->name = body["name"].get<std::string>();
    if (body.is_object() && body.contains("collection")) graphic->collection = body["collection"].get<std::string>();
    ++version_;
    return graphic_reply(*graphic);
}

Reply GraphicsService::download(RecordedRequest const& request) {
    std::lock_guard lock(mutex_);
    if (auto const* graphic = find_locked(id_in(request.path))) return Reply::bytes(200, graphic->bytes, "image/svg+xml");
    return not_found();
}

}  // namespace zvn::test
