/*
 * Pins the words and enabled states the tray shows for given facts, with no tray, service or real
 * clock involved. Time enters as plain seconds or as the `now` field of TrayFacts, so results do
 * not depend on when the tests run. The first test covers the wording of ages, the second which
 * status rule wins and how it uses that wording, and the third how the tooltip and menu entries
 * follow the facts.
 */
#include "shell/tray_text.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

using std::chrono::seconds;

TEST(TrayText, RelativeTimeUsesWholeUnits) {
    struct Case {
        std::int64_t seconds;
        std::string_view text;
    };
    // Ages are cut to whole units, not rounded: 119 s is still 1 minute and 7'199 s still 1 hour.
    // A negative age reads as just now.
    constexpr Case cases[] = {
        {-5, "just now"},      {59, "just now"},     {60, "1 minute ago"}, {119, "1 minute ago"},
        {120, "2 minutes ago"}, {3'599, "59 minutes ago"}, {7'199, "1 hour ago"}, {86'400, "1 day ago"},
        {172'800, "2 days ago"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_relative_time(c.seconds), c.text);
    }
}

TEST(TrayText, FirstMatchingRuleGivesTheStatus) {
    TrayFacts connected;
    connected.connected = true;
    connected.now = UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
    struct Case {
        std::string_view name;
        TrayFacts facts;
        std::string_view status;
    };
    auto with = [&](auto change) {
        // Works on a copy, so a fact set for one row does not leak into the next.
        TrayFacts f = connected;
        change(f);
        return f;
    };
    // The rows named "beats" or "beat" set two competing facts, so reordering the rules breaks
    // them. 59.9 s stays under the one-minute limit, and a sync 300 s ahead of `now` has a
    // negative age.
    Case const cases[] = {
        {"credential missing", with([](TrayFacts& f) { f.connected = false; f.sync_running = true; }), "Not connected"},
        {"syncing beats paused", with([](TrayFacts& f) { f.sync_running = true; f.sync_paused = true; }), "Syncing\u2026"},
        {"paused beats failures", with([](TrayFacts& f) { f.sync_paused = true; f.sync_failures = 3; }),
         "Sync paused from the website"},
        {"failures beat auto-sync off", with([](TrayFacts& f) { f.sync_failures = 1; f.auto_sync = false; }),
         "Sync problem, will retry"},
        {"auto-sync off", with([](TrayFacts& f) { f.auto_sync = false; f.last_sync_at = f.now; }), "Auto-sync paused"},
        {"synced 59.9 s ago", with([](TrayFacts& f) { f.last_sync_at = f.now - std::chrono::milliseconds{59'900}; }),
         "Synced just now"},
        {"synced in the future", with([](TrayFacts& f) { f.last_sync_at = f.now + seconds{300}; }), "Synced just now"},
        {"synced 2 h ago", with([](TrayFacts& f) { f.last_sync_at = f.now - seconds{7'200}; }), "Synced 2 hours ago"},
        {"never synced", connected, "Ready to sync"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tray_status_text(c.facts), c.status);
    }
}

TEST(TrayText, ViewFollowsConnectionSyncFlagAndOffer) {
    TrayFacts facts;
    facts.connected = false;
    auto view = tray_view(facts);
    EXPECT_EQ(view.tooltip, "Zelvane: Not connected");
    EXPECT_FALSE(view.sync_enabled);
    EXPECT_FALSE(view.pause_enabled);

    facts.connected = true;
    facts.sync_running = true;
    facts.auto_sync = false;
    facts.offered_update = "0.4.0";
    view = tray_view(facts);
    EXPECT_EQ(view.tooltip, "Zelvane: Syncing\u2026 (update 0.4.0 available)");
    EXPECT_FALSE(view.sync_enabled);
    EXPECT_TRUE(view.pause_enabled);
    EXPECT_EQ(view.pause_text, "Resume auto-sync");

    // The offer and the connection carry over from the step above; only the two sync facts change.
    facts.sync_running = false;
    facts.auto_sync = true;
    view = tray_view(facts);
    EXPECT_TRUE(view.sync_enabled);
    EXPECT_EQ(view.pause_text, "Pause auto-sync");
}

}  // namespace
}  // namespace zvn
