/*
 * Checks that announcing a state change emits the event first and refreshes the tray second.
 */
#include "sync/sync_events.h"

#include <gtest/gtest.h>

#include "support/fake_app_handle.h"

namespace zvn {
namespace {

using Call = test::FakeAppHandle::Call;

TEST(EmitStateChanged, EmitsThenRefreshesTrayEvenWhenTheEmitFails) {
    test::FakeAppHandle app;
    emit_state_changed(app);
    // From here emits fail, yet the second call must still leave both entries in the list.
    app.fail_emits();
    emit_state_changed(app);
    EXPECT_EQ(app.calls(), (std::vector<Call>{{"emit", "state-changed", "null"},
                                              {"refresh_tray", "", ""},
                                              {"emit", "state-changed", "null"},
                                              {"refresh_tray", "", ""}}));
}

}  // namespace
}  // namespace zvn
