// One sync of the font catalog in a process of its own, for tests that kill it at a chosen point
// of its installs with SIGKILL, as a crash, a power cut or `kill -9` would:
//
//   zvn-font-run <device token> stage <n>   after the n-th font file is staged and flushed
//   zvn-font-run <device token> place <n>   right before the font after the n-th is moved into place
//
// The data and font folders come from ZVN_DESKTOP_DATA_DIR and ZVN_USER_FONT_DIR, the paired
// computer and the service from config.json there. Exits 0 when the sync ended without the kill.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/clock.h"
#include "base/random.h"
#include "config/folders.h"
#include "fonts/managed_font_files.h"
#include "platform/device_credentials.h"
#include "support/fake_app_handle.h"
#include "support/fake_credential_store.h"
#include "support/fake_font_registry.h"
#include "support/forwarding_file_ops.h"
#include "sync/sync_cycle.h"
#include "sync/sync_scheduler.h"

namespace {

using namespace zvn;
namespace fs = std::filesystem;

// The font layer of the installs alone: its flushes are of staged fonts, its moves place fonts.
class KillingFileOps final : public test::ForwardingFileOps {
public:
    KillingFileOps(bool at_stage, unsigned long count) : at_stage_(at_stage), count_(count) {}

    FileResult<> fsync(int fd) override {
        auto flushed = real().fsync(fd);
        if (at_stage_ && ++seen_ == count_) ::kill(::getpid(), SIGKILL);
        return flushed;
    }
    FileResult<> rename(fs::path const& from, fs::path const& to) override {
        before_move();
        return real().rename(from, to);
    }
    FileResult<> rename_no_replace(fs::path const& from, fs::path const& to) override {
        before_move();
        return real().rename_no_replace(from, to);
    }

private:
    void before_move() {
        if (!at_stage_ && seen_++ == count_) ::kill(::getpid(), SIGKILL);
    }

    bool at_stage_;
    unsigned long count_;
    unsigned long seen_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[2]) != "stage" && std::string(argv[2]) != "place")) {
        std::fprintf(stderr, "usage: %s <device token> stage|place <n>\n", argv[0]);
        return 2;
    }
    auto const folder = user_font_dir();
    if (!folder) return 2;
    KillingFileOps files(std::string(argv[2]) == "stage", std::strtoul(argv[3], nullptr, 10));
    test::SilentFontRegistry registry;
    FontInstallContext const context{*folder, {}, registry, files};

    test::FakeCredentialStore store;
    DeviceCredentials credentials{store};
    if (!credentials.save_device_token(argv[1])) return 2;
    SyncScheduler scheduler{system_clock(), condition_variable_wait()};
    SyncServices services{std::make_shared<test::FakeAppHandle>(), credentials, system_clock(), scheduler,
                          system_random()};
    services.engines.font_context = [&context] {
        return std::expected<std::shared_ptr<FontInstallContext const>, std::string>(
            std::shared_ptr<FontInstallContext const>(std::shared_ptr<void>(), &context));
    };
    auto const outcome = run_sync_cycle(services, SyncTrigger::Manual, [](SyncEvent const&) {});
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
        return 1;
    }
    return 0;
}
