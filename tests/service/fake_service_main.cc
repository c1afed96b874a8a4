// A stand-in Zelvane service as a program, for tests that drive the real desktop program: it
// answers pairing, the font catalog and font uploads, the change feed, check-ins and device
// changes with a small consistent state, and lets the test approve the pairing and read the
// requests it saw.
//
// Usage: zvn-fake-service [--keep-idle=SECONDS] — prints its base URL on the first line of standard
// output, then serves until it receives SIGTERM or SIGINT. With --keep-idle an idle connection stays
// open that long and for up to 1,000 requests, as behind a web server's usual settings (the
// benchmarks); without it, 1 s and 5 requests, so that tests leave no connection behind.
//
// The Graphics Library starts empty and behaves as tests/support/graphics_service.h describes.
//
// Control routes (never used by the program):
//   POST /test/approve   the pending pairing becomes approved on the next claim
//   GET  /test/requests  every request so far as JSON lines: method, path, query, authorized
//   GET  /test/device    the computer's name as the service stores it
//   GET  /test/uploads   the stored font files as lines: file name, size in bytes
//   POST /test/projects  {"projects":[{"id","slug","title","files":[{"id","source","filename",
//                        "machine","content"}]}]}: the saved projects from now on (until then the
//                        service answers 404, as one without the feature); each file's bytes are
//                        its "content", served from a handed-out address
//   POST /test/graphics?name=N&collection=C   adds the body as a graphic to the library; answers
//                        the graphic as the listing shows it

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/font_service.h"
#include "support/graphics_service.h"
#include "support/test_service.h"

namespace {

using zvn::test::RecordedRequest;
using zvn::test::Reply;

constexpr char const* PairingId = "3f0c9a52-7d1e-4b8a-9c2f-6e5d4c3b2a10";
constexpr char const* DeviceId = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";
constexpr char const* Entitlements =
    R"({"tier":"free","maxFonts":100,"maxDesktopDevices":2,"maxFontFileBytes":10485760,"storageMB":100})";

struct StoredFont {
    std::string id, sha256, fileName;
    std::uint64_t sizeBytes = 0;
    std::optional<std::size_t> storedBytes;  // set once the file's bytes arrived
};

struct State {
    std::mutex mutex;
    bool approved = false;
    std::string deviceName = "This computer";
    std::vector<StoredFont> fonts;
    std::optional<nlohmann::json> projects;  // as POSTed to /test/projects
};

std::string font_json(StoredFont const& font) {
    return nlohmann::json{{"id", font.id}, {"sha256", font.sha256}, {"fileName", font.fileName}, {"sizeBytes", font.sizeBytes}}
        .dump();
}

// The catalog holds the fonts whose upload was completed.
std::string catalog_json(State& state) {
    std::lock_guard lock(state.mutex);
    std::string fonts;
    for (auto const& font : state.fonts) {
        if (!font.storedBytes) continue;
        if (!fonts.empty()) fonts += ",";
        fonts += font_json(font);
    }
    return std::string(R"({"fonts":[)") + fonts + R"(],"entitlements":)" + Entitlements +
           R"(,"snapshot":"s1","nextCursor":null,"complete":true})";
}

// A registered font gets an id of its own, the n-th one ...0001, ...0002 and so on.
Reply register_font(State& state, std::string const& base, RecordedRequest const& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("sha256") || !body["sha256"].is_string()) return Reply::json(400, "{}");
    std::lock_guard lock(state.mutex);
    StoredFont font{fmt::format("00000000-0000-4000-8000-{:012}", state.fonts.size() + 1), body["sha256"],
                    body.value("fileName", std::string{}), body.value("sizeBytes", std::uint64_t{0}), std::nullopt};
    state.fonts.push_back(font);
    nlohmann::json reply{{"font", nlohmann::json::parse(font_json(font))},
                         {"uploadRequired", true},
                         {"uploadUrl", base + "/storage/" + font.id},
                         {"uploadProtocol", "write-once-v1"},
                         {"uploadHeaders", {{"If-None-Match", "*"}}}};
    return Reply::json(201, reply.dump());
}

