#include "platform/walked_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "base/work_pool.h"

namespace zvn {
namespace {

// Files per task: enough to pay for opening their folder again; a folder's files may span tasks.
constexpr std::size_t FilesPerTask = 256;

struct Task {
    std::size_t first;
    std::size_t last;
};

std::vector<Task> tasks_of(std::vector<WalkedFile> const& files) {
    std::vector<Task> tasks;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (tasks.empty() || tasks.back().last - tasks.back().first == FilesPerTask ||
            files[tasks.back().first].folder != files[i].folder)
            tasks.push_back(Task{i, i});
        tasks.back().last = i + 1;
    }
    return tasks;
}

}  // namespace

bool walked_files_unchanged(WalkedFiles const& walked) {
    auto const tasks = tasks_of(walked.files);
    int const flags = walked.follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
    std::atomic<bool> changed{false};
    // A pool thread costs about as much as a few dozen stats: small walks stay on this thread.
    auto const threads = walked.files.size() >= 2 * FilesPerTask ? default_pool_threads() : 1;
    for_each_on_pool(tasks.size(), threads, [&](std::size_t, std::size_t index) {
        if (changed.load(std::memory_order_relaxed)) return;
        auto const task = tasks[index];
        auto const& folder = walked.folders.at(walked.files[task.first].folder);
        int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            changed = true;
            return;
        }
        for (auto i = task.first; i < task.last; ++i) {
            auto const& file = walked.files[i];
            struct stat info {};
            std::optional<FileVersion> now;
            if (::fstatat(fd, file.name.c_str(), &info, flags) == 0) now = file_version(info);
            if (now != file.version) {
                changed = true;
                break;
            }
        }
        ::close(fd);
    });
    return !changed.load();
}

}  // namespace zvn
