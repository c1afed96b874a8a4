/*
 * Decides whether updates are enabled, hands out status snapshots, builds the update address and
 * drives the periodic check. setup() settles the matter from the key text, and setup_updater()
 * then starts a detached thread that alternates pauses with check_pass(). The shared state is
 * guarded by mutex_, which is not recursive: status_locked() expects it held, while status() and
 * emit_state() must be entered without it. An address is made in two steps, update_endpoint() for
 * the template and fill_update_endpoint() for the values.
 */
#include "updater/updater.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapters/sync_events.h"
#include "base/build_info.h"
#include "base/random.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "client/url.h"
#include "config/config_store.h"
#include "logging/logging.h"
#include "platform/app_handle.h"
#include "updater/updater_state.h"

namespace zvn {
namespace {

constexpr std::string_view EndpointPath = "/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that contains the placeholder itself
    // cannot make this loop forever. `from` must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Control characters and "+" (which a server may read as a space) in the version.
std::string encode_version(std::string_view version) {
    std::string out;
    for (char c : version) {
        auto const byte = static_cast<unsigned char>(c);
        // The comparison needs the unsigned byte: as a negative char, a byte from 0x80 up would
        // count as below 0x20. Such bytes pass unchanged, and "1.2.0+5" becomes "1.2.0%2B5".
        if (byte < 0x20 || byte == 0x7f || c == '+') {
            out += fmt::format("%{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string_view trim_key(std::string_view text) { return trim_unicode_whitespace(text); }

std::string updater_user_agent(std::string_view version) { return fmt::format("zvn-desktop-updater/{}", version); }

std::function<std::expected<std::string, std::string>()> UpdaterEnv::configured_server_url() {
    return []() -> std::expected<std::string, std::string> {
        auto config = read_config();
        if (!config) return std::unexpected(config.error());
        return config->serverUrl;
    };
}

std::function<void(std::chrono::milliseconds)> UpdaterEnv::real_sleep() {
    return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

Updater::Updater() : state_(std::make_unique<State>()) { state_->current_version = std::string{program_version()}; }

Updater::~Updater() = default;

void Updater::setup(UpdaterEnv env) {
    // A view into env.public_key, so its last use has to come before env is moved at the end.
    std::string_view const key_text = trim_key(env.public_key);
    std::optional<MinisignPublicKey> key;
    if (key_text.empty()) {
        log_info(UpdaterTarget, "Updater disabled: no signing public key configured in this build.");
    } else if (auto parsed = parse_minisign_public_key(key_text); !parsed) {
        log_warn(UpdaterTarget, "Updater could not start: {}", parsed.error());
    } else {
        key = *parsed;
    }
    std::lock_guard lock(mutex_);
    // An empty version keeps the one the constructor took from program_version().
    if (!env.current_version.empty()) state_->current_version = env.current_version;
    state_->enabled = key.has_value();
    state_->key = key;
    env_ = std::make_unique<UpdaterEnv>(std::move(env));
}

UpdateStatus Updater::status() const {
    std::lock_guard lock(mutex_);
    return status_locked();
}

UpdateStatus Updater::status_locked() const {
    UpdateStatus status;
    status.enabled = state_->enabled;
    status.currentVersion = state_->current_version;
    status.checking = state_->checking;
    status.installing = state_->installing;
    if (state_->pending) status.available = state_->pending->info;
    status.lastCheckedAt = state_->last_checked_at;
    status.error = state_->error;
    status.notice = state_->notice;
    return status;
}

// Needs setup() to have run, since env_ is null before it. The snapshot is taken by status(),
// which locks and unlocks, so the events go out without the mutex held.
void Updater::emit_state() {
    UpdateStatus const status = this->status();
    (void)env_->app->emit_event("update-state-changed", update_status_json(status));
    emit_state_changed(*env_->app);
}

void Updater::check_pass() {
    {
        // The lock covers the reading of the flag alone and ends with this block, before
        // run_check() starts.
        std::lock_guard lock(mutex_);
        if (state_->installing) return;
    }
    (void)run_check();
}

Updater& process_updater() {
    static Updater updater;
    return updater;
}

// Meant to be called once: another call with a readable key would start a second check thread.
void setup_updater(UpdaterEnv env) {
    Updater& updater = process_updater();
    updater.setup(std::move(env));
    if (!updater.status().enabled) return;
    // The capture binds to the static object behind the local reference, so the thread can use it
    // after this function has returned.
    std::thread([&updater] {
        update_check_loop(updater, system_random(), [](std::chrono::seconds pause) {
            std::this_thread::sleep_for(pause);
            return true;
        });
    }).detach();
}

UpdateStatus current_update_status() { return process_updater().status(); }

std::expected<std::string, std::string> update_endpoint(std::string_view server_url) {
    while (server_url.ends_with('/')) server_url.remove_suffix(1);
    std::string const url = std::string{server_url} + std::string{EndpointPath};
    if (server_url.find("://") == std::string_view::npos) {
        return std::unexpected(std::string{"Invalid update server address: relative URL without a base"});
    }
    if (!parse_url(url)) return std::unexpected(std::string{"Invalid update server address: invalid URL"});
    return url;
}

std::string fill_update_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version) {
    // Kept in a named local because the loop below holds only views of the values. Target and arch
    // are inserted as they are.
    std::string const version = encode_version(current_version);
    for (auto const& [name, value] : {std::pair<std::string_view, std::string_view>{"target", target},
                                      {"arch", arch},
                                      {"current_version", version}}) {
        // In an fmt format "{{" stands for one brace, so this yields "{{target}}" for the name
        // "target".
        replace_all(endpoint, fmt::format("{{{{{}}}}}", name), value);
        replace_all(endpoint, fmt::format("%7B%7B{}%7D%7D", name), value);
    }
    return endpoint;
}

std::chrono::seconds next_check_pause(Random& random) {
    Uuid const uuid = new_uuid_v4(random);
    std::uint64_t r = 0;
    // Eight bytes fill the 64 bits exactly, the first one highest: six zero bytes, then 0x0F and
    // 0xA0, give 4000.
    for (std::size_t i = 8; i < 16; ++i) r = (r << 8) | uuid.bytes[i];
    // With r = 4000 the remainder by 1800 is 400 and the pause 22000 s; the range is 21600 to
    // 23399 s.
    return UpdateCheckPeriod + std::chrono::seconds{static_cast<std::int64_t>(r % UpdateCheckJitterSeconds)};
}

void update_check_loop(Updater& updater, Random& random, std::function<bool(std::chrono::seconds)> const& sleep) {
    if (!sleep(UpdateCheckFirstDelay)) return;
    // The pause comes after the pass, so its length does not include the time the check took.
    do {
        updater.check_pass();
    } while (sleep(next_check_pause(random)));
}

}  // namespace zvn
