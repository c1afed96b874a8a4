#pragma once

// One kind of synced asset ("fonts", "graphics", "projects", and two kinds announced for a
// LightBurn integration that is not offered yet), as the file watcher, the change feed and the
// retry of waiting writes see it. Adapters hold no state: one constant value per kind, shared by
// any number of threads.

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "adapters/adapter_records.h"
#include "deferred/pending_writes.h"

namespace zvn {

class AdapterBackend : public PendingWriteOwner {
public:
    virtual ~AdapterBackend() = default;

    // The kind name, e.g. "graphics".
    [[nodiscard]] virtual std::string kind() const = 0;
    // Whether this kind can sync on this computer.
    [[nodiscard]] virtual bool is_available() const = 0;
    // The folders the file watcher watches for this kind (they need not exist).
    [[nodiscard]] virtual std::vector<std::filesystem::path> watch_roots() const = 0;
    // Whether a change of `path` concerns this kind.
    [[nodiscard]] virtual bool handles_path(std::filesystem::path const& path) const = 0;
    // The items of this kind on this computer.
    [[nodiscard]] virtual std::expected<std::vector<LocalItem>, std::string> scan_local() const = 0;
    // What to install, leave, keep and remove; changes nothing.
    [[nodiscard]] virtual AdapterPlan plan(std::set<std::string> const& local_hashes,
                                           std::vector<RemoteFont> const& catalog,
                                           std::vector<ManagedFont> const& managed) const = 0;
    // Carries out one change of a plan.
    [[nodiscard]] virtual ApplyOutcome apply(AdapterChange const& change) const = 0;
};

}  // namespace zvn
