/*
 * Checks how the program registers with the desktop: register_link_handler writes its desktop
 * entry and makes it the default for zelvane links in mimeapps.list, and install_app_icon puts a
 * PNG into the icon theme. The fixture keeps the files in a temporary folder, away from the real
 * user's settings. Most tests write a starting file, register, then compare the result. The two
 * files follow different rules: a damaged entry is rebuilt, while a mimeapps.list that cannot be
 * parsed is refused and left unchanged.
 */
#include "platform/desktop_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// A missing file reads as empty text. Binary mode keeps the bytes as they are.
std::string read_text(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct DesktopEntry : ::testing::Test {
    [[nodiscard]] auto register_handler(fs::path const& program = "/opt/zvn") const {
        return register_link_handler(program, applications, mimeapps);
    }

    test::TempDir dir;
    // None of these folders exists at the start, so registration has to create what it needs.
    fs::path applications = dir.path() / "data/applications";
    fs::path entry = applications / "com.zelvane.desktop.desktop";
    fs::path mimeapps = dir.path() / "config/mimeapps.list";
};

TEST_F(DesktopEntry, EntryClaimsTheSchemeNamesTheIconAndWindowClassAndQuotesTheProgram) {
    ASSERT_TRUE(register_handler("/opt/z p/$x/zelvane-desktop"));
    std::string const text = read_text(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    // The line breaks around each text make it match a whole line, not part of a longer one. In
    // the file the dollar reads `\\$`: quoting puts one backslash before it and the key file
    // doubles that. The final %u stays unquoted with a single percent sign, as it is the field
    // code that the desktop replaces with the link.
    for (std::string_view line : {"\nExec=\"/opt/z p/\\\\$x/zelvane-desktop\" %u\n",
                                  "\nMimeType=x-scheme-handler/zelvane;\n", "\nIcon=com.zelvane.desktop\n",
                                  "\nStartupWMClass=com.zelvane.desktop\n", "\nType=Application\n"}) {
        EXPECT_TRUE(text.contains(line)) << line << " missing in\n" << text;
    }
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(DesktopEntry, DefaultHandlerIsSetAndEverythingElseKept) {
    struct Case {
        std::string_view name, before, after;
    };
    constexpr Case cases[] = {
        {"no file", "", "[Default Applications]\nx-scheme-handler/zelvane=com.zelvane.desktop.desktop;\n"},
        {"other section and comments kept", "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n",
         "# mine\n\n[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/zelvane=com.zelvane.desktop.desktop;\n"},
        {"an old handler stays as the fallback",
         "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/zelvane=old.desktop\n"
         "[Added Associations]\na=b\n",
         "[Default Applications]\ntext/html=firefox.desktop\n"
         "x-scheme-handler/zelvane=com.zelvane.desktop.desktop;old.desktop;\n\n"
         "[Added Associations]\na=b\n"},
        {"already ours first: untouched",
         "[Default Applications]\nx-scheme-handler/zelvane=com.zelvane.desktop.desktop;\n",
         "[Default Applications]\nx-scheme-handler/zelvane=com.zelvane.desktop.desktop;\n"},
        {"similar key untouched", "[Default Applications]\nx-scheme-handler/zelvanex=a.desktop\n",
         "[Default Applications]\nx-scheme-handler/zelvanex=a.desktop\n"
         "x-scheme-handler/zelvane=com.zelvane.desktop.desktop;\n"},
    };
    // The program's id goes in front and an earlier handler stays behind it: "old.desktop" becomes
    // "com.zelvane.desktop.desktop;old.desktop;". Rewriting also puts a blank line before a
    // following group. The key must match as a whole, so zelvanex is another scheme and a new line
    // is added.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(mimeapps);
        // An empty text stands for no file at all, not for an empty file.
        if (!c.before.empty()) write_text(mimeapps, std::string{c.before});
        auto ok = register_handler();
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(read_text(mimeapps), c.after);
    }
}

// Whatever cannot be read as a key file stays exactly as it is: the user's other defaults are in it.
TEST_F(DesktopEntry, AMimeappsListThatCannotBeReadIsNeverReplaced) {
    struct Case {
        std::string_view name, text;
    };
    constexpr Case cases[] = {
        {"not a key file", "[Default Applications]\nthis line is no key\n"},
        {"no group", "text/html=firefox.desktop\n"},
    };
    // The first text has a line without "=", the second a key before any group. Either must fail
    // the whole registration with an error that names the file.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(mimeapps, std::string{c.text});
        auto ok = register_handler();
        ASSERT_FALSE(ok);
        EXPECT_TRUE(ok.error().starts_with("Could not read " + mimeapps.string() + ": ")) << ok.error();
        EXPECT_EQ(read_text(mimeapps), c.text);
    }
    fs::remove(mimeapps);
    fs::create_directories(mimeapps);  // a folder where the file should be
    // The folder is empty and could be removed to make room, but registration must fail and leave
    // it there.
    EXPECT_FALSE(register_handler());
    EXPECT_TRUE(fs::is_directory(mimeapps));
}

// Dotfiles kept elsewhere and linked in stay linked: the file behind the link gets our line.
TEST_F(DesktopEntry, ASymlinkedMimeappsListStaysALink) {
    auto const kept = dir.path() / "dotfiles/mimeapps.list";
    write_text(kept, "[Default Applications]\ntext/html=firefox.desktop\n");
    ::chmod(kept.c_str(), 0600);
    fs::create_directories(mimeapps.parent_path());
    // The target is relative to the link's own folder, config, not to the working directory, so
    // code that follows the link must resolve it from there.
    fs::create_symlink("../dotfiles/mimeapps.list", mimeapps);

    ASSERT_TRUE(register_handler());
    // Renaming a new file over the link's path would turn the link into a plain file and leave the
    // dotfile without the new line.
    EXPECT_TRUE(fs::is_symlink(mimeapps));
    EXPECT_EQ(read_text(kept), "[Default Applications]\ntext/html=firefox.desktop\n"
                               "x-scheme-handler/zelvane=com.zelvane.desktop.desktop;\n");
    // The file keeps the private mode it had and does not get a new file's default.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0600));

    // A link that leads nowhere is left alone.
    fs::remove(kept);
    EXPECT_FALSE(register_handler());
    EXPECT_TRUE(fs::is_symlink(mimeapps));
}

TEST_F(DesktopEntry, OurEntryKeepsTheUsersKeysAndIsRepairedWhenDamaged) {
    write_text(entry, "[Desktop Entry]\nName=Zelvane\nName[de]=Zelvane DE\nNoDisplay=true\nExec=/old/path %u\n");
    ASSERT_TRUE(register_handler());
    std::string text = read_text(entry);
    EXPECT_TRUE(text.contains("\nName[de]=Zelvane DE\n")) << text;
    EXPECT_TRUE(text.contains("\nNoDisplay=true\n")) << text;
    // Exec is the one key here that must change: the old path gives way to the program that
    // registers now.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/zvn\" %u\n")) << text;

    write_text(entry, "garbage without a group\n");
    ASSERT_TRUE(register_handler());
    EXPECT_TRUE(read_text(entry).contains("\nExec=\"/opt/zvn\" %u\n"));
}

TEST(AppIcon, IsInstalledInTheHicolorFolderOfItsSize) {
    test::TempDir dir;
    // The signature and the IHDR chunk of a 48x48 image are all that is read.
    std::array<unsigned char, 33> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0,    0,   0,   48,  0,    0,    0,   48,  8, 6, 0, 0,  0,   0,   0,   0,   0};
    // The 33 bytes are 8 of signature and 25 of chunk. The width and height of 48 in it choose the
    // 48x48 folder.
    ASSERT_TRUE(install_app_icon(png, dir.path() / "icons"));
    auto const installed = dir.path() / "icons/hicolor/48x48/apps/com.zelvane.desktop.png";
    EXPECT_EQ(read_text(installed), std::string(png.begin(), png.end()));

    // Dropping the first byte breaks the signature while the rest stays intact.
    auto not_png = install_app_icon(std::span<unsigned char const>{png}.subspan(1), dir.path() / "other");
    ASSERT_FALSE(not_png);
    EXPECT_EQ(not_png.error(), "The application icon is not a PNG image.");
    // The image is checked before anything is created, so a refused icon leaves no empty folders
    // behind.
    EXPECT_FALSE(fs::exists(dir.path() / "other"));
}

}  // namespace
}  // namespace zvn
