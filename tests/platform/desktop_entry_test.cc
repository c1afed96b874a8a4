#include "platform/desktop_entry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zvn {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, EntryClaimsTheSchemeWithTheQuotedProgram) {
    std::string const text = desktop_entry_text("/opt/z p/$x/zelvane-desktop");
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    EXPECT_NE(text.find("\nExec=\"/opt/z p/\\\\$x/zelvane-desktop\" %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/zelvane;\n"), std::string::npos);
}

TEST(DesktopEntry, DefaultHandlerIsSetAndEverythingElseKept) {
    struct Case {
        std::string_view name, before, after;
    };
    constexpr Case cases[] = {
        {"empty file", "", "[Default Applications]\nx-scheme-handler/zelvane=com.zelvane.desktop.desktop\n"},
        {"other section only", "[Added Associations]\ntext/plain=gedit.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/zelvane=com.zelvane.desktop.desktop\n"},
        {"replaces an old handler and keeps others",
         "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/zelvane=old.desktop\n"
         "[Added Associations]\na=b\n",
         "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/zelvane=com.zelvane.desktop.desktop\n"
         "[Added Associations]\na=b\n"},
        {"adds to the section before the next one", "[Default Applications]\ntext/html=f.desktop\n[Other]\nx=y\n",
         "[Default Applications]\ntext/html=f.desktop\nx-scheme-handler/zelvane=com.zelvane.desktop.desktop\n"
         "[Other]\nx=y\n"},
        {"similar key untouched", "[Default Applications]\nx-scheme-handler/zelvanex=a.desktop\n",
         "[Default Applications]\nx-scheme-handler/zelvanex=a.desktop\n"
         "x-scheme-handler/zelvane=com.zelvane.desktop.desktop\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(with_default_handler(c.before, LinkSchemeMime, DesktopEntryId), c.after);
    }
}

TEST(DesktopEntry, RegistersIntoTheGivenFolders) {
    fs::path const root = fs::temp_directory_path() / ("zvn-entry-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto ok = register_link_handler("/opt/zvn", root / "data/applications", root / "config/mimeapps.list");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    std::ifstream list(root / "config/mimeapps.list");
    std::stringstream text;
    text << list.rdbuf();
    EXPECT_EQ(text.str(), "[Default Applications]\nx-scheme-handler/zelvane=com.zelvane.desktop.desktop\n");
    EXPECT_TRUE(fs::exists(root / "data/applications/com.zelvane.desktop.desktop"));

    fs::create_directories(root / "blocked");
    fs::create_directory(root / "blocked/mimeapps.list");  // a folder where the file should be
    EXPECT_FALSE(register_link_handler("/opt/zvn", root / "data/applications", root / "blocked/mimeapps.list"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace zvn
