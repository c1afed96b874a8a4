/*
 * Runs whole saved-projects passes against a test service and real folders, then compares four
 * things: the files on disk, the saved state, what the service was asked for and the outcome. A
 * typical test sets the service's list, runs a pass, changes the list or the disk and runs
 * another. What one pass knows of an earlier one comes from projects-state.json in the data
 * folder, which the passes find through ZVN_DESKTOP_DATA_DIR. Faults come in through the service's
 * replies, the file operations or a mount.
 */
#include "projects/saved_projects.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "client/api_client.h"
#include "projects/projects_state.h"
#include "support/bind_mount.h"
#include "support/fake_file_ops.h"
#include "support/font_fixtures.h"
#include "support/killed_child.h"
#include "support/manual_clock.h"
#include "support/projects_service.h"
#include "support/scoped_env.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;
using test::numbered_id;
using test::Reply;
using test::ServedFile;
using test::ServedProject;

// The number becomes the id, and the sync recognises a file by its id: the same number with other
// bytes is still the same file. No hash and no source are set, and such files are requested as
// design files.
ServedFile design(std::uint64_t n, std::string filename, std::string bytes) {
    return ServedFile{.id = numbered_id("f0000000", n), .filename = std::move(filename), .bytes = std::move(bytes)};
}

// Without a machine the file is expected under "Ready to run/Laser"; with one, under a folder
// named after that machine.
ServedFile ready(std::uint64_t n, std::string filename, std::optional<std::string> machine, std::string bytes) {
    return ServedFile{.id = numbered_id("f0000000", n),
                      .source = "ready",
                      .filename = std::move(filename),
                      .machine = std::move(machine),
                      .bytes = std::move(bytes)};
}

// The files of the project folder and its subfolders, as relative paths; staged copies included.
std::set<std::string> files_below(fs::path const& folder) {
    // A folder that does not exist gives an empty set instead of an exception, because the error
    // code turns the iterator into the end iterator. Tests use this to check folders that may be
    // absent. Empty subfolders do not show up, and linked folders are not entered.
    std::set<std::string> out;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), folder).generic_string());
    return out;
}

class SavedProjectsTest : public ::testing::Test {
protected:
    // Declared first because the data and projects paths are built from it. Members are destroyed
    // in reverse order, so the directory outlives everything that refers to it.
    test::TempDir dir;
    // load_projects_state() takes no path, so this variable is what makes the pass and the test's
    // own reads use the same data folder.
    test::ScopedEnv data_env{"ZVN_DESKTOP_DATA_DIR", (dir.path() / "data").string()};
    fs::path const projects = dir.path() / "Zelvane Projects";
    test::TestService service;
    test::ProjectsService served{service};
    test::ManualClock clock;
    test::FakeFileOps files;
    Uuid const device_id = parse_uuid("d0000000-0000-4000-8000-000000000001").value();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

    // Clears the progress of the pass before and makes a new client, so nothing but the disk, the
    // service and the fixture's clock and file operations carries over. Another device id stands
    // for a new pairing.
    std::expected<ProjectsOutcome, ServiceError> pass(Uuid const& device, RunOrigin origin = RunOrigin::Automatic) {
        progress.clear();
        auto client = api_client_new(service.base_url(), "device-token", SyncRunTimeouts);
        EXPECT_TRUE(client.has_value());
        // The slash added to the service address is on purpose: the page addresses checked later
        // must still contain a single slash before "projects".
        return sync_saved_projects(
            *client, device, service.base_url() + "/", projects,
            [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); },
            ProjectsPassServices{files, clock}, origin);
    }
    std::expected<ProjectsOutcome, ServiceError> pass() { return pass(device_id); }
    // The same pass as asked for by the user. The origin matters when the folder at the path holds
    // none of the tracked files: an automatic pass leaves it alone, this one takes it over.
    std::expected<ProjectsOutcome, ServiceError> sync_now() { return pass(device_id, RunOrigin::UserAsked); }

    // A state that cannot be loaded fails the test and then reads as empty, so callers that index
    // into the projects need at least one to be there.
    ProjectsState state() {
        auto loaded = load_projects_state();
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded.value_or(ProjectsState{});
    }
    std::string state_text() { return read_bytes(dir.path() / "data" / "projects-state.json"); }

    std::vector<std::string> error_lines(ProjectsOutcome const& outcome) {
        std::vector<std::string> out;
        for (auto const& error : outcome.errors) out.push_back(error.fileName + ": " + error.message);
        return out;
    }

    // Two projects of three files: a design file and ready-to-run files for two machines.
    void serve_two_projects() {
        // Both sign.lbrn files have the same name, so only their machine folders keep them apart.
        // The last file's source is "Ready" with a capital letter, which is not the exact word
        // "ready" and puts it among the design files.
        served.set_projects({
            ServedProject{numbered_id("a0000000", 1), "garden-sign", "Garden sign",
                          {design(1, "sign.svg", "<svg/>"), ready(2, "sign.lbrn", std::nullopt, "lbrn-1"),
                           ready(3, "sign.lbrn", "Shop: big one", "lbrn-2")}},
            ServedProject{numbered_id("a0000000", 2), "coasters", "Coasters",
                          {design(4, "coaster.svg", "<svg>c</svg>"), design(5, "notes.txt", "cut slowly"),
                           ServedFile{.id = numbered_id("f0000000", 6), .source = "Ready", .filename = "capital.svg",
                                      .bytes = "capital"}}},
        });
    }
};

