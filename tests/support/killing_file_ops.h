#pragma once

// For run drivers that die at a chosen point: the real file operations, except that the process
// kills itself with SIGKILL, as a crash, a power cut or `kill -9` would, right after it has moved
// the chosen number of files into place in a synced folder; and a clock whose monotonic time moves
// an hour at every look, so that a run saves its state as it goes after every change.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "base/clock.h"
#include "base/uuid.h"
#include "support/forwarding_file_ops.h"

namespace zvn::test {

class KillAfterPlacedFiles final : public ForwardingFileOps {
public:
    // `kill_after` 0: never.
    KillAfterPlacedFiles(std::filesystem::path folder, unsigned long kill_after)
        : folder_(std::move(folder)), kill_after_(kill_after) {}

    FileResult<> rename(std::filesystem::path const& from, std::filesystem::path const& to) override {
        return placed(to, real().rename(from, to));
    }
    FileResult<> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) override {
        return placed(to, real().rename_no_replace(from, to));
    }
    // Every move inside an open folder places a file in the synced folder.
    FileResult<> rename_at(int from_dir, std::string const& from, int to_dir, std::string const& to) override {
        return counted(real().rename_at(from_dir, from, to_dir, to));
    }
    FileResult<> rename_no_replace_at(int from_dir, std::string const& from, int to_dir,
                                      std::string const& to) override {
        return counted(real().rename_no_replace_at(from_dir, from, to_dir, to));
    }

private:
    FileResult<> placed(std::filesystem::path const& to, FileResult<> renamed) {
        return to.native().starts_with(folder_.native() + "/") ? counted(std::move(renamed)) : renamed;
    }
    FileResult<> counted(FileResult<> renamed) {
        if (renamed && ++placed_ == kill_after_) ::kill(::getpid(), SIGKILL);
        return renamed;
    }

    std::filesystem::path folder_;
    unsigned long kill_after_;
    unsigned long placed_ = 0;
};

// The system's wall time; a monotonic time that moves an hour at every look, or stands still.
class HurriedClock final : public Clock {
public:
    explicit HurriedClock(bool still = false) : still_(still) {}
    UtcTime now_utc() const override { return system_clock().now_utc(); }
    MonoTime now_monotonic() const override {
        if (!still_) looks_ += 1;
        return MonoTime{} + std::chrono::hours{looks_};
    }

private:
    bool still_;
    mutable long looks_ = 0;
};

// A driver's arguments: "<service URL> <device id> <files placed before the kill, 0 for none>";
// none, after a usage line, when they do not read.
struct KilledRunArguments {
    std::string url;
    Uuid device;
    unsigned long kill_after = 0;
};

inline std::optional<KilledRunArguments> killed_run_arguments(int argc, char** argv) {
    auto const device = parse_uuid(argc == 4 ? argv[2] : "");
    if (argc != 4 || !device) {
        std::fprintf(stderr, "usage: %s <service URL> <device id> <files placed before the kill>\n", argv[0]);
        return std::nullopt;
    }
    return KilledRunArguments{argv[1], *device, std::strtoul(argv[3], nullptr, 10)};
}

}  // namespace zvn::test
