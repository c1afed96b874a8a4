#include "graphics/graphic_hash_cache.h"

#include <array>
#include <chrono>
#include <mutex>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/hex.h"

namespace zvn {
namespace {

constexpr std::int64_t RacyMarginNs = std::chrono::nanoseconds(std::chrono::seconds{2}).count();

// The digest as its 32 bytes: an entry stays for every file of the folder for the program's life,
// and its 64 hex digits in a text of their own took three times the room.
using Digest = std::array<std::uint8_t, 32>;

struct Entry {
    FileVersion version;
    std::int64_t scanStartNs = 0;
    Digest sha256{};
};

// Only the lower-case form a scan computes is kept; anything else is not remembered.
std::optional<Digest> digest_of(std::string_view hex) {
    if (hex.size() != 64 || std::ranges::any_of(hex, [](char c) { return c >= 'A' && c <= 'F'; })) return std::nullopt;
    Digest digest;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        auto const high = hex_digit_value(hex[2 * i]);
        auto const low = hex_digit_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

bool settled_when_read(std::int64_t modifiedNs, std::int64_t readAtNs) {
    return modifiedNs < readAtNs - RacyMarginNs;
}

std::optional<std::string> cached_graphic_hash(std::string const& path, FileVersion const& version) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    auto const found = c.entries.find(path);
    if (found == c.entries.end()) return std::nullopt;
    auto const& entry = found->second;
    if (entry.version != version) return std::nullopt;
    // A file modified just before its scan started is hashed again by the next scan, which then
    // records it for good.
    if (!settled_when_read(version.modifiedNs, entry.scanStartNs)) return std::nullopt;
    return lower_hex(entry.sha256);
}

void remember_graphic_hash(std::string const& path, FileVersion const& version, std::int64_t scanStartNs,
                           std::string_view sha256) {
    auto const digest = digest_of(sha256);
    if (!digest) return;
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.insert_or_assign(path, Entry{version, scanStartNs, *digest});
}

void forget_unseen_graphic_hashes(std::string const& root, std::vector<std::string_view> const& seen) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    // Mostly nothing went: as many entries below the root as the scan saw are the scan's own. One
    // left behind by another scan racing this one is only memory: an entry answers for nothing
    // but the very version of the file it was hashed from.
    auto const below = std::ranges::count_if(c.entries, [&](auto const& entry) { return entry.first.starts_with(root); });
    if (static_cast<std::size_t>(below) <= seen.size()) return;
    std::unordered_set<std::string_view> const lookup(seen.begin(), seen.end());
    std::erase_if(c.entries, [&](auto const& entry) {
        return entry.first.starts_with(root) && !lookup.contains(entry.first);
    });
}

}  // namespace zvn
