#include "platform/tray_host.h"

#include <gio/gio.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_tray_watcher.h"

namespace zvn {
namespace {

// A session bus of the test's own (dbus-daemon), so that no desktop's watcher takes part.
class PrivateBus {
public:
    PrivateBus() {
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (out == nullptr) return;
        std::array<char, 512> line{};
        if (std::fgets(line.data(), line.size(), out) != nullptr) address_ = trimmed(line.data());
        if (std::fgets(line.data(), line.size(), out) != nullptr) pid_ = std::stoi(line.data());
        pclose(out);
    }
    ~PrivateBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    PrivateBus(PrivateBus const&) = delete;
    PrivateBus& operator=(PrivateBus const&) = delete;
    [[nodiscard]] std::string const& address() const { return address_; }

private:
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    std::string address_;
    int pid_ = 0;
};

class TrayHost : public testing::Test {
protected:
    void SetUp() override {
        if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
        g_main_context_push_thread_default(context_);
    }
    void TearDown() override {
        watch_.reset();
        g_main_context_pop_thread_default(context_);
    }
    ~TrayHost() override { g_main_context_unref(context_); }

    void start_watch() {
        watch_ = watch_tray_host(bus_.address(), [this](bool present) { changes_.push_back(present); });
    }
    // Runs the watch's main context until `count` changes arrived. The limit only ends a test that
    // would otherwise hang; no answer is expected to take long.
    bool wait_for_changes(std::size_t count) {
        gint64 const give_up = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
        while (changes_.size() < count && g_get_monotonic_time() < give_up) {
            g_main_context_iteration(context_, FALSE);
            g_usleep(1000);
        }
        return changes_.size() >= count;
    }

    PrivateBus bus_;
    GMainContext* context_ = g_main_context_new();
    std::unique_ptr<TrayHostWatch> watch_;
    std::vector<bool> changes_;
};

TEST_F(TrayHost, NoWatcherOnTheBusMeansNoTray) {
    start_watch();
    EXPECT_FALSE(watch_->host_present());
}

// Read before the call returns: start-up decides from it whether a hidden start may hide.
TEST_F(TrayHost, ReadsTheWatchersAnswerAtOnce) {
    struct Case {
        std::string name;
        bool host;
    };
    for (auto const& c : {Case{"host registered", true}, Case{"watcher without a host", false}}) {
        SCOPED_TRACE(c.name);
        test::FakeTrayWatcher watcher(bus_.address(), c.host);
        start_watch();
        EXPECT_EQ(watch_->host_present(), c.host);
        watch_.reset();
    }
}

// Hosts come and go while the program runs (a panel restarts, an extension is switched on), and
// so does the watcher itself; each change is told once, in order.
TEST_F(TrayHost, FollowsHostsAndWatcherWhileRunning) {
    start_watch();
    auto watcher = std::make_optional<test::FakeTrayWatcher>(bus_.address(), false);
    watcher->set_host(true);
    ASSERT_TRUE(wait_for_changes(1));
    EXPECT_TRUE(watch_->host_present());
    watcher->set_host(false);
    ASSERT_TRUE(wait_for_changes(2));
    EXPECT_FALSE(watch_->host_present());
    watcher->set_host(true, /*properties_changed=*/true);
    ASSERT_TRUE(wait_for_changes(3));
    watcher.reset();  // the panel quits: its watcher leaves the bus
    ASSERT_TRUE(wait_for_changes(4));
    EXPECT_FALSE(watch_->host_present());
    watcher.emplace(bus_.address(), true);  // and comes back with its host
    ASSERT_TRUE(wait_for_changes(5));
    EXPECT_TRUE(watch_->host_present());
    EXPECT_EQ(changes_, (std::vector<bool>{true, false, true, false, true}));
}

}  // namespace
}  // namespace zvn
