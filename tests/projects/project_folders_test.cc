/*
 * Checks the helpers that name, link, archive and prune project folders. The naming and address
 * tests call plain text functions, while the shortcut and archive tests work on real files below
 * temporary directories. An archive test puts a folder into projects_dir, opens that directory,
 * hands the open folder and a TrackedProject to archive_removed_project and looks at what arrived
 * below data_dir(). The fixed time Now is passed in, so the stamped archive names and the 30-day
 * limit can be written out literally.
 */
#include "projects/project_folders.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/config_sandbox.h"
#include "support/font_fixtures.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;
using namespace std::chrono_literals;

// 2026-03-01 14:22:33 UTC.
UtcTime const Now = UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}} + 14h + 22min + 33s;

// The expected name depends on the title and on the names already tracked, and the disk plays no
// part.
TEST(ProjectFolders, NamesANewProjectsFolderApartFromTheTrackedOnes) {
    struct Case {
        std::string_view name, title;
        std::vector<std::string> tracked;
        std::string_view expected;
    };
    // Names are compared without regard to letter case, and numbers are tried from 2 upwards. With
    // "logo" and "LOGO (2)" tracked, both "Logo" and "Logo (2)" count as taken, so the answer is
    // "Logo (3)". In "../../etc" the leading dot and both slashes become underscores while the
    // other dots stay, which gives "_._.._etc".
    Case const cases[] = {
        {"free", "Logo", {}, "Logo"},
        {"clash ignores case", "logo", {"Logo"}, "logo (2)"},
        {"next free number", "Logo", {"logo", "LOGO (2)"}, "Logo (3)"},
        {"empty title", "", {}, "Project"},
        {"dots and spaces", " . . ", {"Project"}, "Project (2)"},
        {"number before the extension", "Price list.final", {"price list.final"}, "Price list (2).final"},
        {"service names stay inside", "../../etc", {}, "_._.._etc"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(project_folder_name(c.title, c.tracked), c.expected);
    }
}

TEST(ProjectFolders, NumbersTheLastSegmentWithinItsBytes) {
    // The number goes before the last dot of the last path segment. A dot that starts the name
    // does not begin an extension, hence ".hidden (2)".
    EXPECT_EQ(numbered_name("plan.svg", 2), "plan (2).svg");
    EXPECT_EQ(numbered_name("Ready to run/Laser/plan.lbrn", 3), "Ready to run/Laser/plan (3).lbrn");
    EXPECT_EQ(numbered_name(".hidden", 2), ".hidden (2)");
    EXPECT_EQ(numbered_name("notes", 12), "notes (12)");
    // 251 letters and ".svg" already fill 255 bytes. The four bytes of " (2)" have to come out of
    // the stem: 247 + 4 + 4 = 255, with number and extension kept whole.
    auto const long_name = numbered_name(std::string(251, 'a') + ".svg", 2);
    EXPECT_EQ(long_name.size(), 255u);
    EXPECT_TRUE(long_name.ends_with("a (2).svg"));
}

TEST(ProjectFolders, BuildsThePageAddressWithTheSlugAsOnePathSegment) {
    EXPECT_EQ(project_page_url("https://zelvane.com", "garden-sign"), "https://zelvane.com/projects/garden-sign");
    // Slashes at the end of the server address are dropped, however many there are, so the path
    // does not start with an empty segment.
    EXPECT_EQ(project_page_url("https://zelvane.com//", "garden-sign"), "https://zelvane.com/projects/garden-sign");
    EXPECT_EQ(project_page_url("https://zelvane.com/", "a_b.c~1"), "https://zelvane.com/projects/a_b.c~1");
    // A slug cannot add a line to the shortcut, a path, a query or another host.
    EXPECT_EQ(project_page_url("https://zelvane.com", "x\r\nURL=file:///etc/passwd"),
              "https://zelvane.com/projects/x%0D%0AURL%3Dfile%3A%2F%2F%2Fetc%2Fpasswd");
    // Encoding the slashes keeps "a/../b" one segment, so its dots cannot climb out of /projects/.
    // A space becomes %20, not a plus sign.
    EXPECT_EQ(project_page_url("https://zelvane.com", "a/../b?c#d @e"), "https://zelvane.com/projects/a%2F..%2Fb%3Fc%23d%20%40e");
}

TEST(ProjectFolders, WritesTheShortcutOnceAndOnlyForTheServicesOrigin) {
    test::TempDir dir;
    auto const folder = dir.path() / "Projects" / "Sign";
    auto const shortcut = folder / "Open on Zelvane.url";
    auto const server = "https://zelvane.com/";
    // The final slash is deliberate: the page address is built from this value and also checked
    // against it, and both have to cope with it.
    auto const url = project_page_url(server, "sign");
    fs::create_directories(folder);
    auto const open = open_folder(folder);
    ASSERT_TRUE(open);

    ASSERT_TRUE(ensure_project_shortcut(*open, url, server));
    EXPECT_EQ(read_bytes(shortcut), "[InternetShortcut]\r\nURL=https://zelvane.com/projects/sign\r\n");

    // The user's edit stays: an existing shortcut is never rewritten, even for a new address.
    write_bytes(shortcut, "edited");
    ASSERT_TRUE(ensure_project_shortcut(*open, project_page_url(server, "renamed"), server));
    EXPECT_EQ(read_bytes(shortcut), "edited");

    // The shortcut is removed first because an existing one is left alone. With it gone, the final
    // check shows that neither refused address wrote a file.
    fs::remove(shortcut);
    auto const elsewhere = ensure_project_shortcut(*open, "https://evil.example/projects/sign", server);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), "Zelvane refused to open an untrusted URL.");
    // The host is right here, but the line break would add a second key to the shortcut's text, so
    // the address is refused all the same.
    EXPECT_FALSE(ensure_project_shortcut(*open, "https://zelvane.com/projects/a\r\nIconFile=x", server));
    EXPECT_FALSE(fs::exists(shortcut));
}

