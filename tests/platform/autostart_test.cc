/*
 * Checks the autostart entry, a key file that makes the desktop session start the program, using
 * real files in a temporary folder. The fixture's entry_ pairs the file's path with the program it
 * must start. Tests enable or disable it, or write the file by hand, then ask autostart_enabled
 * and look at what is on disk. As entry_ is passed to each call, a test can change its program in
 * between to ask on behalf of another path.
 */
#include "platform/autostart.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

class Autostart : public testing::Test {
protected:
    void SetUp() override {
        // The config path is absolute, so the file lands in config/autostart and the home argument
        // is not used. No folder is made here: enabling has to create it.
        entry_ = {autostart_entry_file((root_.path() / "config").string(), root_.path() / "home"),
                  "/usr/bin/zelvane-desktop"};
    }

    // A missing file reads as empty text, not as a failure.
    std::string read_entry() const {
        std::ifstream in(entry_.file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // An ofstream does not create folders, so the parent must exist before the write. Existing
    // text is replaced.
    void write_entry(std::string const& text) const {
        fs::create_directories(entry_.file.parent_path());
        std::ofstream(entry_.file) << text;
    }
    // Gives the raw bytes after the first "Exec=", still escaped, or empty text if there is no
    // such line. Reading by line means that an unescaped line break in the path would cut the
    // value and fail the comparison.
    std::string exec_line() const {
        std::istringstream in(read_entry());
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("Exec=")) return line.substr(5);
        }
        return {};
    }

    test::TempDir root_;
    AutostartEntry entry_;
};

TEST(AutostartEntryFile, FollowsXdgConfigHomeOnlyWhenAbsolute) {
    struct Case {
        std::string name;
        std::optional<std::string_view> xdg;
        std::string expected;
    };
    Case const cases[] = {
        {"absolute", "/x/cfg", "/x/cfg/autostart/com.zelvane.desktop.desktop"},
        {"unset", std::nullopt, "/home/u/.config/autostart/com.zelvane.desktop.desktop"},
        {"empty", "", "/home/u/.config/autostart/com.zelvane.desktop.desktop"},
        {"relative", "cfg", "/home/u/.config/autostart/com.zelvane.desktop.desktop"},
    };
    // An empty or relative value counts as unset: "cfg" leads to /home/u/.config, not to a folder
    // below the working directory.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(autostart_entry_file(c.xdg, "/home/u"), c.expected);
    }
}

// A path may hold any character; none of them may change what the session runs. The expected
// texts are the file's bytes: quoting escapes `"` `` ` `` `$` `\`, then the key file doubles `\`.
TEST_F(Autostart, ExecQuotesTheProgramPathWhateverItHolds) {
    struct Case {
        std::string name, program, exec;
    };
    Case const cases[] = {
        {"plain", "/usr/bin/zelvane-desktop", R"("/usr/bin/zelvane-desktop" --hidden)"},
        {"spaces", "/home/u/My Apps/zvn", R"("/home/u/My Apps/zvn" --hidden)"},
        {"double quote", R"(/opt/a"b)", R"("/opt/a\\"b" --hidden)"},
        {"dollar", "/opt/$HOME/zvn", R"("/opt/\\$HOME/zvn" --hidden)"},
        {"backslash", R"(/opt/back\slash)", R"("/opt/back\\\\slash" --hidden)"},
        {"backtick", "/opt/`id`", R"("/opt/\\`id\\`" --hidden)"},
        {"percent", "/opt/100%u/zvn", R"("/opt/100%%u/zvn" --hidden)"},
        {"shell characters", "/opt/a;b&c|d'e", R"("/opt/a;b&c|d'e" --hidden)"},
        {"line break", "/opt/a\nb", R"("/opt/a\nb" --hidden)"},
    };
    // Both layers show in the backslash case: one `\` becomes two by quoting and four in the key
    // file. A dollar becomes `\$`, then `\\$`. A percent sign is doubled because it starts a field
    // code in Exec. The line break is written as the key file's own `\n` escape, whose backslash
    // is not doubled.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        entry_.program = c.program;
        ASSERT_TRUE(enable_autostart(entry_));
        EXPECT_EQ(exec_line(), c.exec);
        // The way back: splitting the file's bytes must undo both layers and give the exact path
        // and the one argument.
        EXPECT_EQ(split_exec_value(c.exec), (std::vector<std::string>{c.program, "--hidden"}));
        EXPECT_EQ(autostart_enabled(entry_), true);
    }
}

