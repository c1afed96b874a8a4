// One graphics run in a process of its own, for tests that kill it at a chosen point: once it has
// moved the chosen number of files into place in the graphics folder, it kills itself with
// SIGKILL, as a crash, a power cut or `kill -9` would, before the run can save anything more.
//
//   zvn-graphics-run <service URL> <device id> <files placed before the kill, 0 for none> [between-saves]
//   zvn-graphics-run <service URL> <device id> staged:<n>
//
// The data and graphics folders come from ZVN_DESKTOP_DATA_DIR and ZVN_GRAPHICS_DIR. The run
// saves its state as it goes after every item that changed something (its clock moves an hour
// at every look), so that a kill shows what such saves keep. With "between-saves" its clock
// stands still instead, so that it saves only at its end: a kill lands inside the seconds between
// two saves (the test may kill it itself). With "staged:<n>" the clock is the system's, so that
// downloads gather in batches as in the program, and the run is killed as it creates the staged
// file after the n-th: n files written and waiting for their batch's flush. Exits 0 when the run
// ended normally.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "base/clock.h"
#include "client/api_client.h"
#include "config/folders.h"
#include "deferred/replace.h"
#include "graphics/graphics_library.h"
#include "platform/file_ops.h"
#include "support/forwarding_file_ops.h"

namespace {

using namespace zvn;
namespace fs = std::filesystem;

class KillingFileOps final : public test::ForwardingFileOps {
public:
    KillingFileOps(fs::path folder, unsigned long kill_after, unsigned long staged_before_kill)
        : folder_(std::move(folder)), kill_after_(kill_after), staged_before_kill_(staged_before_kill) {}

    FileResult<int> create_exclusive_at(int dir, std::string const& name, mode_t mode) override {
        if (staged_before_kill_ != 0 && is_staged_file_name(name) && staged_++ == staged_before_kill_)
            ::kill(::getpid(), SIGKILL);
        return real().create_exclusive_at(dir, name, mode);
    }

    FileResult<> rename(fs::path const& from, fs::path const& to) override {
        return placed(to, real().rename(from, to));
    }
    FileResult<> rename_no_replace(fs::path const& from, fs::path const& to) override {
        return placed(to, real().rename_no_replace(from, to));
    }
    // Every move inside an open folder places a file in the graphics folder.
    FileResult<> rename_at(int from_dir, std::string const& from, int to_dir, std::string const& to) override {
        return counted(real().rename_at(from_dir, from, to_dir, to));
    }
    FileResult<> rename_no_replace_at(int from_dir, std::string const& from, int to_dir,
                                      std::string const& to) override {
        return counted(real().rename_no_replace_at(from_dir, from, to_dir, to));
    }

private:
    FileResult<> placed(fs::path const& to, FileResult<> renamed) {
        return to.native().starts_with(folder_.native() + "/") ? counted(std::move(renamed)) : renamed;
    }
    FileResult<> counted(FileResult<> renamed) {
        if (renamed && ++placed_ == kill_after_) ::kill(::getpid(), SIGKILL);
        return renamed;
    }

    fs::path folder_;
    unsigned long kill_after_;
    unsigned long staged_before_kill_;
    unsigned long placed_ = 0;
    unsigned long staged_ = 0;
};

// The system's wall time; a monotonic time that moves an hour at every look, or stands still.
class HurriedClock final : public Clock {
public:
    explicit HurriedClock(bool still) : still_(still) {}
    UtcTime now_utc() const override { return system_clock().now_utc(); }
    MonoTime now_monotonic() const override {
        if (!still_) looks_ += 1;
        return MonoTime{} + std::chrono::hours{looks_};
    }

private:
    bool still_;
    mutable long looks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    bool const between_saves = argc == 5 && std::string_view(argv[4]) == "between-saves";
    if (argc != 4 && !between_saves) {
        std::fprintf(stderr, "usage: %s <service URL> <device id> <files placed before the kill> [between-saves]\n",
                     argv[0]);
        return 2;
    }
    auto const device = parse_uuid(argv[2]);
    auto const folder = graphics_dir();
    auto client = api_client_new(argv[1], std::string("device-token"), SyncRunTimeouts);
    if (!device || !folder || !client) return 2;
    std::string_view const point = argv[3];
    bool const staged = point.starts_with("staged:");
    auto const count = std::strtoul(argv[3] + (staged ? 7 : 0), nullptr, 10);
    KillingFileOps files(*folder, staged ? 0 : count, staged ? count : 0);
    HurriedClock const hurried(between_saves);
    Clock const& clock = staged ? system_clock() : static_cast<Clock const&>(hurried);
    GraphicsSyncDeps const deps{clock, [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); }, files};
    auto const outcome =
        sync_graphics_library(*client, *device, {}, RunOrigin::Automatic, [](std::string_view, std::uint64_t, std::uint64_t) {}, deps);
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
        return 1;
    }
    return 0;
}
