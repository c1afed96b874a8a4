#include "shell/tray_refresh.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

TrayShown showing(std::string tooltip) {
    TrayShown shown;
    shown.view.tooltip = std::move(tooltip);
    shown.view.sync_enabled = true;
    shown.view.pause_enabled = true;
    shown.view.pause_text = "Pause auto-sync";
    return shown;
}

// The idle program's minute tick reads the same tray again and again: none of those readings may
// wake the main thread, while every change still reaches it.
TEST(TrayRefreshGate, OnlyAReadingThatChangesTheTrayGoesToTheMainThread) {
    TrayRefreshGate gate;
    EXPECT_TRUE(gate.offer(gate.draw_ticket(), showing("Zelvane: Synced just now")));
    EXPECT_EQ(gate.take().view.tooltip, "Zelvane: Synced just now");
    EXPECT_FALSE(gate.offer(gate.draw_ticket(), showing("Zelvane: Synced just now")));
    EXPECT_FALSE(gate.offer(gate.draw_ticket(), showing("Zelvane: Synced just now")));

    TrayShown paused = showing("Zelvane: Synced just now");
    paused.view.pause_text = "Resume auto-sync";
    EXPECT_TRUE(gate.offer(gate.draw_ticket(), paused));
    EXPECT_EQ(gate.take(), paused);

    TrayShown checking = paused;
    checking.update_text = "Checking for updates\u2026";
    EXPECT_TRUE(gate.offer(gate.draw_ticket(), checking));
    EXPECT_EQ(gate.take(), checking);
}

// Readings race: one that was drawn first may arrive last, and several may arrive before the main
// thread gets to the first. The tray ends showing the newest, applied once.
TEST(TrayRefreshGate, TheNewestReadingIsWhatTheMainThreadApplies) {
    TrayRefreshGate gate;
    auto const older = gate.draw_ticket();
    auto const newer = gate.draw_ticket();
    EXPECT_TRUE(gate.offer(newer, showing("Zelvane: Syncing\u2026")));
    EXPECT_FALSE(gate.offer(older, showing("Zelvane: Synced 2 minutes ago")));
    EXPECT_FALSE(gate.offer(gate.draw_ticket(), showing("Zelvane: Synced just now")));
    EXPECT_EQ(gate.take().view.tooltip, "Zelvane: Synced just now");

    // Back to what was shown before the last change: a change again, not a repeat.
    EXPECT_TRUE(gate.offer(gate.draw_ticket(), showing("Zelvane: Syncing\u2026")));
    EXPECT_FALSE(gate.offer(gate.draw_ticket(), showing("Zelvane: Synced just now")));
    EXPECT_EQ(gate.take().view.tooltip, "Zelvane: Synced just now");
    EXPECT_FALSE(gate.offer(gate.draw_ticket(), showing("Zelvane: Synced just now")));
}

}  // namespace
}  // namespace zvn
