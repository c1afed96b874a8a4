/*
 * Converts the list of managed fonts between JSON text and structs. Reading parses the text, then
 * checks and copies entry by entry, and the first error ends it. Writing has two routes: to_json
 * builds the whole document, while ManifestText keeps the text of each entry between calls and
 * remakes only what changed. Both build entries with entry_json, so key order and the path check
 * are the same.
 */
#include "config/managed_manifest.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "base/rfc3339.h"
#include "base/utf8.h"

namespace zvn {
namespace {

constexpr std::string_view InvalidPathText = "path contains invalid UTF-8 characters";

json::Read<ManagedFont> read_managed_font(json::Node const& node) {
    auto fields = json::Fields::of(node, "struct ManagedFont",
                                   {"fontId", "sha256", "fileName", "path", "sizeBytes", "installedAt"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    // All keys are looked up before a value is read, so a missing sizeBytes is reported even when
    // fontId is malformed. The reads below rely on this when they dereference find without a
    // check.
    for (auto key : {"fontId", "sha256", "fileName", "path", "sizeBytes", "installedAt"}) {
        if (fields->find(key) == nullptr) {
            return std::unexpected(fields->missing(key));
        }
    }
    ManagedFont out;
    auto id = read_uuid(*fields->find("fontId"));
    if (!id) {
        return std::unexpected(id.error());
    }
    out.fontId = *id;
    for (auto [key, target] : {std::pair{"sha256", &out.sha256}, std::pair{"fileName", &out.fileName},
                               std::pair{"path", &out.path}}) {
        auto text = fields->find(key)->as_string();
        if (!text) {
            return std::unexpected(text.error());
        }
        *target = std::move(*text);
    }
    auto size = fields->find("sizeBytes")->as_u64();
    if (!size) {
        return std::unexpected(size.error());
    }
    out.sizeBytes = *size;
    auto installed_at = read_time(*fields->find("installedAt"));
    if (!installed_at) {
        return std::unexpected(installed_at.error());
    }
    out.installedAt = *installed_at;
    return out;
}

std::expected<nlohmann::ordered_json, std::string> entry_json(ManagedFont const& font) {
    // Tested before the entry is built, so a bad path fails with this fixed text and never reaches
    // the JSON writer.
    if (!is_valid_utf8(font.path)) {
        return std::unexpected(std::string{InvalidPathText});
    }
    // An ordered_json keeps insertion order, so the order of these assignments is the order of
    // keys in the file.
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["fontId"] = to_string(font.fontId);
    entry["sha256"] = font.sha256;
    entry["fileName"] = font.fileName;
    entry["path"] = font.path;
    entry["sizeBytes"] = font.sizeBytes;
    entry["installedAt"] = format_rfc3339(font.installedAt);
    return entry;
}

}  // namespace

json::Read<ManagedManifest> read_managed_manifest(json::Node const& node) {
    auto fields = json::Fields::of(node, "struct ManagedManifest", {"installed"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    ManagedManifest out;
    auto const* installed = fields->find("installed");
    // A document without this key counts as an empty list, whereas inside an entry each key is
    // required.
    if (installed == nullptr) {
        return out;
    }
    auto elements = installed->as_array();
    if (!elements) {
        return std::unexpected(elements.error());
    }
    for (auto const* element : *elements) {
        auto font = read_managed_font(*element);
        if (!font) {
            return std::unexpected(font.error());
        }
        out.installed.push_back(std::move(*font));
    }
    return out;
}

std::expected<ManagedManifest, std::string> parse_managed_manifest(std::string_view text) {
    auto document = json::parse(text);
    if (!document) {
        return std::unexpected(document.error().text());
    }
    auto manifest = read_managed_manifest(document->root());
    if (!manifest) {
        return std::unexpected(manifest.error().text());
    }
    return std::move(*manifest);
}

std::expected<nlohmann::ordered_json, std::string> to_json(ManagedManifest const& manifest) {
    nlohmann::ordered_json installed = nlohmann::ordered_json::array();
    // One entry that cannot be represented fails the whole document, so a shortened list is never
    // returned as a success.
    for (auto const& font : manifest.installed) {
        auto entry = entry_json(font);
        if (!entry) {
            return std::unexpected(std::move(entry.error()));
        }
        installed.push_back(std::move(*entry));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["installed"] = std::move(installed);
    return out;
}

std::expected<std::string, ManifestTextError> ManifestText::text(std::vector<ManagedFont> const& installed) {
    if (installed.empty()) {
        return "{\n  \"installed\": []\n}";
    }
    // As for the whole document: a path that is no text fails first, then the writer's error.
    std::optional<std::string> writer_error;
    // The writer indents an entry by its depth in the document: two levels, four spaces.
    std::string out = "{\n  \"installed\": [\n";
    // Slots go by position. Appending a font makes one new text, but removing the first of three
    // different fonts shifts the others, so both are made again. New slots start with empty lines,
    // which marks them as not made yet.
    entries_.resize(installed.size());
    std::size_t size = out.size();
    for (std::size_t i = 0; i < installed.size(); ++i) {
        auto const& font = installed[i];
        auto& [kept, lines] = entries_[i];
        if (lines.empty() || kept != font) {
            // Emptied before the steps that can fail, so a failed slot is made again on the next
            // call.
            lines.clear();
            auto entry = entry_json(font);
            if (!entry) {
                return std::unexpected(ManifestTextError{std::move(entry.error())});
            }
            auto written = json::write_pretty_checked(*entry);
            if (!written) {
                // Only the first writer error is kept, and the loop goes on because a later path
                // error outranks it: if entry 0 fails in the writer and entry 2 has a bad path,
                // the path error is returned.
                if (!writer_error) {
                    writer_error = std::move(written.error());
                }
                continue;
            }
            lines = "    ";
            // Line breaks inside JSON strings are escaped, so each one met here is layout. A field
            // the writer indented by two spaces ends up with six.
            for (char const c : *written) {
                lines += c;
                if (c == '\n') {
                    lines += "    ";
                }
            }
            kept = font;
        }
        // The 2 is for the ",\n" between entries, one more than is needed; with the 8 added below
        // for the six closing characters, the buffer has 4 bytes to spare.
        size += lines.size() + 2;
    }
    out.reserve(size + 8);
    for (auto const& [font, lines] : entries_) {
        // The bindings refer to the stored elements, so comparing addresses finds the first entry
        // even when two fonts are equal.
        if (&font != &entries_.front().first) {
            out += ",\n";
        }
        out += lines;
    }
    // The joined text lacks the failed entries and is dropped here. The true marks a writer error,
    // which save_managed_fonts reports with the file path.
    if (writer_error) {
        return std::unexpected(ManifestTextError{std::move(*writer_error), true});
    }
    out += "\n  ]\n}";
    return out;
}

}  // namespace zvn
