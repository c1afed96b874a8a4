#include "graphics/graphics_run.h"

#include <system_error>

#include "base/utf8.h"

namespace zvn {
namespace {

constexpr std::string_view BusyNotice = "Zelvane is busy. Graphics will finish syncing shortly.";
// The third transient failure in a row ends the run: the service or the network is down, and
// every further graphic would only add the same error.
constexpr std::uint32_t MostTransientFailures = 3;

void erase_one(std::unordered_multiset<std::string>& set, std::string const& value) {
    auto const found = set.find(value);
    if (found != set.end()) set.erase(found);
}

}  // namespace

void PathClaims::add(std::string const& path) {
    exact_.insert(path);
    lowered_.insert(lower_case(path));
}

void PathClaims::remove(std::string const& path) {
    erase_one(exact_, path);
    erase_one(lowered_, lower_case(path));
}

bool PathClaims::holds_ignoring_case(std::string const& path) const { return lowered_.contains(lower_case(path)); }

std::unordered_set<std::string>& FolderNames::listed(std::string const& folder) {
    auto [entry, inserted] = names_.try_emplace(folder);
    if (!inserted) return entry->second;
    std::error_code ec;
    auto const dir = folder.empty() ? root_ : join_relative_path(root_, folder);
    for (std::filesystem::directory_iterator it(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        entry->second.insert(lower_case(it->path().filename().string()));
    return entry->second;
}

bool FolderNames::taken(std::string const& relative_path) {
    auto const folder = relative_folder(relative_path).value_or("");
    return listed(std::string(folder)).contains(lower_case(relative_file_name(relative_path)));
}

void FolderNames::add(std::string const& relative_path) {
    auto const folder = relative_folder(relative_path).value_or("");
    listed(std::string(folder)).insert(lower_case(relative_file_name(relative_path)));
}

void record_graphic_error(GraphicsRun& run, FontOperation operation, std::string_view path, std::string message) {
    run.outcome.summary = std::string(path) + ": " + message;
    run.outcome.errors.push_back(FontError{
        .operation = operation,
        .fileName = std::string(relative_file_name(path)),
        .message = std::move(message),
        .occurredAt = run.clock.now_utc(),
    });
    ++run.outcome.report.failed;
}

std::optional<RunEnd> graphics_busy_error(GraphicsRun& run, ServiceError error, FontOperation operation,
                                          std::string_view path) {
    if (error.origin == ErrorOrigin::response && (error.httpStatus == 401 || error.code == "sync_paused"))
        return RunEnd{std::move(error)};
    if (is_rate_limited(error)) return RunEnd{RunStopped{std::string(BusyNotice)}};
    if (error.origin == ErrorOrigin::transient) {
        if (++run.transientFailures >= MostTransientFailures) return RunEnd{RunStopped{std::move(error.message)}};
    } else {
        run.transientFailures = 0;
    }
    record_graphic_error(run, operation, path, std::move(error.message));
    return std::nullopt;
}

}  // namespace zvn
