/*
 * Turns font files into descriptions and keeps them in one process-wide cache, so that an
 * unchanged file is not read again. A lookup compares path key and version under the cache's lock;
 * on a miss the file is read, parsed and hashed with the lock released, and the result is stored
 * under the lock afterwards. The single-file and many-file calls share these steps, while a font
 * just written enters the cache from facts its caller already has. Names must be filled in before
 * a description is finished, because the sort key is made from them.
 */
#include "fonts/font_description.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/path_compare.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "base/work_pool.h"
#include "fonts/font_faces.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

// The description is shared and const: lists already handed out stay valid when the entry is
// replaced or pruned.
struct CacheEntry {
    std::shared_ptr<DescribedFont const> described;
    FileVersion version;
};

// The mutex guards the map alone. It is held for lookups and stores, not while a font is read or
// parsed.
struct DescriptionCache {
    std::mutex mutex;
    std::unordered_map<std::string, CacheEntry> entries;  // by comparable_path
};

DescriptionCache& cache() {
    static DescriptionCache instance;
    return instance;
}

// Atomic because several pool workers count their reads at the same time, without the cache's
// lock.
std::atomic<std::uint64_t> reads{0};

// The caller holds the cache's lock.
std::shared_ptr<DescribedFont const> find_locked(DescriptionCache& c, std::string const& key,
                                                 FileVersion const& version) {
    // An entry of another version counts as a miss and is left in place; a later successful
    // description under the same key overwrites it.
    auto it = c.entries.find(key);
    if (it == c.entries.end() || it->second.version != version) return nullptr;
    return it->second.described;
}

// The names of the first face that parsed, and every distinct family in face order.
void fill_from_faces(LocalFont& font, std::vector<FaceNames> const& faces) {
    // `faces` must not be empty, since front() would then be undefined; both callers check. Three
    // faces of families A, B and A give familyNames A, B and a faceCount of 3.
    font.familyName = faces.front().family;
    font.styleName = faces.front().style;
    font.fullName = faces.front().full;
    font.postscriptName = faces.front().postscript;
    font.faceCount = faces.size();
    for (auto const& face : faces)
        if (face.family && std::ranges::find(font.familyNames, *face.family) == font.familyNames.end())
            font.familyNames.push_back(*face.family);
}

// Names from the faces that parsed, else from fontconfig; false when neither names the file.
bool fill_names(LocalFont& font, std::filesystem::path const& path, std::string_view bytes, FontFaceReader& reader) {
    auto const faces = reader.collect_faces(bytes, font_faces_to_try(bytes));
    if (!faces.empty()) {
        fill_from_faces(font, faces);
    } else {
        // The fallback gives one set of names and no style, so styleName stays absent and the file
        // counts as one face.
        auto names = fallback_font_names(path);
        if (!names) return false;
        font.familyName = names->family;
        font.fullName = names->full;
        font.postscriptName = names->postscript;
        font.faceCount = 1;
        if (font.familyName) font.familyNames.push_back(*font.familyName);
    }
    return true;
}

// What the file's name says: nothing when it is no font's name.
std::shared_ptr<DescribedFont> named_font(std::filesystem::path const& path) {
    auto described = std::make_shared<DescribedFont>();
    auto& font = described->font;
    font.fileName = path.filename().string();
    // The name later goes into JSON, and nlohmann's serializer throws by default on text that is
    // not UTF-8.
    if (font.fileName.empty() || !is_valid_utf8(font.fileName)) return nullptr;
    auto format = supported_font_extension(path);
    if (!format) return nullptr;
    font.format = std::move(*format);
    return described;
}

// Call this after the names are filled in: with familyName still absent the sort key would
// silently come from the file name.
void finish(DescribedFont& described, std::filesystem::path const& path, std::uint64_t size, std::string sha256) {
    auto& font = described.font;
    font.sha256 = std::move(sha256);
    font.sizeBytes = size;
    font.path = path;
    described.sortKey = lower_case(font.familyName ? *font.familyName : font.fileName);
}

// Reads, parses and hashes the file; nothing when it is no font this program describes.
std::shared_ptr<DescribedFont const> describe_uncached(std::filesystem::path const& path, FontFaceReader& reader) {
    // The name is checked first, so a file with another extension costs no read.
    auto described = named_font(path);
    if (!described) return nullptr;
    auto bytes = read_whole_file(path);
    // Counts the attempt, before it is known whether the read succeeded.
    ++reads;
    if (!bytes) return nullptr;
    if (!fill_names(described->font, path, *bytes, reader)) return nullptr;
    // Size and hash both come from the bytes that were parsed, so they agree with each other even
    // if the file changes meanwhile.
    finish(*described, path, bytes->size(), sha256_hex(*bytes));
    return described;
}

void store(std::string key, std::shared_ptr<DescribedFont const> described, FileVersion const& version) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.insert_or_assign(std::move(key), CacheEntry{std::move(described), version});
}

}  // namespace

