/*
 * Turns parsed JSON nodes into the font catalog's reply structs. A record reader gives a
 * ReplyReader the node, a name for it and the full key list, then fills its struct key by key. The
 * assignments carry no checks of their own, so a failure comes out through finish at the end.
 * Larger records reuse smaller readers: a manifest page reads its fonts through read_list and
 * read_remote_font.
 */
#include "client/catalog_records.h"

#include "client/reply_reader.h"

namespace zvn {
namespace {

json::Read<std::vector<RemoteFont>> read_remote_fonts(json::Node const& node) {
    return read_list(node, read_remote_font);
}

// Stops at the first value that is not a string and returns that error, so a partly filled map
// never gets out. Names are compared as bytes: "Host" and "host" stay two entries, while two
// "Host" members leave one.
json::Read<std::map<std::string, std::string>> read_upload_headers(json::Node const& node) {
    auto members = node.as_object("a map");
    if (!members) {
        return std::unexpected{std::move(members.error())};
    }
    std::map<std::string, std::string> headers;
    for (auto const& member : *members) {
        auto value = member.value->as_string();
        if (!value) {
            return std::unexpected{std::move(value.error())};
        }
        headers.insert_or_assign(member.key, std::move(*value));  // a repeated name: the later wins
    }
    return headers;
}

}  // namespace

json::Read<RemoteFont> read_remote_font(json::Node const& node) {
    ReplyReader reader{node, "struct RemoteFont", {"id", "sha256", "fileName", "sizeBytes"}};
    RemoteFont font;
    font.id = reader.required("id", read_uuid);
    font.sha256 = reader.required("sha256", read_string);
    font.fileName = reader.required("fileName", read_string);
    font.sizeBytes = reader.required("sizeBytes", read_u64);
    // Until finish returns a value, font may hold fields that were not read. The reader is given
    // up here and must not be used afterwards.
    return std::move(reader).finish(std::move(font));
}

json::Read<FontManifestResponse> read_font_manifest_response(json::Node const& node) {
    ReplyReader reader{node, "struct FontManifestResponse", {"fonts", "entitlements", "snapshot", "nextCursor", "complete"}};
    FontManifestResponse page;
    page.fonts = reader.required("fonts", read_remote_fonts);
    page.entitlements = reader.required("entitlements", read_font_entitlements);
    page.snapshot = reader.required("snapshot", read_string);
    page.nextCursor = reader.optional("nextCursor", read_uuid);
    page.complete = reader.required("complete", read_bool);
    return std::move(reader).finish(std::move(page));
}

json::Read<RegisterFontResponse> read_register_font_response(json::Node const& node) {
    ReplyReader reader{node, "struct RegisterFontResponse",
                       {"font", "uploadRequired", "uploadUrl", "uploadProtocol", "uploadHeaders"}};
    RegisterFontResponse reply;
    reply.font = reader.required("font", read_remote_font);
    reply.uploadRequired = reader.required("uploadRequired", read_bool);
    // Read independently of uploadRequired: a reply with uploadRequired true and no uploadUrl is
    // still accepted, so callers must test the optional before using it.
    reply.uploadUrl = reader.optional("uploadUrl", read_string);
    reply.uploadProtocol = reader.optional("uploadProtocol", read_string);
    reply.uploadHeaders = reader.optional("uploadHeaders", read_upload_headers);
    return std::move(reader).finish(std::move(reply));
}

json::Read<DownloadResponse> read_download_response(json::Node const& node) {
    ReplyReader reader{node, "struct DownloadResponse", {"downloadUrl"}};
    DownloadResponse reply;
    reply.downloadUrl = reader.required("downloadUrl", read_string);
    return std::move(reader).finish(std::move(reply));
}

}  // namespace zvn