// Follows one folder through three passes: everything arrives, nothing has changed, and files were
// deleted locally. The second and third must fetch nothing and leave the state equal to the one
// saved first.
TEST_F(SavedProjectsTest, PlacesEachProjectWithItsShortcutAndFilesPerMachine) {
    serve_two_projects();
    auto const first = pass();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->projectCount, 2u);
    EXPECT_EQ(first->downloaded, 6u);
    EXPECT_TRUE(first->complete);
    EXPECT_TRUE(first->errors.empty());
    EXPECT_EQ(first->summary, std::nullopt);
    // Progress counts files over all projects together, one step for each, with the total of 6
    // known from the first call.
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));

    // The colon in "Shop: big one" becomes an underscore in the folder name. The shortcut counts
    // as a file here but not as a download, so these four entries and the four in Coasters come
    // from six downloads.
    EXPECT_EQ(files_below(projects / "Garden sign"),
              (std::set<std::string>{"Open on Zelvane.url", "sign.svg", "Ready to run/Laser/sign.lbrn",
                                     "Ready to run/Shop_ big one/sign.lbrn"}));
    EXPECT_EQ(read_bytes(projects / "Garden sign" / "Ready to run" / "Shop_ big one" / "sign.lbrn"), "lbrn-2");
    EXPECT_EQ(read_bytes(projects / "Coasters" / "Open on Zelvane.url"),
              "[InternetShortcut]\r\nURL=" + service.base_url() + "/projects/coasters\r\n");
    EXPECT_EQ(read_bytes(projects / "Coasters" / "capital.svg"), "capital");  // "Ready" is a design file

    // A multiset keeps repeats, so this checks how often each source was asked for: four design
    // requests, the "Ready" file among them, and two ready ones.
    std::multiset<std::string> sources;
    for (auto const& request : service.requests()) {
        if (request.path.starts_with("/api/sync/v1/projects/files/")) sources.insert(request.query);
    }
    EXPECT_EQ(sources, (std::multiset<std::string>{"source=design", "source=design", "source=design", "source=design",
                                                   "source=ready", "source=ready"}));
    // The device token belongs to the service's own API. The storage addresses handed out for the
    // contents must be fetched without it.
    for (auto const& request : service.requests()) {
        if (request.path.starts_with("/storage/")) {
            EXPECT_FALSE(request.header("Authorization")) << request.path;
        }
    }

    auto const saved = state();
    EXPECT_EQ(saved.deviceId, device_id);
    ASSERT_EQ(saved.projects.size(), 2u);
    EXPECT_EQ(saved.projects[0].folder, "Garden sign");
    EXPECT_EQ(saved.projects[0].url, service.base_url() + "/projects/garden-sign");
    EXPECT_EQ(saved.projects[0].files[2].path, "Ready to run/Shop_ big one/sign.lbrn");

    // Nothing changed on the service: progress runs again, nothing is fetched, the state is saved.
    auto const before = served.fetched().size();
    write_bytes(projects / "Coasters" / "coaster.svg", "changed here");  // kept: it is there
    auto const second = pass();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->downloaded, 0u);
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{6, 6}));
    EXPECT_EQ(served.fetched().size(), before);
    EXPECT_EQ(state(), saved);

    // What the user deleted here stays deleted: a tracked file, and a whole project's files.
    fs::remove(projects / "Coasters" / "notes.txt");
    // Only the project's subfolder goes and the projects folder itself stays, so the next pass
    // still meets the folder it synced before. The project folder comes back with its shortcut
    // alone, since the deleted files are still recorded as having arrived.
    fs::remove_all(projects / "Garden sign");
    auto const third = pass();
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->downloaded, 0u);
    EXPECT_EQ(served.fetched().size(), before);
    EXPECT_EQ(files_below(projects / "Coasters"), (std::set<std::string>{"Open on Zelvane.url", "capital.svg", "coaster.svg"}));
    EXPECT_EQ(files_below(projects / "Garden sign"), (std::set<std::string>{"Open on Zelvane.url"}));
    EXPECT_EQ(state(), saved);
}

TEST_F(SavedProjectsTest, FollowsNewChangedRenamedAndRemovedProjects) {
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "logo", "Logo", {design(1, "logo.svg", "v1")}},
                         ServedProject{numbered_id("a0000000", 2), "old", "Old sign", {design(2, "old.svg", "old")}}});
    ASSERT_TRUE(pass());

    // Renamed and given a new file; "Old sign" unsaved; a new project listed first, whose title
    // clashes in letter case with the tracked "Logo".
    served.set_projects({ServedProject{numbered_id("a0000000", 3), "logo-2", "logo", {design(4, "new.svg", "new")}},
                         ServedProject{numbered_id("a0000000", 1), "logo", "Logo (final)",
                                       {design(1, "logo.svg", "v2 under the same id"), design(3, "extra.svg", "x")}}});
    auto const outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().message;
    // "Old sign" is the one removal. The two downloads are new.svg and extra.svg; logo.svg has new
    // bytes on the service, but its id is already tracked.
    EXPECT_EQ(outcome->removed, 1u);
    EXPECT_EQ(outcome->downloaded, 2u);

    auto const saved = state();
    ASSERT_EQ(saved.projects.size(), 2u);
    EXPECT_EQ(saved.projects[0].folder, "logo (2)");  // new, placed first as the service lists it
    EXPECT_EQ(saved.projects[1].title, "Logo (final)");
    EXPECT_EQ(saved.projects[1].folder, "Logo");  // a folder keeps its first name
    EXPECT_EQ(read_bytes(projects / "Logo" / "logo.svg"), "v1");  // an arrived file is never fetched again
    EXPECT_EQ(read_bytes(projects / "Logo" / "extra.svg"), "x");
    // The archive sits in the data folder, and its stamp comes from the fixture's clock, which
    // stands at midnight of 2026-03-01.
    EXPECT_EQ(read_bytes(dir.path() / "data" / "Removed projects" / "2026-03-01 000000 Old sign" / "old.svg"), "old");
    EXPECT_FALSE(fs::exists(projects / "Old sign"));
}

TEST_F(SavedProjectsTest, NeverOverwritesALocalFileAndAdoptsOneOfTheListedSize) {
    write_bytes(projects / "Sign" / "plan.svg", "the user's own plan");  // another size
    write_bytes(projects / "Sign" / "cut.svg", "12345");                  // the listed size
    write_bytes(projects / "Sign" / "huge.bin", "");
    fs::resize_file(projects / "Sign" / "huge.bin", 50'000'001);  // sparse: adopted before the size check
    // Four files take four paths. plan.svg meets a local file of another size and lands under a
    // numbered name. cut.svg meets five bytes where five are listed and, with no hash listed, is
    // adopted unread. huge.bin is adopted by its size as well. "too big.bin" has that same size
    // but no local file, so it would need a download and is refused.
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "sign", "Sign",
                                       {design(1, "plan.svg", "listed plan"), design(2, "cut.svg", "abcde"),
                                        ServedFile{.id = numbered_id("f0000000", 3), .filename = "huge.bin",
                                                   .sizeBytes = 50'000'001},
                                        ServedFile{.id = numbered_id("f0000000", 4), .filename = "too big.bin",
                                                   .sizeBytes = 50'000'001}}}});
    auto const outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(read_bytes(projects / "Sign" / "plan.svg"), "the user's own plan");
    EXPECT_EQ(read_bytes(projects / "Sign" / "plan (2).svg"), "listed plan");
    EXPECT_EQ(read_bytes(projects / "Sign" / "cut.svg"), "12345");
    EXPECT_EQ(outcome->downloaded, 1u);
    EXPECT_EQ(error_lines(*outcome), (std::vector<std::string>{"too big.bin: This file is larger than the supported size."}));
    EXPECT_EQ(outcome->summary, "too big.bin: This file is larger than the supported size.");
    // One fetch in all: adopted files cost no request, and the oversized one is turned down from
    // its listed size before its address is asked for.
    EXPECT_EQ(served.fetched(), (std::vector<std::string>{numbered_id("f0000000", 1)}));
    auto const saved = state();
    // Three files are tracked, one downloaded and two adopted. The refused one is counted as
    // missing instead.
    ASSERT_EQ(saved.projects[0].files.size(), 3u);
    // Looks the file up by id instead of by position. The projection turns the tracked id into
    // text, because the served file has its id as a string.
    auto const plan = std::ranges::find(saved.projects[0].files, design(1, "", "").id,
                                        [](TrackedFile const& file) { return to_string(file.id); });
    ASSERT_NE(plan, saved.projects[0].files.end());
    EXPECT_EQ(plan->path, "plan (2).svg");
    EXPECT_EQ(saved.projects[0].missing, 1u);
}

