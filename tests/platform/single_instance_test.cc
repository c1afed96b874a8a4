/*
 * Checks that one process per folder becomes the running instance, while later launches hand it
 * their arguments and working folder through a socket there. A claim gives either a listener,
 * which answers only after serve is called, or the news that the launch was handed over; an
 * instance that stays silent gives an error. Each fixture test has a fresh folder, so claims of
 * different tests do not meet. Other tests cover the choice and protection of that folder and the
 * byte form of a request.
 */
#include "platform/single_instance.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/scratch_mount.h"
#include "platform/folder_journal.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// Unix socket paths are limited to 108 bytes, so the sandbox sits directly in /tmp.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = "/tmp/zvn-si-XXXXXX";
        // mkdtemp replaces the X characters in the string's own buffer, so tmpl holds the real
        // path afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Requests come in while the test's own thread is busy claiming, so both adding and reading
    // take the lock.
    struct Received {
        std::mutex mutex;
        std::vector<LaunchRequest> requests;
        void add(LaunchRequest r) {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(r));
        }
    };

    fs::path dir_;
};

TEST_F(SingleInstance, LaterLaunchHandsItsArgumentsAndFolderToTheRunningOne) {
    auto first = claim_single_instance(dir_, {{"prog"}, "/"});
    ASSERT_TRUE(first.has_value()) << first.error();
    auto* listener = std::get_if<InstanceListener>(&*first);
    ASSERT_NE(listener, nullptr);
    Received received;
    listener->serve([&](LaunchRequest r) { received.add(std::move(r)); });

    LaunchRequest const later{{"prog", "zelvane://pairing-complete?pairingId=x", "with space \n and newline"}, "/home/u"};
    auto second = claim_single_instance(dir_, later);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    // The test does not wait here: it relies on the request having been passed to the callback
    // before the later launch is told that it was handed over.
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.requests.size(), 1u);
    EXPECT_EQ(received.requests[0].args, later.args);
    EXPECT_EQ(received.requests[0].working_dir, later.working_dir);
}

TEST_F(SingleInstance, OfSeveralSimultaneousLaunchesOneRunsAndTheOthersHandOver) {
    constexpr int Launches = 8;
    Received received;
    std::atomic<int> primaries{0};
    std::mutex keep_mutex;
    std::vector<InstanceListener> keep;
    std::vector<std::thread> threads;
    std::promise<void> go;
    // The threads all wait on one shared future, and set_value releases them together, so that the
    // claims really compete.
    std::shared_future<void> start = go.get_future().share();
    for (int i = 0; i < Launches; ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            auto claim = claim_single_instance(dir_, {{"prog", std::to_string(i)}, "/"});
            ASSERT_TRUE(claim.has_value()) << claim.error();
            if (auto* listener = std::get_if<InstanceListener>(&*claim)) {
                ++primaries;
                listener->serve([&](LaunchRequest r) { received.add(std::move(r)); });
                // The winner's listener moves out of its thread. Left there, it would end with the
                // thread, and a slower launch could become a second instance.
                std::lock_guard lock(keep_mutex);
                keep.push_back(std::move(*listener));
            }
        });
    }
    go.set_value();
    for (auto& t : threads) t.join();
    EXPECT_EQ(primaries.load(), 1);
    std::lock_guard lock(received.mutex);
    // One of the 8 launches runs, so exactly 7 requests must arrive.
    EXPECT_EQ(received.requests.size(), static_cast<std::size_t>(Launches - 1));
}

TEST_F(SingleInstance, NewLaunchTakesOverAfterTheRunningInstanceWasKilled) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto claim = claim_single_instance(dir_, {{"prog"}, "/"});
        // The byte tells the parent that the claim is settled, so the kill cannot come too early.
        // After it, pause keeps the claim held until then.
        char const ok = claim && std::holds_alternative<InstanceListener>(*claim) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child has been waited for, so the kernel has closed all it had open. The socket's name
    // stays in the folder, and the next claim must not take it for a running instance.
    ASSERT_TRUE(fs::exists(dir_ / "instance.sock")) << "the killed instance left its socket behind";

    auto claim = claim_single_instance(dir_, {{"prog"}, "/"}, std::chrono::milliseconds{500});
    ASSERT_TRUE(claim.has_value()) << claim.error();
    auto* listener = std::get_if<InstanceListener>(&*claim);
    ASSERT_NE(listener, nullptr);
    Received received;
    listener->serve([&](LaunchRequest r) { received.add(std::move(r)); });
    // Shows that the new instance can be reached at the same place, despite the old socket.
    auto later = claim_single_instance(dir_, {{"prog", "again"}, "/"});
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
}

TEST_F(SingleInstance, AnInstanceThatHoldsTheLockButNeverAnswersIsAnError) {
    auto first = claim_single_instance(dir_, {{"prog"}, "/"});
    ASSERT_TRUE(first.has_value());
    // Not serving: the socket accepts into its backlog but nobody acknowledges.
    auto second = claim_single_instance(dir_, {{"prog"}, "/"}, std::chrono::milliseconds{200});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Another instance of Zelvane Desktop is running but does not answer.");
}