// PUT "/storage/{id}": write-once, as the real storage promises.
Reply store_font_bytes(State& state, RecordedRequest const& request) {
    std::string const id = request.path.substr(request.path.rfind('/') + 1);
    std::lock_guard lock(state.mutex);
    for (auto& font : state.fonts) {
        if (font.id != id) continue;
        if (font.storedBytes) return Reply::empty(412);
        font.storedBytes = request.body.size();
        return Reply::empty(201);
    }
    return Reply::empty(404);
}

std::string uploads_as_lines(State& state) {
    std::lock_guard lock(state.mutex);
    std::string out;
    for (auto const& font : state.fonts) {
        if (font.storedBytes) out += fmt::format("{} {}\n", font.fileName, *font.storedBytes);
    }
    return out;
}

constexpr std::string_view ProjectFiles = "/api/sync/v1/projects/files/";
constexpr std::string_view ProjectStorage = "/storage/projects/";

// The project list as the service sends it: each file's size from its content, no content.
Reply project_list(State& state) {
    std::lock_guard lock(state.mutex);
    if (!state.projects) return Reply::empty(404);
    auto list = *state.projects;
    for (auto& project : list["projects"])
        for (auto& file : project["files"]) {
            file["sizeBytes"] = file.value("content", std::string{}).size();
            file.erase("content");
        }
    return Reply::json(200, list.dump());
}

Reply project_file_bytes(State& state, std::string const& id) {
    std::lock_guard lock(state.mutex);
    if (state.projects)
        for (auto const& project : (*state.projects)["projects"])
            for (auto const& file : project["files"])
                if (file.value("id", std::string{}) == id)
                    return Reply::bytes(200, file.value("content", std::string{}), "application/octet-stream");
    return Reply::empty(404);
}

void script_projects(zvn::test::TestService& service, State& state) {
    std::string const base = service.base_url();
    service.on("GET", "/api/sync/v1/projects", [&state](RecordedRequest const&) { return project_list(state); });
    service.on("GET", std::string(ProjectFiles) + "*", [base](RecordedRequest const& request) {
        auto const id = request.path.substr(ProjectFiles.size());
        return Reply::json(200, nlohmann::json{{"downloadUrl", base + std::string(ProjectStorage) + id}}.dump());
    });
    service.on("GET", std::string(ProjectStorage) + "*", [&state](RecordedRequest const& request) {
        return project_file_bytes(state, request.path.substr(ProjectStorage.size()));
    });
    service.on("POST", "/test/projects", [&state](RecordedRequest const& request) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("projects")) return Reply::empty(400);
        std::lock_guard lock(state.mutex);
        state.projects = std::move(body);
        return Reply::empty(204);
    });
}

std::string requests_as_lines(zvn::test::TestService const& service) {
    std::string out;
    for (auto const& request : service.requests()) {
        if (request.path.starts_with("/test/")) continue;
        nlohmann::json line{{"method", request.method},
                            {"path", request.path},
                            {"query", request.query},
                            {"authorized", request.header("Authorization").has_value()}};
        out += line.dump() + "\n";
    }
    return out;
}