// Two files of a project whose names clean up to one safe name, and a listed name that a file of
// the user's holds: the second of each lands under a numbered name. Passes whose record of that is
// lost (a new pairing each time here) find those files again instead of fetching more copies.
TEST_F(SavedProjectsTest, NumberedCopiesAreFoundAgainWhenTheirRecordIsLost) {
    write_bytes(projects / "P" / "plan.svg", "the user's own plan");
    // Both "a?.svg" and "a*.svg" clean up to "a_.svg", so the second becomes "a_ (2).svg". Their
    // contents "one" and "two" are equally long, so size alone cannot tell the two copies apart.
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "P",
                                       {design(1, "a?.svg", "one"), design(2, "a*.svg", "two"),
                                        design(3, "plan.svg", "listed plan")}}});
    auto const first = pass();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->downloaded, 3u);
    EXPECT_EQ(read_bytes(projects / "P" / "a_.svg"), "one");
    EXPECT_EQ(read_bytes(projects / "P" / "a_ (2).svg"), "two");
    EXPECT_EQ(read_bytes(projects / "P" / "plan (2).svg"), "listed plan");
    auto const placed = files_below(projects / "P");
    auto const tracked = state().projects.at(0).files;

    // Each new device id makes the pass drop the saved state and rebuild it from what is on disk.
    // Comparing the tracked list as well as the files shows that each id finds its own copy again
    // and the two equally long files are not swapped.
    for (std::uint64_t pairing = 2; pairing <= 4; ++pairing) {
        SCOPED_TRACE(pairing);
        auto const again = pass(parse_uuid(numbered_id("d0000000", pairing)).value());
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->downloaded, 0u);
        EXPECT_EQ(served.fetched().size(), 3u);
        EXPECT_EQ(files_below(projects / "P"), placed);
        EXPECT_EQ(state().projects.at(0).files, tracked);
    }
}

// A data folder whose disk is full: no pass can save what it placed, and none fetches another
// copy of what an earlier one placed.
TEST_F(SavedProjectsTest, AFullDataDiskPilesUpNoCopies) {
    if (auto why = test::ScratchMount::cannot_mount()) GTEST_SKIP() << *why;
    auto const data = dir.path() / "data";
    fs::create_directories(data);
    // The data folder gets a tiny file system of its own, so it can be full while the projects
    // folder still has room.
    test::ScratchMount disk(data, "tmpfs", "size=64k");
    ASSERT_TRUE(disk.mounted());
    // The filler is as large as the whole file system. The stream is a temporary, so it is flushed
    // and closed at the end of this statement, before the first pass runs.
    std::ofstream(data / "filler") << std::string(64 * 1024, 'x');
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "P",
                                       {design(1, "a?.svg", "one"), design(2, "a*.svg", "two")}}});
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        auto const failed = pass();
        // The files are in place, but the state cannot be saved, so the whole pass counts as
        // failed. The next run has no record to go by and must recognise the files on disk, which
        // keeps the fetch count at 2 through all three runs.
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().message.find("No space left on device"), std::string::npos) << failed.error().message;
        EXPECT_EQ(files_below(projects / "P"), (std::set<std::string>{"Open on Zelvane.url", "a_.svg", "a_ (2).svg"}));
        EXPECT_EQ(served.fetched().size(), 2u);
    }
}

// A pass killed right after it placed a file: the state it saved as it went keeps what came
// before, and the next pass fetches nothing twice and piles up no numbered copy.
TEST_F(SavedProjectsTest, APassKilledMidwayLeavesNoCopies) {
    // The pass runs in a child process that learns the projects folder from this variable. The
    // data folder reaches it through the fixture's own variable.
    test::ScopedEnv projects_env{"ZVN_PROJECTS_DIR", projects.string()};
    struct Case {
        std::string_view name;
        std::vector<ServedFile> files;
        int placed;                 // files placed before the kill
        std::size_t trackedAtKill;  // files the state holds right after it
        std::set<std::string> folder;
    };
    // The kill strikes after the last counted file is in place but before the state that names it
    // is saved. The state is therefore one file behind the folder: two placed and one tracked, or
    // three placed and two tracked.
    Case const cases[] = {
        {"after the second of two files of one safe name",
         {design(1, "a?.svg", "one"), design(2, "a*.svg", "two")},
         2,
         1,
         {"Open on Zelvane.url", "a_.svg", "a_ (2).svg"}},
        {"after the last of three files",
         {design(1, "x.svg", "x"), design(2, "y.svg", "y"), design(3, "z.svg", "z")},
         3,
         2,
         {"Open on Zelvane.url", "x.svg", "y.svg", "z.svg"}},
    };
    auto const url = service.base_url();
    auto const device = to_string(device_id);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder and its state have to go together. With the state left over, the next case
        // would start from files recorded for the case before.
        fs::remove_all(projects);
        fs::remove(dir.path() / "data" / "projects-state.json");
        served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "P", c.files}});
        // Like the address and the device id, the count is held in a named string, because the
        // child's arguments are plain pointers into these strings.
        auto const count = std::to_string(c.placed);
        ASSERT_TRUE(test::ran_until_killed({ZVN_PROJECTS_RUN_DRIVER, url.c_str(), device.c_str(), count.c_str()}));
        auto const at_kill = state();
        // The state may list no project at all at this point, so that is checked before the first
        // one is read.
        EXPECT_EQ(at_kill.projects.empty() ? 0u : at_kill.projects[0].files.size(), c.trackedAtKill);

        auto const fetched = served.fetched().size();
        auto const next = pass();
        ASSERT_TRUE(next) << next.error().message;
        // The file missing from the record is found on disk and adopted, so the state catches up
        // without a download.
        EXPECT_EQ(next->downloaded, 0u);
        EXPECT_EQ(served.fetched().size(), fetched) << "nothing fetched twice";
        EXPECT_EQ(files_below(projects / "P"), c.folder);
        EXPECT_EQ(state().projects.at(0).files.size(), c.files.size());
    }
}