std::vector<std::shared_ptr<DescribedFont const>> cached_descriptions(std::vector<FontFile> const& files) {
    std::vector<std::shared_ptr<DescribedFont const>> out(files.size());
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    // One lock covers the whole list, so the answers come from a single state of the cache.
    for (std::size_t i = 0; i < files.size(); ++i) out[i] = find_locked(c, files[i].key, files[i].version);
    return out;
}

std::optional<std::string> supported_font_extension(std::filesystem::path const& path) {
    return font_name_extension(path.filename().native());
}

std::optional<std::string> font_name_extension(std::string_view file_name) {
    // As std::filesystem takes it: after the last dot, unless that dot starts the name.
    auto const dot = file_name.rfind('.');
    // The dot and three letters make 4: "Arial.TTF" has 9 characters with the dot at 5, and 9 - 5
    // = 4 passes. "a.woff" gives 5 and fails, and ".ttf" fails because its dot is at 0.
    if (dot == std::string_view::npos || dot == 0 || file_name.size() - dot != 4) return std::nullopt;
    std::string extension(file_name.substr(dot + 1));
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc") return extension;
    return std::nullopt;
}

std::optional<LocalFont> describe_font_file(std::filesystem::path const& path,
                                            std::optional<FileVersion> const& version) {
    auto key = comparable_path(path);
    if (version) {
        auto& c = cache();
        std::lock_guard lock(c.mutex);
        if (auto hit = find_locked(c, key, *version)) return hit->font;
    }
    // Made only after a miss, so a cached answer does not pay for a FreeType library. The lock is
    // already released here; two callers missing on the same file may both read it, and the later
    // store wins.
    FontFaceReader reader;
    auto described = describe_uncached(path, reader);
    if (!described) return std::nullopt;
    // Without its version, what was read cannot be told from a later content: it is not kept.
    if (version) store(std::move(key), described, *version);
    return described->font;
}

std::vector<std::shared_ptr<DescribedFont const>> describe_font_files(std::vector<FontFile> const& files,
                                                                     std::size_t threads) {
    auto out = cached_descriptions(files);
    std::vector<std::size_t> misses;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!out[i]) misses.push_back(i);
    if (misses.empty()) return out;

    // Made on a worker's first file: a warm rescan with one new file makes one library, not four.
    std::vector<std::unique_ptr<FontFaceReader>> readers(std::max<std::size_t>(threads, 1));
    // No lock is needed inside: each job writes its own slot of `out`, and a reader is used only
    // by the worker whose number it has. This relies on worker numbers staying below the size of
    // `readers`, and on the call returning only when the jobs are done. With misses {2, 5}, job 1
    // fills out[5].
    for_each_on_pool(misses.size(), threads, [&](std::size_t worker, std::size_t j) {
        auto& reader = readers[worker];
        if (!reader) reader = std::make_unique<FontFaceReader>();
        out[misses[j]] = describe_uncached(files[misses[j]].path, *reader);
    });

    auto& c = cache();
    std::lock_guard lock(c.mutex);
    // Results are stored together under one lock. A file that could not be described stays null
    // and gets no entry, so the next call tries it again.
    for (auto const i : misses)
        if (out[i]) c.entries.insert_or_assign(files[i].key, CacheEntry{out[i], files[i].version});
    return out;
}

std::vector<FaceNames> written_font_faces(std::string_view bytes) {
    // Installs come one at a time: one library serves them all.
    static std::mutex reader_mutex;
    static FontFaceReader reader;
    // The lock is held through the parse, because the shared reader's library may serve only one
    // thread at a time.
    std::lock_guard lock(reader_mutex);
    return reader.collect_faces(bytes, font_faces_to_try(bytes));
}

void remember_written_font(std::filesystem::path const& path, FileVersion const& version,
                           std::vector<FaceNames> const& faces, std::uint64_t size, std::string const& sha256) {
    // Also protects fill_from_faces, which takes the first face without checking.
    if (faces.empty()) return;
    auto described = named_font(path);
    if (!described) return;
    fill_from_faces(described->font, faces);
    finish(*described, path, size, sha256);
    store(comparable_path(path), std::move(described), version);
}

void prune_description_cache(std::filesystem::path const& root, std::unordered_set<std::string> const& seen) {
    // The keys are comparable paths already: a prefix test per entry, not a split into components
    // (a warm rescan of thousands of fonts would spend most of its time there).
    auto const prefix = comparable_path(root);
    auto const within = [&](std::string const& key) {
        if (!key.starts_with(prefix)) return false;
        // The character after the prefix must end a path component. With the prefix "/a/fonts",
        // the key "/a/fonts/x.ttf" is inside, but "/a/fonts2/x.ttf" has a '2' there and is kept. A
        // prefix that already ends in '/', such as the root directory, needs no such test.
        return key.size() == prefix.size() || prefix.ends_with('/') || key[prefix.size()] == '/';
    };
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.entries, [&](auto const& entry) { return within(entry.first) && !seen.contains(entry.first); });
}

std::uint64_t font_file_reads() { return reads.load(); }

nlohmann::ordered_json to_json(LocalFont const& font) {
    auto optional = [](std::optional<std::string> const& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps insertion order, so the order of these statements is the order of the
    // output.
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
