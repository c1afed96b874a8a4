#pragma once

// A sync world with an online font catalog: the SyncFixture, the font endpoints of the service
// (FontService), a check-in that succeeds, and a record of every "sync-progress" and "sync-font"
// event of the cycles the test runs.

#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "config/config_store.h"
#include "support/font_fixtures.h"
#include "support/font_service.h"
#include "support/sync_fixture.h"
#include "sync/sync_cycle.h"

namespace zvn::test {

class FontPassFixture : public SyncFixture {
protected:
    FontPassFixture() {
        service.on("POST", "/api/sync/v1/devices/check-in", Reply::empty(204));
        pair();
        // Graphics and saved projects are other tests' business.
        change_config([](AppConfig& c) {
            c.syncGraphics = false;
            c.syncProjects = false;
        });
    }

    SyncOutcome run(SyncTrigger trigger = SyncTrigger::Manual) {
        return run_sync_cycle(services(), trigger, [this](SyncEvent const& event) {
            if (auto const* p = std::get_if<SyncProgress>(&event))
                progress.push_back(p->phase + " " + std::to_string(p->done) + "/" + std::to_string(p->total));
            if (auto const* f = std::get_if<SyncFont>(&event)) font_events.push_back(f->payload);
        });
    }

    // A font file of the user's own in the user font folder; answers its sha256.
    std::string put_font(std::string const& name, std::string const& bytes) {
        write_bytes(folder("fonts") / name, bytes);
        return sha256_of(bytes);
    }
    static std::string sha256_of(std::string const& bytes) { return sha256_hex(bytes); }

    // "<fileName> <status>[: message]" of every sync-font event, in order.
    std::vector<std::string> font_statuses() const {
        std::vector<std::string> out;
        for (auto const& e : font_events) {
            auto line = e.fileName + " " + std::string(sync_font_status_name(e.status));
            if (e.message) line += ": " + *e.message;
            out.push_back(std::move(line));
        }
        return out;
    }

    std::vector<ManagedFont> managed() {
        auto manifest = load_managed_fonts();
        EXPECT_TRUE(manifest.has_value()) << manifest.error();
        return manifest ? manifest->installed : std::vector<ManagedFont>{};
    }

    // Requests with this method and path prefix.
    std::vector<RecordedRequest> requests_to(std::string const& method, std::string const& prefix) const {
        std::vector<RecordedRequest> out;
        for (auto& r : service.requests())
            if (r.method == method && r.path.starts_with(prefix)) out.push_back(std::move(r));
        return out;
    }

    FontService fonts{service};
    std::vector<std::string> progress;
    std::vector<SyncFontPayload> font_events;
};

}  // namespace zvn::test