// A drive pulled after the pass opened the projects folder: the pass goes on with the folder it
// opened, so nothing on the drive reads as missing or other than it is, and nothing lands on the
// bare mount point. A project removed on the service is not taken for gone from the drive: the
// pass ends with an error and records nothing.
TEST_F(SavedProjectsTest, ADrivePulledAfterTheOpenIsNotReadAsEmpty) {
    if (auto why = test::ScratchMount::cannot_mount()) GTEST_SKIP() << *why;
    enum class Before { Nothing, CopiedBack, NewPairing, RemovedOnTheService };
    struct Case {
        std::string_view name;
        Before before;
    };
    Case const cases[] = {{"the synced folder", Before::Nothing},
                          {"a copy of it put back in its place", Before::CopiedBack},
                          {"a new pairing", Before::NewPairing},
                          {"a project removed on the service", Before::RemovedOnTheService}};
    // With a hash listed, matching a size is not enough to adopt a file: its content has to be
    // read, and it must come from the folder the pass opened even after the drive is gone.
    auto const listed_with_hash = [](ServedFile file) {
        file.sha256 = sha256_hex(file.bytes);
        return file;
    };
    ServedProject const sign{numbered_id("a0000000", 1), "sign", "Sign",
                             {listed_with_hash(design(1, "a.svg", "aaa")),
                              listed_with_hash(ready(2, "b.lbrn", std::nullopt, "bbb"))}};
    ServedProject const old{numbered_id("a0000000", 2), "old", "Old", {listed_with_hash(design(3, "o.svg", "ooo"))}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir run_dir;
        // Takes the place of the fixture's data folder until the end of this case, so each case
        // starts without a saved state. state() follows it as well.
        test::ScopedEnv data{"ZVN_DESKTOP_DATA_DIR", (run_dir.path() / "data").string()};
        auto const mount_point = run_dir.path() / "Projects";
        auto drive = run_dir.path() / "drive";
        fs::create_directories(mount_point);
        fs::create_directories(drive);
        // An ordinary folder plays the drive and is mounted over mount_point. After the pull, the
        // same path shows the empty folder beneath.
        auto mounted = std::make_unique<test::BindMount>(drive, mount_point);
        if (!mounted->error.empty()) GTEST_SKIP() << mounted->error;
        served.set_projects({sign, old});
        // The callback is handed to the pass among its services and runs once the projects folder
        // has been opened. That is the moment at which the drive is pulled below.
        auto const run = [&](Uuid const& device, std::function<void()> opened) {
            auto client = api_client_new(service.base_url(), "device-token", SyncRunTimeouts);
            EXPECT_TRUE(client);
            return sync_saved_projects(*client, device, service.base_url(), mount_point,
                                       [](std::uint64_t, std::uint64_t) {},
                                       ProjectsPassServices{files, clock, std::move(opened)});
        };
        ASSERT_TRUE(run(device_id, {}));
        if (c.before == Before::CopiedBack) {
            // The copy holds the same files but is another folder, so the pass meets an identity
            // other than the recorded one. The old mount is taken down before the copy is mounted
            // in its place.
            mounted.reset();
            fs::copy(drive, run_dir.path() / "copy", fs::copy_options::recursive);
            drive = run_dir.path() / "copy";
            mounted = std::make_unique<test::BindMount>(drive, mount_point);
        }
        if (c.before == Before::RemovedOnTheService) served.set_projects({sign});
        // Drive contents, state and fetch count are noted after all preparations, so any later
        // difference comes from the pass during which the drive is pulled.
        auto const on_drive = files_below(drive);
        auto const state_file = run_dir.path() / "data" / "projects-state.json";
        auto const saved = read_bytes(state_file);
        auto const fetched = served.fetched().size();

        auto const device = c.before == Before::NewPairing ? parse_uuid(numbered_id("d0000000", 2)).value() : device_id;
        auto const outcome = run(device, [&] { mounted->pull(); });
        EXPECT_EQ(files_below(drive), on_drive);
        EXPECT_TRUE(files_below(mount_point).empty());
        EXPECT_EQ(served.fetched().size(), fetched);
        // Archiving means moving a folder away from the path, and the path no longer leads to the
        // opened folder. The pass must not conclude that the project is gone, so it fails, and the
        // state file keeps its exact bytes.
        if (c.before == Before::RemovedOnTheService) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message,
                      mount_point.string() + " no longer leads to the projects folder this sync opened (a drive "
                                             "removed, or the folder moved); nothing was recorded.");
            EXPECT_EQ(read_bytes(state_file), saved);
            EXPECT_FALSE(fs::exists(run_dir.path() / "data" / "Removed projects"));
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->downloaded, 0u);
        // Both files of the Sign project are still tracked although the path was empty by then:
        // they were looked up in the opened folder.
        EXPECT_EQ(state().projects.at(0).files.size(), 2u);
    }
}

TEST_F(SavedProjectsTest, AdoptsAFileOfTheListedSizeOnlyWhenItsListedHashMatches) {
    write_bytes(projects / "P" / "same.svg", "abc");
    // Three bytes are listed and three are there, so by size alone this file would be adopted. The
    // hash shows it to be the user's own, and the download gets a numbered name beside it.
    write_bytes(projects / "P" / "other.svg", "xyz");  // the listed size, other content
    auto same = design(1, "same.svg", "abc");
    same.sha256 = sha256_hex("abc");
    auto other = design(2, "other.svg", "abc");
    other.sha256 = sha256_hex("abc");
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "P", {same, other}}});
    auto const outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(served.fetched(), (std::vector<std::string>{other.id}));
    EXPECT_EQ(read_bytes(projects / "P" / "other.svg"), "xyz");
    EXPECT_EQ(read_bytes(projects / "P" / "other (2).svg"), "abc");
    EXPECT_EQ(state().projects[0].files[1].path, "other (2).svg");
}

