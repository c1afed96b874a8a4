#include "fonts/font_description.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>


#include <nlohmann/json.hpp>

#include "fonts/content_key.h"
#include "fonts/font_faces.h"
#include "sync/path_compare.h"
#include "base/utf8.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

struct CacheEntry {
    LocalFont font;
    std::uint64_t size = 0;
    std::optional<FileTime> modified;
};

struct DescriptionCache {
    std::mutex mutex;
    std::map<std::string, CacheEntry> entries;  // by comparable_path
};

DescriptionCache& cache() {
    static DescriptionCache instance;
    return instance;
}

std::atomic<std::uint64_t> reads{0};

std::optional<LocalFont> cached(std::string const& key, std::uint64_t size, std::optional<FileTime> modified) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(key);
    if (it == c.entries.end() || it->second.size != size || !it->second.modified || !modified ||
        *it->second.modified != *modified) {
        return std::nullopt;
    }
    return it->second.font;
}

// Names from the faces that parsed, else from fontconfig; false when neither names the file.
bool fill_names(LocalFont& font, std::filesystem::path const& path, std::string_view bytes) {
    auto const faces = collect_font_faces(bytes, font_faces_to_try(bytes));
    if (!faces.empty()) {
        font.familyName = faces.front().family;
        font.styleName = faces.front().style;
        font.fullName = faces.front().full;
        font.postscriptName = faces.front().postscript;
        font.faceCount = faces.size();
        for (auto const& face : faces)
            if (face.family && std::ranges::find(font.familyNames, *face.family) == font.familyNames.end())
                font.familyNames.push_back(*face.family);
    } else {
        auto names = fallback_font_names(path);
        if (!names) return false;
        font.familyName = names->family;
        font.fullName = names->full;
        font.postscriptName = names->postscript;
        font.faceCount = 1;
    }
    if (font.familyNames.empty() && font.familyName) font.familyNames.push_back(*font.familyName);
    return true;
}

}  // namespace

std::optional<std::string> supported_font_extension(std::filesystem::path const& path) {
    auto extension = path.extension().string();
    if (extension.size() < 2 || !is_valid_utf8(extension)) return std::nullopt;
    extension.erase(0, 1);
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc") return extension;
    return std::nullopt;
}

std::optional<LocalFont> describe_font_file(std::filesystem::path const& path, std::uint64_t size,
                                            std::optional<FileTime> modified) {
    auto const key = comparable_path(path);
    if (auto hit = cached(key, size, modified)) return hit;

    LocalFont font;
    font.fileName = path.filename().string();
    if (font.fileName.empty() || !is_valid_utf8(font.fileName)) return std::nullopt;
    auto format = supported_font_extension(path);
    if (!format) return std::nullopt;

    auto bytes = read_whole_file(path);
    ++reads;
    if (!bytes) return std::nullopt;
    font.format = std::move(*format);
    if (!fill_names(font, path, *bytes)) return std::nullopt;
    font.sha256 = sha256_hex(*bytes);
    font.sizeBytes = bytes->size();
    font.path = path;

    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.insert_or_assign(key, CacheEntry{font, size, modified});
    return font;
}

void prune_description_cache(std::filesystem::path const& root, std::set<std::string> const& seen) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.entries, [&](auto const& entry) {
        return path_is_within(entry.first, root) && !seen.contains(entry.first);
    });
}

std::uint64_t font_file_reads() { return reads.load(); }

nlohmann::ordered_json to_json(LocalFont const& font) {
    auto optional = [](std::optional<std::string> const& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out;
    out["fileName"] = font.fileName;
    out["familyName"] = optional(font.familyName);
    out["styleName"] = optional(font.styleName);
    out["fullName"] = optional(font.fullName);
    out["postscriptName"] = optional(font.postscriptName);
    out["familyNames"] = font.familyNames;
    out["faceCount"] = font.faceCount;
    out["format"] = font.format;
    out["sizeBytes"] = font.sizeBytes;
    out["sha256"] = font.sha256;
    out["selectedForSync"] = font.selectedForSync;
    out["inZvn"] = font.inZvn;
    out["favorite"] = font.favorite;
    return out;
}

}  // namespace zvn
