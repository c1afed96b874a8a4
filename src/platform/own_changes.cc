#include "platform/own_changes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/path_compare.h"
#include "base/utf8.h"

namespace zvn {
namespace {

// Long enough for the notification of a write to arrive and be filtered; short enough that a
// user's own edit of the same file soon after is still seen.
constexpr auto OwnChangeWindow = std::chrono::seconds{10};

// Stale marks are dropped at most once a second: dropping them at every mark walked the whole
// registry each time, and a sync that writes a thousand fonts marks every one of them.
constexpr auto PruneInterval = std::chrono::seconds{1};

struct Registry {
    std::mutex mutex;
    std::map<std::string, MonoTime> marked;  // comparable path -> time of the last mark
    std::optional<MonoTime> pruned;          // when stale marks were last dropped
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Age in whole seconds, a future mark counting as zero.
std::chrono::seconds age(MonoTime marked, MonoTime now) {
    if (marked >= now) return std::chrono::seconds{0};
    return std::chrono::duration_cast<std::chrono::seconds>(now - marked);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    auto const tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        auto const lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        return lower == b;
    });
}

}  // namespace

void mark_own_change(std::filesystem::path const& path) {
    mark_own_change(path, std::chrono::steady_clock::now());
}

void mark_own_change(std::filesystem::path const& path, MonoTime now) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (!reg.pruned || now < *reg.pruned || now - *reg.pruned >= PruneInterval) {
        std::erase_if(reg.marked, [&](auto const& entry) { return age(entry.second, now) >= OwnChangeWindow; });
        reg.pruned = now;
    }
    reg.marked[comparable_path(path)] = now;
}

bool is_recent_own_change(std::filesystem::path const& path, MonoTime now) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto const found = reg.marked.find(comparable_path(path));
    if (found == reg.marked.end()) return false;
    if (found->second >= now) return true;
    return now - found->second < OwnChangeWindow;
}

bool is_ignored_file_name(std::filesystem::path const& path) {
    std::string name;
    for (auto const& part : path) {
        auto text = part.string();
        if (!text.empty()) name = std::move(text);
    }
    if (name == "/") return true;  // no last component
    return is_ignored_name(name);
}

bool is_ignored_name(std::string_view name) {
    if (name.empty() || name == "..") return true;
    if (!is_valid_utf8(name)) return true;
    if (name.starts_with('.') || name.starts_with("~$") || name.ends_with('~')) return true;
    constexpr std::array<std::string_view, 8> suffixes{".tmp",        ".temp",     ".part", ".partial",
                                                       ".crdownload", ".download", ".swp",  ".bak"};
    return std::ranges::any_of(suffixes, [&](auto suffix) { return ends_with_ignoring_case(name, suffix); });
}

}  // namespace zvn
