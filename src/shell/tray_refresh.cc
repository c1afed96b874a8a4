/*
 * Keeps the latest tray reading under one lock and tells the offering thread whether the main
 * thread must be woken for it.
 */
#include "shell/tray_refresh.h"

#include <utility>

namespace zvn {

std::uint64_t TrayRefreshGate::draw_ticket() {
    std::lock_guard lock(mutex_);
    return ++tickets_;
}

bool TrayRefreshGate::offer(std::uint64_t ticket, TrayShown shown) {
    std::lock_guard lock(mutex_);
    // If ticket 2 was offered first, ticket 1 is dropped.
    if (ticket < newest_ticket_) return false;
    newest_ticket_ = ticket;
    if (newest_ == shown) return false;
    newest_ = std::move(shown);
    return !std::exchange(on_its_way_, true);
}

TrayShown TrayRefreshGate::take() {
    std::lock_guard lock(mutex_);
    on_its_way_ = false;
    return newest_.value_or(TrayShown{});
}

}  // namespace zvn