TEST_F(Autostart, EnabledOnlyWhenTheEntryStartsThisProgramAndIsNotSwitchedOff) {
    // Ends inside the [Desktop Entry] group, so a switch appended to it belongs to that group,
    // unless a new group header comes first.
    std::string const ours = "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/zelvane-desktop\" --hidden\n";
    struct Case {
        std::string name;
        std::optional<std::string> text;  // nullopt: no entry
        bool enabled;
    };
    Case const cases[] = {
        {"no entry", std::nullopt, false},
        {"ours", ours, true},
        {"unquoted path", "[Desktop Entry]\nExec=/usr/bin/zelvane-desktop --hidden\n", true},
        {"Hidden=true", ours + "Hidden=true\n", false},
        {"Hidden = true with spaces", ours + "Hidden = true\n", false},
        {"Hidden=false", ours + "Hidden=false\n", true},
        {"GNOME switch off", ours + "X-GNOME-Autostart-enabled=false\n", false},
        {"another program", "[Desktop Entry]\nExec=\"/opt/other/zelvane-desktop\" --hidden\n", false},
        {"our path as a later argument", "[Desktop Entry]\nExec=env \"/usr/bin/zelvane-desktop\"\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
        {"unterminated quote", "[Desktop Entry]\nExec=\"/usr/bin/zelvane-desktop --hidden\n", false},
        {"switch off in another group", ours + "[Desktop Action x]\nHidden=true\n", true},
    };
    // Only the first word of Exec names the program, compared by its whole path, so the same file
    // name in /opt/other does not count. The off switches count only in the [Desktop Entry] group.
    // An Exec that is missing or cannot be split means off, not an error.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the entry of the previous case, which "no entry" would otherwise find. Removing a
        // missing file is no error.
        fs::remove(entry_.file);
        if (c.text) write_entry(*c.text);
        EXPECT_EQ(autostart_enabled(entry_), c.enabled);
    }
}