// The sandbox supplies the data folder that receives the archive, and projects_dir stands in for
// the user's projects folder.
struct ArchiveTest : test::ConfigSandbox {
    test::TempDir projects_dir;
    fs::path archive() const { return data_dir() / "Removed projects"; }
    // Sets just the folder name and leaves the other fields at their defaults, because these tests
    // depend on nothing else of the project.
    TrackedProject project(std::string folder) {
        TrackedProject p;
        p.folder = std::move(folder);
        return p;
    }
    // ASSERT macros need a void function, so a failed open is recorded with EXPECT and a folder
    // built from -1 is returned to let the test run on to its own checks.
    static OpenFolder opened(fs::path const& folder) {
        auto open = open_folder(folder);
        EXPECT_TRUE(open) << folder;
        return open ? std::move(*open) : OpenFolder(-1, folder);
    }
};

TEST_F(ArchiveTest, MovesAFolderUnderItsStampAndNeverOverAnother) {
    write_bytes(projects_dir.path() / "Logo" / "a.svg", "first");
    auto const first = archive_removed_project(opened(projects_dir.path()), project("Logo"), Now);
    ASSERT_TRUE(std::holds_alternative<FolderArchived>(first));
    EXPECT_EQ(std::get<FolderArchived>(first).to, archive() / "2026-03-01 142233 Logo");

    // A new project of the same name, removed in the same second.
    write_bytes(projects_dir.path() / "Logo" / "a.svg", "second");
    // Folder name and time are both the same as before, so the stamped name is already taken and
    // the second folder gets a number instead of merging with or replacing the first.
    auto const second = archive_removed_project(opened(projects_dir.path()), project("Logo"), Now);
    ASSERT_TRUE(std::holds_alternative<FolderArchived>(second));
    EXPECT_EQ(std::get<FolderArchived>(second).to, archive() / "2026-03-01 142233 Logo (2)");
    EXPECT_EQ(read_bytes(archive() / "2026-03-01 142233 Logo" / "a.svg"), "first");
    EXPECT_EQ(read_bytes(archive() / "2026-03-01 142233 Logo (2)" / "a.svg"), "second");
    EXPECT_FALSE(fs::exists(projects_dir.path() / "Logo"));
}

TEST_F(ArchiveTest, AFolderThatIsGoneOrNotOnePlainNameMovesNothing) {
    EXPECT_TRUE(std::holds_alternative<FolderWasGone>(archive_removed_project(opened(projects_dir.path()), project("Gone"), Now)));
    // This folder really exists at "../outside" as seen from `inside`. If the name were simply
    // joined to the path, keep.txt would move, so the check does not pass merely because the
    // target is absent.
    write_bytes(projects_dir.path() / "outside" / "keep.txt", "mine");
    auto const inside = projects_dir.path() / "projects";
    fs::create_directories(inside);
    EXPECT_TRUE(std::holds_alternative<FolderWasGone>(archive_removed_project(opened(inside), project("../outside"), Now)));
    EXPECT_TRUE(std::holds_alternative<FolderWasGone>(archive_removed_project(opened(inside), project(".."), Now)));
    EXPECT_TRUE(fs::exists(projects_dir.path() / "outside" / "keep.txt"));
    EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(ArchiveTest, KeepsTheArchiveNameWithin255Bytes) {
    // The stamp and its spaces take 18 bytes ("2026-03-01 142233 "), so the full name would need
    // 268. The archive name loses 13 bytes to end at exactly 255.
    std::string const name(250, 'n');
    write_bytes(projects_dir.path() / name / "a.svg", "x");
    auto const moved = archive_removed_project(opened(projects_dir.path()), project(name), Now);
    ASSERT_TRUE(std::holds_alternative<FolderArchived>(moved));
    EXPECT_EQ(std::get<FolderArchived>(moved).to.filename().string().size(), 255u);
}

TEST_F(ArchiveTest, PrunesFoldersRemovedMoreThan30DaysAgo) {
    // The inner folder keeps each candidate from being empty, so pruning has to delete a whole
    // tree.
    auto const folder = [this](std::string const& name) {
        fs::create_directories(archive() / name / "inner");
        return archive() / name;
    };
    auto const old = folder("2026-01-29 142232 Old");     // 31 days and a second
    auto const recent = folder("2026-01-31 142233 Recent");  // 29 days
    auto const unstamped_new = folder("Renamed by hand");    // written just now
    write_bytes(archive() / "2020-01-01 000000 note.txt", "a plain file is never deleted");

    // Thirty days before Now is 2026-01-30 14:22:33, which falls between the two stamps. The note
    // has a far older stamp but is a file, and just folders are pruned.
    prune_removed_projects(Now);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::exists(unstamped_new));
    EXPECT_TRUE(fs::exists(archive() / "2020-01-01 000000 note.txt"));

    // Without a stamp the folder's last-write time counts.
    fs::last_write_time(unstamped_new, fs::file_time_type::clock::now() - std::chrono::days{40});
    // The write time was set from the real clock, so this call needs the real time and not the
    // fixed Now. The cast converts the system clock's time to UtcTime's own precision.
    prune_removed_projects(std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now()));
    EXPECT_FALSE(fs::exists(unstamped_new));
}

}  // namespace
}  // namespace zvn
