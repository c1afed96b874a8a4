#pragma once

// What the sync's item operations of an adapter exchange: the items found on this computer, the
// plan that compares them with the online catalog and the managed files, one change of that plan,
// and its outcome. Fonts are the only kind synced item by item; the records are in their terms.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/uuid.h"
#include "client/catalog_records.h"
#include "config/managed_manifest.h"

namespace zvn {

// One font file of the user font folder, managed ones included.
struct LocalItem {
    std::string sha256;
    std::filesystem::path path;
};

struct AdapterPlan {
    std::vector<RemoteFont> install;   // to download and install
    std::vector<RemoteFont> present;   // already here, or their name is a system font's
    std::vector<ManagedFont> keep;     // managed and still in the catalog
    std::vector<ManagedFont> remove;   // managed and no longer in the catalog
};

struct InstallChange {
    RemoteFont font;
    std::string bytes;
};
struct RemoveChange {
    ManagedFont font;
};
using AdapterChange = std::variant<InstallChange, RemoveChange>;

// A font write that waits for a file held open: what the retry of waiting writes keeps (as a
// pending write of the adapter "fonts") and hands back to fonts_complete_deferred once done.
struct FontWaitingWrite {
    enum class Kind { Replace, Remove };
    Kind kind = Kind::Replace;
    std::filesystem::path staged;       // Replace only
    std::filesystem::path destination;  // the target, or the file to delete
    std::optional<Uuid> itemId;         // the catalog font's id
    std::string sha256;
    std::string fileName;
    std::uint64_t sizeBytes = 0;
    std::string message;
};

struct AppliedInstall {
    std::filesystem::path path;
    bool written = false;  // the install put the file there (else it already held the font's bytes)
};
struct AppliedRemoval {
    bool existed = false;
};
struct AppliedWaiting {
    FontWaitingWrite write;
};
struct AppliedFailure {
    std::string message;
};
using ApplyOutcome = std::variant<AppliedInstall, AppliedRemoval, AppliedWaiting, AppliedFailure>;

}  // namespace zvn