TEST_F(Autostart, EnableCreatesOrRepairsTheEntryAndDisableRemovesIt) {
    EXPECT_TRUE(disable_autostart(entry_));  // nothing there: already off
    ASSERT_TRUE(enable_autostart(entry_));   // the autostart folder did not exist
    // Enabling twice must succeed: the second call meets the entry written by the first.
    ASSERT_TRUE(enable_autostart(entry_));
    EXPECT_EQ(autostart_enabled(entry_), true);
    // Mode 0644: everyone may read the entry, only the owner may write it.
    EXPECT_EQ(fs::status(entry_.file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // Switched off by the desktop's settings, then on again here: the switches go, the user's keys stay.
    write_entry("[Desktop Entry]\nExec=\"/usr/bin/zelvane-desktop\"\nHidden=true\nX-GNOME-Autostart-enabled=false\n"
                "X-GNOME-Autostart-Delay=10\nComment[de]=Beim Anmelden starten\n");
    ASSERT_TRUE(enable_autostart(entry_));
    EXPECT_EQ(autostart_enabled(entry_), true);
    auto const kept = read_entry();
    EXPECT_TRUE(kept.contains("\nX-GNOME-Autostart-Delay=10\n")) << kept;
    EXPECT_TRUE(kept.contains("\nComment[de]=Beim Anmelden starten\n")) << kept;
    // The search is case-sensitive, so the --hidden argument in Exec does not match.
    EXPECT_FALSE(kept.contains("Hidden")) << kept;

    // Text that is no key file means off when asked about, and enabling replaces it instead of
    // failing.
    write_entry("not a key file at all\n");
    EXPECT_EQ(autostart_enabled(entry_), false);
    ASSERT_TRUE(enable_autostart(entry_));
    EXPECT_EQ(autostart_enabled(entry_), true);

    ASSERT_TRUE(disable_autostart(entry_));
    EXPECT_FALSE(fs::exists(entry_.file));
    EXPECT_EQ(autostart_enabled(entry_), false);
    // A default-constructed iterator is the end, so equality means that the folder is still there
    // but empty.
    EXPECT_EQ(fs::directory_iterator(entry_.file.parent_path()), fs::directory_iterator());  // no stray temp file
}

// The running program knows itself by its real path, an install by the path it was given, and a
// folder on the way may be a link (a home folder on another disk): both name one program, also
// once the program itself was removed (an uninstall removes the entry before the files).
TEST_F(Autostart, NamesTheProgramThroughALinkedFolder) {
    auto const disk = root_.path() / "disk";
    fs::create_directories(disk / "bin");
    fs::create_directory_symlink(disk, root_.path() / "linked");
    auto const real = disk / "bin" / "zelvane-desktop";
    auto const linked = root_.path() / "linked" / "bin" / "zelvane-desktop";
    struct Case {
        std::string name;
        fs::path written, asked;
        bool program_there, same;
    };
    Case const cases[] = {
        {"written through the link, asked by the real path", linked, real, true, true},
        {"written by the real path, asked through the link", real, linked, true, true},
        {"the program already removed", real, linked, false, true},
        {"another program in the linked folder", root_.path() / "linked" / "bin" / "other", real, true, false},
    };
    // Each case writes the entry under one path and asks under another. With the program gone, its
    // folder still exists, so the link can be followed up to the missing last part. A different
    // file name in the same folder stays a different program.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.program_there) {
            std::ofstream(real) << "program";
        } else {
            fs::remove(real);
        }
        entry_.program = c.written;
        ASSERT_TRUE(enable_autostart(entry_));
        entry_.program = c.asked;
        EXPECT_EQ(autostart_enabled(entry_), c.same);
        // Succeeds either way but deletes the entry only if it starts the asked program, so
        // removing one program leaves another's entry in place.
        ASSERT_TRUE(remove_autostart_of(entry_));
        EXPECT_EQ(fs::exists(entry_.file), !c.same);
    }
}

TEST_F(Autostart, ReportsWhatItCannotDo) {
    // A folder where the autostart folder belongs: nothing can be written there.
    fs::create_directories(entry_.file.parent_path().parent_path());
    // A plain file in the folder's place makes the creation fail even for root, which permission
    // bits would not.
    std::ofstream(entry_.file.parent_path()) << "not a folder";
    auto enabled = enable_autostart(entry_);
    ASSERT_FALSE(enabled);
    // The text names the folder, not the entry, because creating the folder is the step that
    // fails. It ends with the system's error number.
    EXPECT_TRUE(enabled.error().starts_with("Could not create " + entry_.file.parent_path().string() + ": "))
        << enabled.error();
    EXPECT_TRUE(enabled.error().ends_with(")") && enabled.error().contains("(os error ")) << enabled.error();

    // A folder where the entry belongs: it can be neither read nor removed.
    fs::remove(entry_.file.parent_path());
    fs::create_directories(entry_.file);
    auto asked = autostart_enabled(entry_);
    ASSERT_FALSE(asked);
    EXPECT_TRUE(asked.error().starts_with("Could not read " + entry_.file.string() + ": ")) << asked.error();
    // The folder is empty, so fs::remove would delete it. The expected error shows that disabling
    // does not.
    auto disabled = disable_autostart(entry_);
    ASSERT_FALSE(disabled);
    EXPECT_TRUE(disabled.error().starts_with("Could not remove " + entry_.file.string() + ": ")) << disabled.error();
}

}  // namespace
}  // namespace zvn