TEST_F(SavedProjectsTest, AFileSavedAtItsNameWhileTheDownloadWasStagedIsKept) {
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "P", {design(1, "plan.svg", "listed plan")}}});
    // Another program saves a file at the download's name while the download is being staged.
    bool saved = false;
    // The hook runs before each file operation. A flush comes when the staged copy is written but
    // has not yet taken its final name, which is the gap being tested. The exchange makes the hook
    // write once, at the first flush, and do nothing afterwards.
    files.before_call = [&](test::FakeFileOps::Op op) {
        if (op != test::FakeFileOps::Op::Fsync || std::exchange(saved, true)) return;
        write_bytes(projects / "P" / "plan.svg", "saved meanwhile");
    };
    auto const outcome = pass(device_id);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // Staging began while the name was free, but the final step does not replace an existing file.
    // The download moves on to "plan (2).svg", and that is the path the state has to record.
    EXPECT_EQ(outcome->downloaded, 1u);
    EXPECT_EQ(read_bytes(projects / "P" / "plan.svg"), "saved meanwhile");
    EXPECT_EQ(read_bytes(projects / "P" / "plan (2).svg"), "listed plan");
    EXPECT_EQ(state().projects[0].files[0].path, "plan (2).svg");
    EXPECT_EQ(files_below(projects / "P"), (std::set<std::string>{"Open on Zelvane.url", "plan.svg", "plan (2).svg"}));
}

TEST_F(SavedProjectsTest, JudgesEachFailedFile) {
    auto const first = numbered_id("f0000000", 1);
    struct Case {
        std::string_view name;
        std::optional<Reply> address_reply;  // the service's answer for the first file's address
        std::optional<Reply> storage_reply;  // the handed-out address's answer for the first file
        bool ends_pass;
        std::optional<std::string> error;  // the first file's entry; none: no entry
        bool goes_on;
    };
    // Who answers matters as much as the code. A 401 or "sync_paused" from the service concerns
    // the device and ends the pass with an error. A 401 from storage concerns one link and fails
    // one file. A 404 from either means the file is gone and is no error. A 429 is reported for
    // its file and stops the pass early, yet the pass still returns an outcome, with complete set
    // to false.
    Case const cases[] = {
        {"404 from the service", Reply::empty(404), {}, false, {}, true},
        {"404 from storage", {}, Reply::empty(404), false, {}, true},
        {"401 from the service", Reply::json(401, R"({"error":"Connect again."})"), {}, true, {}, false},
        {"paused", Reply::json(403, R"({"error":"Paused.","code":"sync_paused"})"), {}, true, {}, false},
        {"401 from storage fails only the file", {}, Reply::json(401, R"({"error":"Link expired."})"), false,
         "Zelvane returned 401 while contacting /storage/projects/" + first + ".", true},
        {"rate limited stops the pass", Reply::json(429, R"({"error":"Slow down."})"), {}, false, "Slow down.", false},
        {"500 goes on", {}, Reply::json(500, R"({"error":"Storage broke."})"), false,
         "Zelvane returned 500 while contacting /storage/projects/" + first + ".", true},
        {"a file address that is not allowed", Reply::json(200, R"({"downloadUrl":"file:///etc/passwd"})"), {}, false,
         "Zelvane sent a file address that is not allowed. Only https addresses are fetched.", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir run_dir;
        test::ScopedEnv data{"ZVN_DESKTOP_DATA_DIR", (run_dir.path() / "data").string()};
        // Each case gets a service of its own, so a reply set for one case cannot answer in the
        // next.
        test::TestService own;
        test::ProjectsService projects_service{own};
        projects_service.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "P",
                                                     {design(1, "first.svg", "1"), design(2, "second.svg", "2")}}});
        if (c.address_reply) own.on("GET", "/api/sync/v1/projects/files/" + first, *c.address_reply);
        if (c.storage_reply) own.on("GET", test::ProjectsService::storage_path(first), *c.storage_reply);
        // A small valid state that the pass would replace on saving. If the pass ends with an
        // error, finding the same text shows that nothing was saved.
        std::string const earlier = R"({"deviceId":null,"projects":[]})";
        write_bytes(run_dir.path() / "data" / "projects-state.json", earlier);

        auto client = api_client_new(own.base_url(), "device-token", SyncRunTimeouts);
        ASSERT_TRUE(client);
        auto const outcome = sync_saved_projects(*client, device_id, own.base_url(), run_dir.path() / "P",
                                                 [](std::uint64_t, std::uint64_t) {}, ProjectsPassServices{files, clock});
        if (c.ends_pass) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(read_bytes(run_dir.path() / "data" / "projects-state.json"), earlier);
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(error_lines(*outcome), c.error ? std::vector<std::string>{"first.svg: " + std::string(*c.error)}
                                                 : std::vector<std::string>{});
        EXPECT_EQ(outcome->complete, c.goes_on);
        // The second file has no faulty reply, so whether it arrived tells whether the pass went
        // on after the first.
        EXPECT_EQ(fs::exists(run_dir.path() / "P" / "P" / "second.svg"), c.goes_on);
        EXPECT_FALSE(fs::exists(run_dir.path() / "P" / "P" / "first.svg"));
    }
}

// A finished download starts the count of failures anew. A file that is already tracked neither
// adds to the count nor resets it, which is why the same faults let the first pass finish and stop
// the second.
TEST_F(SavedProjectsTest, StopsAfterThreeTransientFailuresInARow) {
    std::vector<ServedFile> list;
    for (std::uint64_t n = 1; n <= 6; ++n) list.push_back(design(n, "f" + std::to_string(n) + ".svg", "x"));
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "P", list}});
    // Files 1, 2, 4 and 5 drop the connection; file 3 arrives between the second and the third failure.
    for (int n : {1, 2, 4, 5}) service.on("GET", test::ProjectsService::storage_path(numbered_id("f0000000", n)), Reply::dropped());
    auto const outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->complete, true);  // only two in a row each time
    EXPECT_EQ(outcome->errors.size(), 4u);

    // Next pass: 1 and 2 fail again, 3 is done already and writes nothing, so 4 is the third in a row.
    auto const stopped = pass();
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_FALSE(stopped->complete);
    EXPECT_EQ(stopped->errors.size(), 3u);
    // Files 1, 2 and 4 failed in this pass. File 5 is not here either, but the pass stopped before
    // reaching it, and it is not part of the count.
    EXPECT_EQ(state().projects[0].missing, 3u);
}