// The instance would drop such a request; the later launch says so at once instead of waiting
// out its patience and blaming the instance.
TEST_F(SingleInstance, ALaunchBeyondWhatTheInstanceAcceptsIsRefusedWithTheReason) {
    auto first = claim_single_instance(dir_, {{"prog"}, "/"});
    ASSERT_TRUE(first.has_value());
    std::get<InstanceListener>(*first).serve([](LaunchRequest) {});
    struct Case {
        std::string_view name;
        LaunchRequest request;
        std::string_view error;
    };
    // 1025 arguments are one too many. In the second row the long argument alone fills 1024 KiB,
    // so the few bytes besides it push the size over the limit, and the message rounds it up to
    // 1025.
    Case const cases[] = {
        {"too many arguments", {std::vector<std::string>(1025, "x"), "/"},
         "Zelvane Desktop is already running and takes at most 1024 arguments from a later launch; this one has 1025."},
        {"arguments too long", {{"prog", std::string(std::size_t{1} << 20, 'x')}, "/"},
         "Zelvane Desktop is already running and takes at most 1024 KiB of arguments from a later launch; this one "
         "has 1025 KiB."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto later = claim_single_instance(dir_, c.request, std::chrono::milliseconds{500});
        ASSERT_FALSE(later.has_value());
        EXPECT_EQ(later.error(), c.error);
    }
    // Exactly 1024 arguments still pass, and the instance still answers after the refusals.
    auto at_the_bound = claim_single_instance(dir_, {std::vector<std::string>(1024, "x"), "/"});
    ASSERT_TRUE(at_the_bound.has_value()) << at_the_bound.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*at_the_bound));
}

TEST_F(SingleInstance, ARuntimeFolderThatCannotBeUsedFallsBackToTheTemporaryFolder) {
    if (auto const reason = test::ScratchMount::cannot_mount()) GTEST_SKIP() << *reason;
    fs::path const read_only = dir_ / "read-only";
    fs::path const foreign = dir_ / "foreign";
    fs::create_directories(read_only);
    fs::create_directories(foreign);
    // Root passes permission checks but cannot write to a read-only mount, so this folder is
    // unusable even for root.
    test::ScratchMount mount(read_only, "tmpfs", "mode=700", MS_RDONLY);
    ASSERT_TRUE(mount.mounted());
    // Another user's runtime folder, as after `su`: root could write to it, its owner could then
    // move our folder away.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(foreign.c_str(), 0700), 0);
    test::ScopedEnv tmp("TMPDIR", (dir_ / "tmp").string());
    fs::create_directories(dir_ / "tmp");
    // The fallback's name holds the user id, since several users may share one temporary folder.
    auto const fallback = dir_ / "tmp" / ("com.zelvane.desktop-" + std::to_string(::geteuid()));

    for (auto const& runtime : {read_only, foreign}) {
        SCOPED_TRACE(runtime.filename().string());
        test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
        auto const found = locate_instance_dir();
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(found->path, fallback);
        ASSERT_TRUE(found->fallback.has_value());
        // The reason has to name the folder that was passed over.
        EXPECT_NE(found->fallback->find(runtime.string()), std::string::npos) << *found->fallback;
        EXPECT_EQ(instance_dir(), fallback);
        EXPECT_EQ(default_barrier_folder(), fallback / "watch-barrier");

        // Both passes use the same fallback folder. The listener ends with the loop body, which
        // frees the folder for the second claim.
        auto claim = claim_single_instance(found->path, {{"prog"}, "/"});
        ASSERT_TRUE(claim.has_value()) << claim.error();
        EXPECT_TRUE(std::holds_alternative<InstanceListener>(*claim));
    }
    // The other user's folder was refused before anything was created in it.
    EXPECT_FALSE(fs::exists(foreign / "com.zelvane.desktop"));

    fs::path const usable = dir_ / "usable";
    ASSERT_EQ(::mkdir(usable.c_str(), 0700), 0);
    test::ScopedEnv env("XDG_RUNTIME_DIR", usable.string());
    auto const found = locate_instance_dir();
    ASSERT_TRUE(found.has_value()) << found.error();
    // In a usable runtime folder the name goes without the user id, and there is no reason to
    // report.
    EXPECT_EQ(found->path, usable / "com.zelvane.desktop");
    EXPECT_FALSE(found->fallback.has_value());
}

TEST(LaunchRequestWire, RoundTripsAndRefusesDamagedInput) {
    // The explicit length 3 keeps the zero byte in the argument; it must survive the trip, as must
    // the empty argument.
    LaunchRequest const request{{"a", "", std::string("b\0c", 3)}, "/w"};
    std::string const wire = encode_launch_request(request);
    auto decoded = decode_launch_request(wire);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->args, request.args);
    EXPECT_EQ(decoded->working_dir, "/w");

    // A byte missing, a byte too many and a different start are each enough for a refusal.
    EXPECT_FALSE(decode_launch_request(wire.substr(0, wire.size() - 1)).has_value());
    EXPECT_FALSE(decode_launch_request(wire + "x").has_value());
    EXPECT_FALSE(decode_launch_request("ZVN2" + wire.substr(4)).has_value());
    std::string huge_count = wire;
    // The size stays the same here and only two bytes inside change, so a check of the total
    // length alone would not notice it.
    huge_count[8] = '\xff';
    huge_count[9] = '\xff';
    EXPECT_FALSE(decode_launch_request(huge_count).has_value());
}

TEST_F(SingleInstance, PrivateFolderIsTightenedOrRefused) {
    fs::path const loose = dir_ / "loose";
    ASSERT_EQ(::mkdir(loose.c_str(), 0777), 0);
    // mkdir takes away the bits of the umask, so only chmod makes the folder really open to all.
    ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
    ASSERT_TRUE(ensure_private_dir(loose).has_value());
    struct stat st{};
    ASSERT_EQ(::stat(loose.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::path const link = dir_ / "link";
    // The target has just been made private, so a refusal can only be due to the link.
    fs::create_directory_symlink(loose, link);
    EXPECT_FALSE(ensure_private_dir(link).has_value()) << "a symbolic link could point anywhere";
}

}  // namespace
}  // namespace zvn
