#include "platform/font_dirs.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>

namespace zvn {
namespace {

// What a configuration was loaded from, as it was then: when any of it differs, the configuration
// is loaded again.
struct Stamp {
    std::string path;
    bool exists = false;
    std::int64_t modified_ns = 0;
    std::int64_t size = 0;
    ino_t inode = 0;

    friend bool operator==(Stamp const&, Stamp const&) = default;
};

Stamp stamp_of(std::string path) {
    Stamp stamp{std::move(path)};
    struct stat info {};
    if (::stat(stamp.path.c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.size = static_cast<std::int64_t>(info.st_size);
    stamp.inode = info.st_ino;
    return stamp;
}

// The variables that choose the configuration and expand its "~" and XDG prefixes.
std::string environment() {
    std::string out;
    for (char const* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        char const* value = std::getenv(name);
        out += name;
        out += value ? "=" + std::string(value) : std::string(" unset");
        out += '\n';
    }
    return out;
}

void add_stamps(FcStrList* list, std::vector<Stamp>& stamps) {
    if (list == nullptr) return;
    while (FcChar8* path = FcStrListNext(list)) stamps.push_back(stamp_of(reinterpret_cast<char const*>(path)));
    FcStrListDone(list);
}

// The files and folders the configuration was read from (a new file in conf.d changes the folder's
// time), and the user's own configuration folder, which a user may create at any time.
std::vector<Stamp> stamps_of(FcConfig* config) {
    std::vector<Stamp> stamps;
    add_stamps(FcConfigGetConfigFiles(config), stamps);
    add_stamps(FcConfigGetConfigDirs(config), stamps);
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        stamps.push_back(stamp_of(std::string(xdg) + "/fontconfig"));
    else if (char const* home = std::getenv("HOME"); home && *home)
        stamps.push_back(stamp_of(std::string(home) + "/.config/fontconfig"));
    return stamps;
}

bool unchanged(std::vector<Stamp> const& stamps) {
    for (auto const& stamp : stamps)
        if (stamp_of(stamp.path) != stamp) return false;
    return true;
}

struct ConfigDone {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
// One reference to a configuration; FcConfigDestroy drops the reference, and the last one frees it.
using ConfigRef = std::unique_ptr<FcConfig, ConfigDone>;

// A configuration of our own, loaded without scanning fonts: the process-wide one would build the
// cache of every font of the system.
class LoadedConfig {
public:
    // The configuration as configured now, loaded again when it changed; null when it cannot be
    // loaded. The caller holds the lock.
    FcConfig* current() {
        auto env = environment();
        if (config_ && env == env_ && unchanged(stamps_)) return config_.get();
        config_.reset(FcInitLoadConfig());
        ++loads_;
        env_ = std::move(env);
        stamps_ = config_ ? stamps_of(config_.get()) : std::vector<Stamp>{};
        return config_.get();
    }
    std::mutex& lock() { return mutex_; }
    // The current configuration with a reference of the caller's own, which outlives a reload;
    // null when it cannot be loaded.
    ConfigRef acquire() {
        std::lock_guard hold(mutex_);
        FcConfig* config = current();
        return ConfigRef(config ? FcConfigReference(config) : nullptr);
    }
    std::uint64_t loads() {
        std::lock_guard hold(mutex_);
        return loads_;
    }

private:
    std::mutex mutex_;
    ConfigRef config_;
    std::string env_;
    std::vector<Stamp> stamps_;
    std::uint64_t loads_ = 0;
};

// Destroyed when the process ends, which frees the configuration (a rebuild that is still running
// holds a reference of its own).
LoadedConfig& loaded() {
    static LoadedConfig instance;
    return instance;
}

bool rebuild_cache(std::filesystem::path const& dir, FcConfig* config) {
    FcCache* cache = FcDirCacheRead(reinterpret_cast<FcChar8 const*>(dir.c_str()), FcTrue, config);
    if (cache != nullptr) FcDirCacheUnload(cache);
    return cache != nullptr;
}

std::string rebuild_failure(std::filesystem::path const& dir) {
    return "Could not update the font list of " + dir.string() + ".";
}

// One thread, started at the first request, rebuilds the folders asked for, one after the other.
// Each request carries the configuration it was made under, so the thread never reaches back
// into the loaded one.
class Refresher {
public:
    std::expected<void, std::string> request(std::filesystem::path const& dir) {
        auto config = loaded().acquire();
        if (!config) return std::unexpected(rebuild_failure(dir));
        std::lock_guard hold(mutex_);
        auto waiting = std::ranges::find(waiting_, dir, &Request::dir);
        if (waiting == waiting_.end()) {
            waiting_.push_back(Request{dir, std::move(config)});
        } else {
            waiting->config = std::move(config);
        }
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        wake_.notify_all();
        if (auto failure = std::exchange(failure_, std::nullopt)) return std::unexpected(std::move(*failure));
        return {};
    }

    std::expected<void, std::string> wait_idle() {
        std::unique_lock hold(mutex_);
        wake_.wait(hold, [this] { return waiting_.empty() && !busy_; });
        if (auto failure = std::exchange(failure_, std::nullopt)) return std::unexpected(std::move(*failure));
        return {};
    }

private:
    struct Request {
        std::filesystem::path dir;
        ConfigRef config;
    };

    void run() {
        std::unique_lock hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return !waiting_.empty(); });
            auto request = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            hold.unlock();
            bool const rebuilt = rebuild_cache(request.dir, request.config.get());
            request.config.reset();
            hold.lock();
            busy_ = false;
            if (!rebuilt) failure_ = rebuild_failure(request.dir);
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> waiting_;
    bool busy_ = false;
    bool started_ = false;
    std::optional<std::string> failure_;
};

// Never destroyed: its thread runs until the process ends.
Refresher& refresher() {
    static auto* instance = new Refresher;
    return *instance;
}

}  // namespace

std::vector<std::filesystem::path> fontconfig_font_dirs() {
    auto& config = loaded();
    std::lock_guard hold(config.lock());
    FcConfig* current = config.current();
    if (current == nullptr) return {};
    std::vector<std::filesystem::path> dirs;
    // The font folders (<dir>), not the configuration folders (conf.d), which hold no fonts.
    if (FcStrList* list = FcConfigGetFontDirs(current)) {
        while (FcChar8* dir = FcStrListNext(list)) dirs.emplace_back(reinterpret_cast<char const*>(dir));
        FcStrListDone(list);
    }
    return dirs;
}

std::expected<void, std::string> refresh_fontconfig_cache(std::filesystem::path const& dir) {
    return refresher().request(dir);
}

std::expected<void, std::string> wait_for_fontconfig_refreshes() { return refresher().wait_idle(); }

std::uint64_t fontconfig_config_loads() { return loaded().loads(); }

}  // namespace zvn