TEST_F(SavedProjectsTest, LeavesNothingOfAFileCutShortOrNotAsListed) {
    auto const good = design(1, "cut.svg", std::string(4000, 'c'));
    // Three bytes are served where ten are listed, so the transfer itself succeeds and the
    // comparison with the listed size has to catch it. The next file has the right size but not
    // the listed hash, and the last one matches its hash and must arrive.
    auto short_file = design(2, "short.svg", "abc");
    short_file.sizeBytes = 10;
    auto wrong_hash = design(3, "hash.svg", "abc");
    wrong_hash.sha256 = sha256_hex("something else");
    auto right_hash = design(4, "ok.svg", "abc");
    right_hash.sha256 = sha256_hex("abc");
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "P", {good, short_file, wrong_hash, right_hash}}});
    // The reply breaks off after 1000 of its 4000 bytes, which is a failed transfer and so gets
    // another message than a complete download of the wrong size.
    service.on("GET", test::ProjectsService::storage_path(good.id),
               Reply::bytes(200, good.bytes, "application/octet-stream").cut_after(1000));

    auto const outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().message;
    auto const lines = error_lines(*outcome);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("cut.svg: The download was interrupted: ")) << lines[0];
    EXPECT_EQ(lines[1], "short.svg: The download does not match its listed size (3 bytes instead of 10).");
    EXPECT_EQ(lines[2], "hash.svg: The download does not match its listed content.");
    // files_below() would show staged copies too, so this covers temporary files as well as final
    // names.
    EXPECT_EQ(files_below(projects / "P"), (std::set<std::string>{"Open on Zelvane.url", "ok.svg"}));

    // Whole the next time: it arrives.
    service.on("GET", test::ProjectsService::storage_path(good.id), Reply::bytes(200, good.bytes, "application/octet-stream"));
    // None of the failed files was recorded as arrived, so the pass asks for them again, and
    // cut.svg now comes whole.
    ASSERT_TRUE(pass());
    EXPECT_EQ(read_bytes(projects / "P" / "cut.svg"), good.bytes);
}

TEST_F(SavedProjectsTest, AFileThatCannotBeWrittenOrPutInPlaceFailsForThisPassOnly) {
    struct Case {
        std::string_view name;
        test::FakeFileOps::Op op;
        int code;
        std::string_view os_text;  // after "Could not write <path>: "; empty: the file waits
    };
    // Bodies past the gathering size reach the disk while they arrive: a full disk stops the transfer.
    std::string const large(1'100'000, 'L');
    // The three faults strike in the order of the work: writing the staged copy, flushing it, and
    // giving it its final name. A busy file at the last step is something to wait for, so its
    // message names no path and no system error.
    Case const cases[] = {
        {"a full disk", test::FakeFileOps::Op::WriteAll, ENOSPC, "No space left on device (os error 28)"},
        {"a flush that fails", test::FakeFileOps::Op::Fsync, EIO, "Input/output error (os error 5)"},
        {"another program holds the file", test::FakeFileOps::Op::RenameNoReplace, EBUSY, ""},
    };
    // Gives each case its own project, file id and folder. Otherwise a file that arrived in one
    // case would already be tracked in the next, and no download would be tried.
    std::uint64_t n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        auto const folder = "P" + std::to_string(n);
        auto const error = c.os_text.empty() ? std::string("held.svg: Waiting for held.svg to be closed.")
                                             : "held.svg: Could not write " + (projects / folder / "held.svg").string() +
                                                   ": " + std::string(c.os_text);
        served.set_projects({ServedProject{numbered_id("a0000000", n), folder, folder, {design(n, "held.svg", large)}}});
        // The fault stays in force until files.clear(), so it also covers a second attempt within
        // the same pass.
        files.fail(c.op, c.code);
        auto const failed = pass();
        ASSERT_TRUE(failed) << failed.error().message;
        EXPECT_EQ(error_lines(*failed), (std::vector<std::string>{error}));
        EXPECT_EQ(failed->summary, error);
        EXPECT_EQ(files_below(projects / folder), (std::set<std::string>{"Open on Zelvane.url"}));  // no staged copy left
        // The failed file is counted as missing and not recorded as arrived, which is what makes
        // the next pass fetch it and bring the count back to 0.
        EXPECT_EQ(state().projects[0].missing, 1u);

        files.clear();
        auto const next = pass();
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_EQ(next->downloaded, 1u);
        EXPECT_EQ(read_bytes(projects / folder / "held.svg"), large);
        EXPECT_EQ(state().projects[0].missing, 0u);
    }
}

TEST_F(SavedProjectsTest, AnotherDevicesStateIsForgottenAndWhatMatchesIsAdopted) {
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "Sign", {design(1, "a.svg", "aaa"), design(2, "b.svg", "bbb")}}});
    ASSERT_TRUE(pass());
    // Twelve bytes now stand where three are listed, so after the state is dropped this file no
    // longer passes for the listed one. The untouched a.svg still has its three bytes and is
    // adopted.
    write_bytes(projects / "Sign" / "b.svg", "changed here");
    auto const other = parse_uuid("d0000000-0000-4000-8000-000000000002").value();
    auto const outcome = pass(other);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->downloaded, 1u);  // a.svg adopted, b.svg downloaded beside the changed one
    EXPECT_EQ(read_bytes(projects / "Sign" / "b (2).svg"), "bbb");
    EXPECT_EQ(state().deviceId, other);
}

// Another folder at the path (a drive's folder put back from a copy, a folder replaced) that
// holds some of the tracked files is taken as the synced one: the state keeps what it knew, and
// the tracked files missing from it come down again.
TEST_F(SavedProjectsTest, AnotherFolderHoldingSomeTrackedFilesIsTakenAsTheSyncedOne) {
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "Sign",
                                       {design(1, "a.svg", "aaa"), ready(2, "b.lbrn", "Laser", "bbb")}}});
    ASSERT_TRUE(pass());
    auto const synced = state();
    // Renaming keeps the synced folder alive under another name, so the folder made by the next
    // line is sure to be a different one.
    fs::rename(projects, dir.path() / "old projects");
    // The edit also changes the size. The file stays accepted because the kept state knows it by
    // its path, where a new pairing would have compared sizes and fetched a second copy.
    write_bytes(projects / "Sign" / "a.svg", "edited on the copy");

    auto const outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->downloaded, 1u);  // b.lbrn again; a.svg stays as it is
    ASSERT_EQ(outcome->errors.size(), 1u);
    EXPECT_EQ(outcome->errors[0].fileName, "Zelvane Projects");
    EXPECT_TRUE(outcome->errors[0].message.starts_with("This folder is not the one synced before"));
    EXPECT_EQ(files_below(projects / "Sign"),
              (std::set<std::string>{"Open on Zelvane.url", "Ready to run/Laser/b.lbrn", "a.svg"}));
    EXPECT_EQ(read_bytes(projects / "Sign" / "a.svg"), "edited on the copy");
    auto const taken = state();
    // The tracked projects are the same as before, while the recorded identity moves to the new
    // folder. The pass after this one therefore gives no notice.
    EXPECT_EQ(taken.projects, synced.projects);
    EXPECT_EQ(taken.folderIdentity, folder_identity_of(projects));

    // Now the synced folder: what the user deletes in it stays deleted.
    fs::remove(projects / "Sign" / "a.svg");
    // The same absence means two things. In the pass before, b.lbrn was missing from a newly
    // accepted folder and was fetched again. Now the folder is the recorded one, so a missing
    // a.svg was deleted by the user and stays away.
    auto const again = pass();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->downloaded, 0u);
    EXPECT_TRUE(again->errors.empty());
    EXPECT_FALSE(fs::exists(projects / "Sign" / "a.svg"));
}

