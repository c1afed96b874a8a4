/*
 * Holds one optional message for the whole process behind a mutex: a newer message replaces the
 * older one, and a reader gets a copy made under the lock.
 */
#include "config/unsaved_error.h"

#include <mutex>

namespace zvn {
namespace {

struct Kept {
    std::mutex mutex;
    std::optional<std::string> message;
};

Kept& kept() {
    static Kept instance;
    return instance;
}

}  // namespace

void keep_unsaved_error(std::string message) {
    std::lock_guard lock(kept().mutex);
    kept().message = std::move(message);
}

void forget_unsaved_error() {
    std::lock_guard lock(kept().mutex);
    kept().message.reset();
}

std::optional<std::string> unsaved_error() {
    std::lock_guard lock(kept().mutex);
    return kept().message;
}

}  // namespace zvn
