#pragma once

#include <functional>
#include <map>
#include <thread>
#include <optional>
#include <set>
#include <vector>

#include <time.h>

#include "platform/file_ops.h"

namespace zvn::test {

// Real files through the POSIX operations, except that the operation named with `fail` fails
// with the given errno (every call, until `clear`), and `before_call` runs first when set. A
// failing write writes half its bytes first, as a full disk would. Paths put into `in_use` are
// reported in use. Every call is recorded.
class FakeFileOps final : public FileOps {
public:
    // InUse is the question whether a file is held open: never failed, but recorded and raced.
    enum class Op {
        CreateDirectories, CreateExclusive, WriteAll, Fsync, Close, Rename, RenameNoReplace, Remove, Link, FsyncDir,
        InUse
    };

    void fail(Op op, int code) { failures_[op] = code; }
    void clear() { failures_.clear(); }

    std::vector<Op> calls;
    std::set<std::filesystem::path> in_use;
    // Runs before every call, before any failure: a test races the writer here (another program
    // saving a file while the writer is between two steps).
    std::function<void(Op)> before_call;

    FileResult<> create_directories(std::filesystem::path const& dir, mode_t mode) override {
        if (auto failed = check(Op::CreateDirectories)) return *failed;
        return real().create_directories(dir, mode);
    }
    FileResult<int> create_exclusive(std::filesystem::path const& file, mode_t mode) override {
        if (auto failed = check(Op::CreateExclusive)) return std::unexpected(failed->error());
        return real().create_exclusive(file, mode);
    }
    FileResult<> write_all(int fd, std::string_view data) override {
        if (auto failed = check(Op::WriteAll)) {
            (void)real().write_all(fd, data.substr(0, data.size() / 2));
            return *failed;
        }
        return real().write_all(fd, data);
    }
    FileResult<> fsync(int fd) override {
        if (auto failed = check(Op::Fsync)) return *failed;
        return real().fsync(fd);
    }
    FileResult<> close(int fd) override {
        if (auto failed = check(Op::Close)) {
            (void)real().close(fd);  // the descriptor is gone either way, as on Linux
            return *failed;
        }
        return real().close(fd);
    }
    FileResult<> rename(std::filesystem::path const& from, std::filesystem::path const& to) override {
        if (auto failed = check(Op::Rename)) return *failed;
        return real().rename(from, to);
    }
    FileResult<> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) override {
        if (auto failed = check(Op::RenameNoReplace)) return *failed;
        return real().rename_no_replace(from, to);
    }
    FileResult<> remove(std::filesystem::path const& file) override {
        if (auto failed = check(Op::Remove)) return *failed;
        return real().remove(file);
    }
    FileResult<> link(std::filesystem::path const& file, std::filesystem::path const& to) override {
        if (auto failed = check(Op::Link)) return *failed;
        return real().link(file, to);
    }
    // The operations inside an open folder fail as their path-named counterparts do.
    FileResult<> make_directory_at(int dir, std::string const& name, mode_t mode) override {
        if (auto failed = check(Op::CreateDirectories)) return *failed;
        return real().make_directory_at(dir, name, mode);
    }
    FileResult<int> create_exclusive_at(int dir, std::string const& name, mode_t mode) override {
        if (auto failed = check(Op::CreateExclusive)) return std::unexpected(failed->error());
        return real().create_exclusive_at(dir, name, mode);
    }
    FileResult<> rename_at(int from_dir, std::string const& from, int to_dir, std::string const& to) override {
        if (auto failed = check(Op::Rename)) return *failed;
        return real().rename_at(from_dir, from, to_dir, to);
    }
    FileResult<> rename_no_replace_at(int from_dir, std::string const& from, int to_dir,
                                      std::string const& to) override {
        if (auto failed = check(Op::RenameNoReplace)) return *failed;
        return real().rename_no_replace_at(from_dir, from, to_dir, to);
    }
    FileResult<> remove_at(int dir, std::string const& name) override {
        if (auto failed = check(Op::Remove)) return *failed;
        return real().remove_at(dir, name);
    }
    FileResult<> fsync_dir(std::filesystem::path const& dir) override {
        if (auto failed = check(Op::FsyncDir)) return *failed;
        return real().fsync_dir(dir);
    }
    bool is_in_use(std::filesystem::path const& file) override {
        (void)check(Op::InUse);
        return in_use.contains(file);
    }

private:
    static FileOps& real() { return posix_file_ops(); }

    std::optional<FileResult<>> check(Op op) {
        calls.push_back(op);
        if (before_call) before_call(op);
        if (auto it = failures_.find(op); it != failures_.end()) return FileResult<>{std::unexpected(OsError{it->second})};
        return std::nullopt;
    }

    std::map<Op, int> failures_;
};

// Kernels before 6.13 stamp file times from a clock that moves once a tick (1-10 ms), so a small
// file's write and its rename often share a time; newer ones stamp finer once the times were
// read. A test that needs the rename to come after the write on any kernel waits here, from
// `before_call`, until that clock has moved on.
inline void wait_for_the_next_file_time_tick() {
    auto coarse_now = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    };
    auto const start = coarse_now();
    while (coarse_now() <= start) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace zvn::test