// Another folder at the path holding none of the tracked files (a pulled drive's bare mount
// point, a folder deleted or made anew) is left alone, and the user is told once; Sync now takes
// it as the synced folder.
TEST_F(SavedProjectsTest, AFolderHoldingNoneOfTheTrackedFilesIsLeftAloneUntilSyncNow) {
    struct Case {
        std::string_view name;
        bool made_again;  // an empty folder in its place, or none
    };
    for (auto const& c : {Case{"an empty folder in its place", true}, Case{"no folder", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(projects);
        fs::remove(dir.path() / "data" / "projects-state.json");
        served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "Sign",
                                           {design(1, "a.svg", "aaa"), ready(2, "b.lbrn", "Laser", "bbb")}}});
        ASSERT_TRUE(pass());
        auto const synced = state();
        // The case before leaves its folder under this name, and a folder cannot be renamed onto
        // one that is not empty.
        fs::remove_all(dir.path() / "pulled");
        fs::rename(projects, dir.path() / "pulled");
        if (c.made_again) fs::create_directory(projects);
        auto const fetched = served.fetched().size();

        // Two automatic passes in a row: the first reports the folder, the second keeps quiet,
        // though it too is incomplete and fetches nothing. That the user was told is remembered in
        // the state between them.
        for (int run = 1; run <= 2; ++run) {
            auto const left = pass();
            ASSERT_TRUE(left) << left.error().message;
            EXPECT_EQ(left->downloaded, 0u);
            EXPECT_FALSE(left->complete);
            EXPECT_EQ(left->projectCount, 1u);
            if (run == 1) {
                ASSERT_EQ(left->errors.size(), 1u);
                EXPECT_EQ(left->errors[0].fileName, "Zelvane Projects");
                EXPECT_EQ(left->errors[0].message,
                          "This folder holds none of the project files synced before: its drive may be "
                          "disconnected. Nothing in it was changed. Sync now downloads your saved projects into "
                          "this folder.");
                EXPECT_EQ(left->summary, "Zelvane Projects: " + left->errors[0].message);
            } else {
                EXPECT_TRUE(left->errors.empty()) << "told once";
            }
            EXPECT_EQ(served.fetched().size(), fetched);
            // Where no folder stood, none may be made: it would sit at the place where the drive
            // belongs.
            EXPECT_EQ(fs::exists(projects), c.made_again);
            EXPECT_TRUE(files_below(projects).empty());
            EXPECT_EQ(state().projects, synced.projects);
            // The identity on record is still that of the pulled folder, so a drive that comes
            // back is known as the synced one.
            EXPECT_EQ(state().folderIdentity, synced.folderIdentity);
        }

        auto const taken = sync_now();
        ASSERT_TRUE(taken) << taken.error().message;
        // Taking the folder over brings every tracked file down again instead of reading its
        // absence as a deletion. The new identity is recorded and the notice flag cleared, so a
        // later change of folder can be reported afresh.
        EXPECT_EQ(taken->downloaded, 2u);
        EXPECT_TRUE(taken->complete);
        EXPECT_EQ(files_below(projects / "Sign"),
                  (std::set<std::string>{"Open on Zelvane.url", "Ready to run/Laser/b.lbrn", "a.svg"}));
        auto const now_synced = state();
        EXPECT_EQ(now_synced.projects, synced.projects);
        EXPECT_EQ(now_synced.folderIdentity, folder_identity_of(projects));
        EXPECT_FALSE(now_synced.toldFolderLeftAlone);
    }
}

// A project removed on the service while another folder stands at the path: nothing is archived
// out of that folder (a folder of the user's own that bears the project's name stays), and the
// project stays tracked until a pass finds it in the synced folder.
TEST_F(SavedProjectsTest, NothingIsArchivedOutOfAFolderThatIsNotTheOneSynced) {
    // In both rounds another folder stands at the path and contains a "Sign" folder of the user's
    // own. The rounds differ in whether the new folder is accepted as the synced one, which takes
    // at least one tracked file in it.
    for (bool const holds_tracked : {false, true}) {
        SCOPED_TRACE(holds_tracked ? "holding a tracked file" : "holding none of the tracked files");
        fs::remove_all(projects);
        fs::remove(dir.path() / "data" / "projects-state.json");
        ServedProject const keep{numbered_id("a0000000", 2), "keep", "Keep", {design(2, "k.svg", "kkk")}};
        served.set_projects({ServedProject{numbered_id("a0000000", 1), "sign", "Sign", {design(1, "a.svg", "aaa")}}, keep});
        ASSERT_TRUE(pass());
        fs::remove_all(dir.path() / "old projects");
        fs::rename(projects, dir.path() / "old projects");
        write_bytes(projects / "Sign" / "mine.txt", "the user's own");
        // This one file is enough for the folder to be accepted during the coming pass. Even so,
        // that pass archives nothing, because the folder was not yet the recorded one when it
        // began.
        if (holds_tracked) write_bytes(projects / "Keep" / "k.svg", "kkk");
        served.set_projects({keep});

        auto const outcome = pass();
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->removed, 0u);
        EXPECT_EQ(read_bytes(projects / "Sign" / "mine.txt"), "the user's own");
        EXPECT_FALSE(fs::exists(dir.path() / "data" / "Removed projects"));
        auto const kept = state();
        // The project is no longer on the service's list but has to stay in the state, or no later
        // pass would know that its folder is due for the archive.
        EXPECT_NE(std::ranges::find(kept.projects, "Sign", &TrackedProject::folder), kept.projects.end());
        if (!holds_tracked) continue;

        // The folder is the synced one now: the removed project's folder moves to the archive.
        auto const next = pass();
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_EQ(next->removed, 1u);
        // The move takes the whole folder, mine.txt included, since the accepted folder's "Sign"
        // now counts as the project's own.
        EXPECT_FALSE(fs::exists(projects / "Sign"));
        EXPECT_EQ(state().projects.size(), 1u);
    }
}

