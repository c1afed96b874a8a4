#pragma once

// The saved-project endpoints of the Zelvane service, played on a TestService: the project list
// and, per file, a download address on the same server that answers the file's bytes. A test
// sets the list, changes it between passes, and overrides any single route with TestService::on
// afterwards (the latest route wins) to script a failure.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_service.h"

namespace zvn::test {

struct ServedFile {
    std::string id;  // hyphenated lower-case UUID
    std::string source = "design";
    std::string filename{};
    std::optional<std::string> machine{};
    std::string bytes{};  // what its download address answers
    // What the list states; the bytes' own size and no hash when not given.
    std::optional<std::uint64_t> sizeBytes{};
    std::optional<std::string> sha256{};
};

struct ServedProject {
    std::string id;
    std::string slug;
    std::string title;
    std::vector<ServedFile> files;
};

// "<prefix>-0000-4000-8000-<n as 12 hex digits>": ids that tests can tell apart and predict.
[[nodiscard]] std::string numbered_id(char const* prefix, std::uint64_t n);

class ProjectsService {
public:
    explicit ProjectsService(TestService& service);  // installs the routes

    void set_projects(std::vector<ServedProject> projects);
    // The address path that serves a file's bytes ("/storage/projects/<id>").
    [[nodiscard]] static std::string storage_path(std::string const& file_id);
    // The file ids whose bytes were fetched, in order.
    [[nodiscard]] std::vector<std::string> fetched() const;

private:
    Reply list() const;
    Reply address(RecordedRequest const& request) const;
    Reply bytes(RecordedRequest const& request);

    TestService& service_;
    mutable std::mutex mutex_;
    std::vector<ServedProject> projects_;
    std::vector<std::string> fetched_;
};

}  // namespace zvn::test
