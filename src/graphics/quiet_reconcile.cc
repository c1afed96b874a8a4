/*
 * Keeps one finished run for the whole process, its inputs and progress steps, behind a mutex, and
 * answers a later run from it when the inputs compare equal. When the replay returns false, the
 * full reconciliation has to run, and its outcome then replaces or empties the memory.
 */
#include "graphics/quiet_reconcile.h"

#include <mutex>
#include <optional>

namespace zvn {
namespace {

struct QuietRun {
    ReconcileInputs inputs;
    ProgressSteps steps;
};

struct QuietMemory {
    std::mutex mutex;
    std::optional<QuietRun> last;
};

QuietMemory& quiet_memory() {
    static QuietMemory instance;
    return instance;
}

// Files are compared by position, so the same files in another order count as a change. The size
// check up front keeps `b.files[i]` in range.
bool same_scan(GraphicsScan const& a, GraphicsScan const& b) {
    if (a.tooLarge != b.tooLarge || a.unlisted != b.unlisted || a.files.size() != b.files.size()) return false;
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        auto const& x = a.files[i];
        auto const& y = b.files[i];
        if (x.relativePath != y.relativePath || x.sha256 != y.sha256 || x.path != y.path) return false;
    }
    return true;
}

// Shared inputs are usually the very same object (the listing, the scan and the state are kept
// while they stay the same); otherwise they are compared whole.
template <class T, class Same>
bool same(std::shared_ptr<T const> const& a, std::shared_ptr<T const> const& b, Same const& equal) {
    if (a == b) return true;
    // Two null pointers already matched above; one null against an object is a difference.
    return a && b && equal(*a, *b);
}

bool same_inputs(ReconcileInputs const& a, ReconcileInputs const& b) {
    auto const equal = [](auto const& x, auto const& y) { return x == y; };
    return a.folder == b.folder && a.skipped == b.skipped && same(a.state, b.state, equal) &&
           same(a.listing, b.listing, equal) && same(a.scan, b.scan, same_scan);
}

}  // namespace

bool replay_quiet_reconcile(ReconcileInputs const& inputs, ProgressReporter const& progress) {
    ProgressSteps steps;
    {
        auto& m = quiet_memory();
        std::lock_guard lock(m.mutex);
        if (!m.last || !same_inputs(m.last->inputs, inputs)) return false;
        // Copied so that the callback runs without the lock: one that came back into this memory
        // would deadlock on the mutex.
        steps = m.last->steps;
    }
    for (auto const& [done, total] : steps) progress("graphics", done, total);
    return true;
}

void remember_reconcile(ReconcileInputs inputs, bool quiet, ProgressSteps steps) {
    auto& m = quiet_memory();
    std::lock_guard lock(m.mutex);
    if (quiet) {
        m.last = QuietRun{std::move(inputs), std::move(steps)};
    } else {
        // Also drops an older quiet run, so even its inputs go through a full run next time.
        m.last.reset();
    }
}

void forget_quiet_reconcile() { remember_reconcile({}, false, {}); }

}  // namespace zvn