TEST_F(SavedProjectsTest, FilesAreNeverPlacedThroughALink) {
    // A link named like a project, and one where a project's machine folder belongs.
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directories(projects / "Mine" / "Ready to run");
    fs::create_directory_symlink(dir.path() / "elsewhere", projects / "Linked");
    // Laser is where a ready-to-run file without a machine goes, so the link lies in the way of
    // c.lbrn but not of b.svg, which goes directly into the project folder.
    fs::create_directory_symlink(dir.path() / "elsewhere", projects / "Mine" / "Ready to run" / "Laser");
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "l", "Linked", {design(1, "a.svg", "aaa")}},
                         ServedProject{numbered_id("a0000000", 2), "m", "Mine",
                                       {design(2, "b.svg", "bbb"), ready(3, "c.lbrn", std::nullopt, "ccc")}}});

    auto const outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(files_below(dir.path() / "elsewhere").empty());
    EXPECT_EQ(outcome->downloaded, 1u);  // b.svg
    // A linked project folder gives one error under the project's name, and a linked machine
    // folder one under the file's name. The rest of Mine still arrives.
    EXPECT_EQ(error_lines(*outcome),
              (std::vector<std::string>{
                  "Linked: " + (projects / "Linked").string() + " is a link: nothing is placed through a link.",
                  "c.lbrn: " + (projects / "Mine" / "Ready to run" / "Laser").string() +
                      " is a link: nothing is placed through a link."}));
    auto const tracked = state();
    EXPECT_EQ(tracked.projects[0].missing, 1u);
    EXPECT_EQ(tracked.projects[1].missing, 1u);
}

TEST_F(SavedProjectsTest, StagedFilesOfAKilledPassAreRemovedNextPass) {
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "p", "Sign",
                                       {design(1, "a.svg", "aaa"), ready(2, "b.lbrn", std::nullopt, "bbb")}}});
    // Staged copies have a leading dot, the final name, a "zvn-" tag and the ending ".tmp". The
    // third file lacks the leading dot, so it is taken for the user's own and has to stay.
    write_bytes(projects / "Sign" / ".a.svg.zvn-0123abcd.tmp", "half");
    write_bytes(projects / "Sign" / "Ready to run" / "Laser" / ".b.lbrn.zvn-89abcdef.tmp", "half");
    write_bytes(projects / "Sign" / "notes.zvn-0123abcd.tmp", "mine");
    ASSERT_TRUE(pass());
    EXPECT_EQ(files_below(projects / "Sign"), (std::set<std::string>{"Open on Zelvane.url", "Ready to run/Laser/b.lbrn",
                                                                      "a.svg", "notes.zvn-0123abcd.tmp"}));
}

TEST_F(SavedProjectsTest, KeepsEveryNameInsideItsFolder) {
    // A hand-edited state may name any path; the service may name anything.
    write_bytes(dir.path() / "outside" / "keep.txt", "mine");
    // The state names the fixture's device, so the pass uses it instead of dropping it as another
    // pairing's. The first project is still listed by the service and has a folder outside, and
    // the second is unlisted with "..", which would make the archive step move a parent folder.
    write_bytes(dir.path() / "data" / "projects-state.json",
               R"({"deviceId":"d0000000-0000-4000-8000-000000000001","projects":[)"
               R"({"id":")" + numbered_id("a0000000", 1) + R"(","title":"x","folder":"../outside","url":"","files":[]},)"
               R"({"id":")" + numbered_id("a0000000", 9) + R"(","title":"y","folder":"..","url":"","files":[]}]})");
    // Title, machine, file names and slug all try to climb. In "../.." the leading dot and the
    // slash become underscores and the dots at the end are dropped, which gives "_._". For the
    // file name ".." nothing usable is left, so it becomes "file".
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "../../up", "../..",
                                       {ServedFile{.id = numbered_id("f0000000", 1), .source = "ready",
                                                   .filename = "../../evil.sh", .machine = "../..", .bytes = "x"},
                                        design(2, "..", "y")}}});
    auto const outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->removed, 0u);  // the unlisted project with ".." is forgotten, nothing moved
    EXPECT_EQ(read_bytes(dir.path() / "outside" / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "Removed projects"));
    // The tracked folder "../outside" is not one plain name, so it is given up and the project
    // gets a new folder named from its title.
    EXPECT_EQ(files_below(projects),
              (std::set<std::string>{"_._/Open on Zelvane.url", "_._/Ready to run/_._/_._.._evil.sh", "_._/file"}));
    EXPECT_EQ(state().projects[0].url, service.base_url() + "/projects/..%2F..%2Fup");
    EXPECT_EQ(files_below(dir.path() / "outside"), (std::set<std::string>{"keep.txt"}));
}

TEST_F(SavedProjectsTest, AFolderThatCannotMoveStaysTrackedAfterTheListedOnes) {
    // A projects folder on another file system than the data folder: the move cannot cross.
    fs::path const other_volume = "/dev/shm";
    struct stat a {}, b {};
    // A rename fails just between two file systems, so the test needs /dev/shm and the data folder
    // to be on different devices and is skipped otherwise.
    if (::stat(other_volume.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system for the projects folder";
    // Must be set before the directory below is made, because that is how the directory comes to
    // lie on the other file system. The data folder was created earlier and stays where it is.
    test::ScopedEnv tmp{"TMPDIR", other_volume.string()};
    test::TempDir elsewhere;
    auto client = api_client_new(service.base_url(), "device-token", SyncRunTimeouts);
    ASSERT_TRUE(client);
    auto const run = [&] {
        return sync_saved_projects(*client, device_id, service.base_url(), elsewhere.path(),
                                   [](std::uint64_t, std::uint64_t) {}, ProjectsPassServices{files, clock});
    };
    served.set_projects({ServedProject{numbered_id("a0000000", 1), "a", "A", {design(1, "a.svg", "a")}},
                         ServedProject{numbered_id("a0000000", 2), "b", "B", {}}});
    ASSERT_TRUE(run());
    // Project B stays listed, so the pass has an ordinary project to set beside the one it cannot
    // archive.
    served.set_projects({ServedProject{numbered_id("a0000000", 2), "b", "B", {}}});
    auto const outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_EQ(outcome->errors.size(), 1u);
    EXPECT_EQ(outcome->errors[0].fileName, "A");
    EXPECT_EQ(outcome->summary, "The A project was removed on Zelvane; its folder stays where it is because it is on "
                                "another drive than Removed projects.");
    auto const saved = state();
    // A was first before and now follows B: listed projects come first, and one whose folder could
    // not be moved is kept after them. Dropping it would leave its folder behind with nothing to
    // try the move again.
    ASSERT_EQ(saved.projects.size(), 2u);
    EXPECT_EQ(saved.projects[1].folder, "A");
    EXPECT_TRUE(fs::exists(elsewhere.path() / "A" / "a.svg"));
}

}  // namespace
}  // namespace zvn
