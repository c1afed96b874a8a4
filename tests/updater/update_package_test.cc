// The package check on real executables: small programs built with a version note (their
// version given as the package directory's names say), this test program itself, and copies of
// them changed in the one field each case is about.

#include "updater/update_package.h"

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "base/build_info.h"
#include "platform/mapped_file.h"
#include "update_signing.h"

namespace zvn {
namespace {

// A package that cannot be opened comes back as an empty string, not as an error, because
// file_bytes does not check its stream.
std::string package(std::string_view version) {
    return test::file_bytes(std::string{ZVN_TEST_PACKAGE_DIR} + "/zvn-package-" + std::string{version});
}

// A copy with the field at `offset` of the ELF header set to `value`.
template <class T>
std::string with_field(std::string bytes, std::size_t offset, T value) {
    // Writes exactly sizeof(T) bytes, so the caller must pass a value as wide as the field; a
    // plain int would overwrite the neighbours of a 16-bit one. The range is not checked and must
    // lie within bytes.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// A copy whose section of that name is called something else.
std::string with_section_renamed(std::string bytes, std::string_view name) {
    // The NUL is part of the search because names in an ELF string table end with one, so a longer
    // name that merely begins with this text does not match. Only the first match is changed.
    auto const at = bytes.find(std::string{name} + '\0');
    // Flipping one bit of the last letter keeps the length, so no offset in the file moves.
    // Without a match the copy stays as it was.
    if (at != std::string::npos) bytes[at + name.size() - 1] ^= 0x01;
    return bytes;
}

// A copy whose loadable segments are all marked unused, as if the build had none.
std::string with_nothing_to_load(std::string bytes) {
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        // File offset of the type field in entry i. In a 64-bit file with the table at 64 and
        // entries of 56 bytes, entry 2 is at 64 + 2 * 56 = 176, and p_type is its first field.
        auto const at = header.e_phoff + i * sizeof(ElfW(Phdr)) + offsetof(ElfW(Phdr), p_type);
        std::uint32_t type = 0;
        std::memcpy(&type, bytes.data() + at, sizeof type);
        // header is a separate copy, so moving bytes out and back does not disturb the loop. Other
        // segment types stay, which leaves the table itself well formed.
        if (type == PT_LOAD) bytes = with_field(std::move(bytes), at, std::uint32_t{PT_NULL});
    }
    return bytes;
}

TEST(UpdatePackage, OnlyAnExecutableOfThisBuildsKindWithItsVersionNoteReads) {
    std::string const build = package("0.4.0");
    // Must come before the header is read below; it also stops the test when the package file is
    // missing and build is empty.
    ASSERT_GT(build.size(), sizeof(ElfW(Ehdr)));
    // Picks a machine that differs from the one this package was built for, so the case holds on
    // x86-64 and on ARM alike. The cast gives the 16-bit width that with_field has to write.
    auto const other_machine = static_cast<std::uint16_t>(
        reinterpret_cast<ElfW(Ehdr) const*>(build.data())->e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64);
    constexpr std::size_t MachineAt = offsetof(ElfW(Ehdr), e_machine);
    constexpr std::size_t TypeAt = offsetof(ElfW(Ehdr), e_type);
    constexpr std::size_t HeaderSizeAt = offsetof(ElfW(Ehdr), e_phentsize);
    constexpr std::size_t HeaderCountAt = offsetof(ElfW(Ehdr), e_phnum);
    constexpr std::size_t HeadersAt = offsetof(ElfW(Ehdr), e_phoff);
    struct Case {
        std::string_view name;
        std::string bytes;
        std::expected<std::string, std::string> version;
    };
    // Converts to the error side of Case::version, so the refused cases can share it.
    std::unexpected<std::string> const invalid{std::string{InvalidPackageFormat}};
    // Each changed copy differs from the accepted build in one respect, so a refusal points at
    // that check. EI_CLASS and EI_DATA serve directly as offsets because e_ident opens the header.
    // A table at size - 8 begins inside the file and ends outside it, while one at the highest
    // offset makes a plain sum wrap: in 64 bits, adding 56 gives 55, which would seem to lie
    // inside.
    Case const cases[] = {
        {"the build", build, "0.4.0"},
        {"a shell script", "#!/bin/sh\necho not this program\n", invalid},
        {"a zip archive", std::string("PK\x03\x04\x14\x00\x00\x00", 8) + build, invalid},
        {"nothing", "", invalid},
        {"only the ELF magic", "\x7f" "ELF", invalid},
        {"cut after the header", build.substr(0, sizeof(ElfW(Ehdr))), invalid},
        {"cut before the section table", build.substr(0, build.size() / 2), invalid},
        {"for another processor", with_field(build, MachineAt, other_machine), invalid},
        {"of the other word size", with_field(build, EI_CLASS, std::uint8_t{sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64}),
         invalid},
        {"of the other byte order", with_field(build, EI_DATA, std::uint8_t{ELFDATA2MSB}), invalid},
        {"an object file", with_field(build, TypeAt, std::uint16_t{ET_REL}), invalid},
        {"a core dump", with_field(build, TypeAt, std::uint16_t{ET_CORE}), invalid},
        {"an executable without the version note", with_section_renamed(build, VersionNoteSection), invalid},
        // The kernel would refuse to start these: "Exec format error".
        {"program headers of another size",
         with_field(build, HeaderSizeAt, static_cast<std::uint16_t>(sizeof(ElfW(Phdr)) + 8)), invalid},
        {"no program headers", with_field(build, HeaderCountAt, std::uint16_t{0}), invalid},
        {"program headers past the end of the file", with_field(build, HeadersAt, static_cast<ElfW(Off)>(build.size() - 8)), invalid},
        {"program headers far past the end of the file", with_field(build, HeadersAt, ~ElfW(Off){0}), invalid},
        {"no segment to load", with_nothing_to_load(build), invalid},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole expected, so a version where an error is due fails, and so does a
        // different error text.
        EXPECT_EQ(read_package_version(c.bytes), c.version);
    }
}

TEST(UpdatePackage, EveryBuildCarriesItsOwnVersion) {
    // The link names the executable of the running process, so the test reads the note from its
    // own file and compares it with the version compiled into it.
    auto const self = MappedFile::open(std::filesystem::read_symlink("/proc/self/exe"));
    ASSERT_TRUE(self) << self.error();
    EXPECT_EQ(read_package_version(self->bytes()), std::string{program_version()});
}

TEST(UpdatePackage, InstallsOnlyTheOfferedVersionAboveTheRunningOne) {
    struct Case {
        std::string_view name, package, offered, running;
        // Empty braces mean success, since the expected type is void.
        std::expected<void, std::string> outcome;
    };
    // The second case breaks both rules, 0.3.0 being neither the offered version nor above the
    // running one, and expects the message about the offer: that comparison is reported first. The
    // fourth matches its offer and so reaches the comparison with the running version.
    Case const cases[] = {
        {"the offered build", "0.4.0", "0.4.0", "0.3.0", {}},
        {"the running build offered as newer", "0.3.0", "0.4.0", "0.3.0",
         std::unexpected(std::string{"The update package is version 0.3.0 but 0.4.0 was offered."})},
        {"an older build offered as newer", "0.2.0", "0.4.0", "0.3.0",
         std::unexpected(std::string{"The update package is version 0.2.0 but 0.4.0 was offered."})},
        {"the offered build is not newer", "0.3.0", "0.3.0", "0.3.0",
         std::unexpected(std::string{"The update package is version 0.3.0 and cannot replace version 0.3.0."})},
        {"not a program", "", "0.4.0", "0.3.0", std::unexpected(std::string{InvalidPackageFormat})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty package name stands for a shell script, so that case needs no file in the
        // package directory.
        std::string const bytes = c.package.empty() ? std::string{"#!/bin/sh\n"} : package(c.package);
        EXPECT_EQ(check_update_package(bytes, c.offered, c.running), c.outcome);
    }
}

}  // namespace
}  // namespace zvn