void script(zvn::test::TestService& service, State& state, zvn::test::GraphicsService& graphics) {
    std::string const base = service.base_url();
    service.on("POST", "/api/sync/v1/pairing/start", [base](RecordedRequest const&) {
        nlohmann::json body{{"pairingId", PairingId},
                            {"secret", "pairing-secret-for-tests"},
                            {"code", "WXYZ-2345"},
                            {"verificationUrl", base + "/pair?code=WXYZ-2345"},
                            {"expiresAt", "2099-01-01T00:00:00Z"}};
        return Reply::json(200, body.dump());
    });
    service.on("POST", "/api/sync/v1/pairing/claim", [&state](RecordedRequest const&) {
        std::lock_guard lock(state.mutex);
        if (!state.approved) return Reply::json(202, R"({"status":"pending"})");
        return Reply::json(200, std::string(R"({"status":"approved","token":"device-token-from-fake-service",)") +
                                    R"("deviceId":")" + DeviceId + R"(","entitlements":)" + Entitlements + "}");
    });
    service.on("GET", "/api/sync/v1/fonts", [&state](RecordedRequest const&) { return Reply::json(200, catalog_json(state)); });
    service.on("POST", "/api/sync/v1/fonts",
               [&state, base](RecordedRequest const& request) { return register_font(state, base, request); });
    service.on("PUT", "/storage/*", [&state](RecordedRequest const& request) { return store_font_bytes(state, request); });
    // "/api/sync/v1/fonts/{id}/complete"
    service.on("POST", "/api/sync/v1/fonts/*", Reply::empty(204));
    service.on("GET", "/api/sync/v1/changes", Reply::json(200, R"({"cursor":"1","changes":[]})"));
    service.on("POST", "/api/sync/v1/devices/check-in", Reply::empty(204));
    service.on("PATCH", "/api/sync/v1/devices/*", [&state](RecordedRequest const& request) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(state.mutex);
        if (body.is_object() && body.contains("deviceName") && body["deviceName"].is_string()) state.deviceName = body["deviceName"];
        return Reply::json(200, nlohmann::json{{"device", {{"name", state.deviceName}, {"syncEnabled", true}}}}.dump());
    });
    service.on("DELETE", "/api/sync/v1/devices/*", Reply::empty(204));
    service.on("GET", "/pair", Reply::bytes(200, "<p>Approve this computer</p>", "text/html"));
    service.on("POST", "/test/approve", [&state](RecordedRequest const&) {
        std::lock_guard lock(state.mutex);
        state.approved = true;
        return Reply::empty(204);
    });
    service.on("GET", "/test/device", [&state](RecordedRequest const&) {
        std::lock_guard lock(state.mutex);
        return Reply::bytes(200, state.deviceName, "text/plain");
    });
    service.on("GET", "/test/uploads",
               [&state](RecordedRequest const&) { return Reply::bytes(200, uploads_as_lines(state), "text/plain"); });
    service.on("POST", "/test/graphics", [&graphics](RecordedRequest const& request) {
        auto const graphic = graphics.add(zvn::test::query_value(request.query, "name").value_or("Untitled"),
                                          zvn::test::query_value(request.query, "collection").value_or("My Uploads"),
                                          request.body);
        return Reply::json(200, zvn::test::library_graphic_json(graphic));
    });
    // The library changed on the website: a graphic deleted, or given new content (the body).
    service.on("POST", "/test/graphics/remove", [&graphics](RecordedRequest const& request) {
        graphics.remove(zvn::test::query_value(request.query, "id").value_or(""));
        return Reply::empty(204);
    });
    service.on("POST", "/test/graphics/change", [&graphics](RecordedRequest const& request) {
        graphics.change(zvn::test::query_value(request.query, "id").value_or(""), request.body);
        return Reply::empty(204);
    });
    service.on("GET", "/test/requests",
               [&service](RecordedRequest const&) { return Reply::bytes(200, requests_as_lines(service), "text/plain"); });
    script_projects(service, state);
}

// "--keep-idle=SECONDS", a whole number of seconds.
std::optional<std::chrono::seconds> keep_idle_argument(int argc, char** argv) {
    constexpr std::string_view Prefix = "--keep-idle=";
    for (int i = 1; i < argc; ++i) {
        std::string_view const argument{argv[i]};
        if (!argument.starts_with(Prefix)) continue;
        int seconds = 0;
        auto const digits = argument.substr(Prefix.size());
        auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        if (error == std::errc{} && end == digits.data() + digits.size() && seconds > 0) return std::chrono::seconds{seconds};
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before the server's threads start, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    State state;
    auto const keep_idle = keep_idle_argument(argc, argv);
    zvn::test::TestService service{keep_idle.value_or(std::chrono::seconds{1}), keep_idle ? 1000u : 5u};
    zvn::test::GraphicsService graphics{service};
    script(service, state, graphics);
    std::printf("%s\n", service.base_url().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    service.stop();
    return 0;
}
