/*
 * Reads the graphics library's replies into structs, with read_remote_graphic as the shared core:
 * a listing page applies it to each element and a single-graphic reply to its one member. Errors
 * surface when finish is called, and one bad graphic fails the whole page. The exception is
 * sizeBytes, where an unusable value becomes an empty optional.
 */
#include "client/graphics_records.h"

#include "client/reply_reader.h"

namespace zvn {
namespace {

json::Read<std::vector<RemoteGraphic>> read_remote_graphics(json::Node const& node) {
    return read_list(node, read_remote_graphic);
}

// Not one of the record's required keys: a size of another form is no reason to refuse the listing.
json::Read<std::optional<std::uint64_t>> read_declared_size(json::Node const& node) {
    auto size = node.as_u64();
    // Returning nullopt is a successful read of an empty optional, not an error; an error would
    // need std::unexpected. So 2048 gives 2048, while -1, 1.5 or "2048" gives no size and the
    // graphic is kept.
    if (!size) return std::nullopt;
    return *size;
}

}  // namespace

json::Read<RemoteGraphic> read_remote_graphic(json::Node const& node) {
    ReplyReader reader{node, "struct RemoteGraphic", {"id", "sha256", "name", "collection", "sizeBytes"}};
    RemoteGraphic graphic;
    graphic.id = reader.required("id", read_uuid);
    graphic.sha256 = reader.required("sha256", read_string);
    graphic.name = reader.required("name", read_string);
    graphic.collection = reader.required("collection", read_string);
    // The template argument is spelled out because std::nullopt alone does not tell which optional
    // is meant. A missing key and an unusable value end up the same, so callers cannot tell them
    // apart.
    graphic.sizeBytes = reader.defaulted<std::optional<std::uint64_t>>("sizeBytes", read_declared_size, std::nullopt);
    return std::move(reader).finish(std::move(graphic));
}

json::Read<GraphicResponse> read_graphic_response(json::Node const& node) {
    ReplyReader reader{node, "struct GraphicResponse", {"graphic"}};
    GraphicResponse reply;
    reply.graphic = reader.required("graphic", read_remote_graphic);
    return std::move(reader).finish(std::move(reply));
}

json::Read<GraphicsManifestResponse> read_graphics_manifest_response(json::Node const& node) {
    ReplyReader reader{node, "struct GraphicsManifestResponse", {"graphics", "snapshot", "complete", "nextCursor"}};
    GraphicsManifestResponse page;
    page.graphics = reader.required("graphics", read_remote_graphics);
    page.snapshot = reader.required("snapshot", read_string);
    page.complete = reader.required("complete", read_bool);
    // Read separately from complete; the two are not checked against each other here.
    page.nextCursor = reader.optional("nextCursor", read_uuid);
    return std::move(reader).finish(std::move(page));
}

}  // namespace zvn
