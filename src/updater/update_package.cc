/*
 * Decides from a package's bytes alone whether it may replace the running program.
 * check_update_package asks read_package_version for the version inside the file; that first
 * filters for this program's kind of ELF executable, then walks the section table to the version
 * note. Offsets and sizes found in the file are tested against its length before they are used, so
 * a truncated file gives an empty result instead of a read past the end. Those empty results all
 * end as the one InvalidPackageFormat text, while version conflicts have texts of their own.
 */
#include "updater/update_package.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "base/build_info.h"
#include "updater/semver.h"

namespace zvn {
namespace {

// This program's own kind of executable, as the compiler built it.
using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Phdr = ElfW(Phdr);
// Taken from the build and not from the running system, so a 32-bit program accepts only 32-bit
// packages even on a 64-bit kernel.
constexpr unsigned char OwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char OwnByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr std::uint16_t OwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t OwnMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t OwnMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t OwnMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t OwnMachine = EM_RISCV;
#else
#error "Name this processor's ELF machine for the update package check"
#endif

// A record of type T at `offset`, when all of it lies inside the bytes. Copied out, as the bytes
// need not be aligned for T.
template <class T>
std::optional<T> record_at(std::string_view bytes, std::uint64_t offset) {
    // The first test keeps the subtraction from wrapping below zero, and subtracting avoids adding
    // to an offset that may be near the top of its range. With 100 bytes, offset 60 and a 64-byte
    // record, 40 bytes remain and the record is refused.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T record;
    std::memcpy(&record, bytes.data() + offset, sizeof(T));
    return record;
}

std::optional<std::string_view> section_bytes(std::string_view bytes, Shdr const& section) {
    // Such a section takes no room in the file, so its offset and size describe no bytes that
    // could be read.
    if (section.sh_type == SHT_NOBITS) return std::nullopt;
    if (section.sh_offset > bytes.size() || bytes.size() - section.sh_offset < section.sh_size) return std::nullopt;
    return bytes.substr(section.sh_offset, section.sh_size);
}

// What the kernel needs to map the program: a program-header table of this class's entries,
// inside the file, with a segment to load. A signed file without one would pass every other
// check, take the program's place and then fail to start with "Exec format error".
bool has_loadable_segments(std::string_view bytes, Ehdr const& header) {
    // The entry size must match exactly because the loop steps by sizeof(Phdr).
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0) return false;
    // Dividing the room left avoids a product that could overflow. A 64-bit entry has 56 bytes:
    // with 167 bytes left, 167 / 56 is 2, too few for a table of 3.
    if (header.e_phoff > bytes.size() || (bytes.size() - header.e_phoff) / sizeof(Phdr) < header.e_phnum) return false;
    for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
        auto const segment = record_at<Phdr>(bytes, header.e_phoff + i * sizeof(Phdr));
        if (segment && segment->p_type == PT_LOAD) return true;
    }
    return false;
}

// The order matters: the magic, class and byte order are single bytes and are tested first, as the
// wider fields after them can be read correctly only in this program's own layout.
std::optional<Ehdr> own_kind_of_executable(std::string_view bytes) {
    auto header = record_at<Ehdr>(bytes, 0);
    if (!header) return std::nullopt;
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    if (header->e_ident[EI_CLASS] != OwnClass || header->e_ident[EI_DATA] != OwnByteOrder) return std::nullopt;
    if (header->e_machine != OwnMachine) return std::nullopt;
    // Position-independent executables have type DYN, but so do shared libraries; the type alone
    // does not show that this is the program, which is why the version note is needed too.
    if (header->e_type != ET_EXEC && header->e_type != ET_DYN) return std::nullopt;
    if (!has_loadable_segments(bytes, *header)) return std::nullopt;
    return header;
}

// The description of the version note: the version text and its NUL, padded with NULs.
std::optional<std::string> note_version(std::string_view note) {
    auto const sizes = record_at<ElfW(Nhdr)>(note, 0);
    if (!sizes || sizes->n_type != VersionNoteType || sizes->n_namesz != sizeof(VersionNoteName)) return std::nullopt;
    std::uint64_t const name_at = sizeof(ElfW(Nhdr));
    // The name is padded to a multiple of four before the description starts: a 7-byte name takes
    // 8, so after the 12-byte header the description is at 20.
    std::uint64_t const desc_at = name_at + (std::uint64_t{sizes->n_namesz} + 3) / 4 * 4;
    if (note.size() < desc_at || note.size() - desc_at < sizes->n_descsz) return std::nullopt;
    if (note.substr(name_at, sizes->n_namesz) != std::string_view{VersionNoteName, sizeof(VersionNoteName)}) {
        return std::nullopt;
    }
    std::string_view desc = note.substr(desc_at, sizes->n_descsz);
    // The description's size must count the text and exactly one NUL, 6 for "1.2.0"; alignment
    // padding belongs after it. Any further NUL inside the counted size makes the note invalid, as
    // does an empty text.
    if (!desc.ends_with('\0')) return std::nullopt;
    desc.remove_suffix(1);
    if (desc.empty() || desc.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string{desc};
}

std::optional<std::string> version_from_sections(std::string_view bytes, Ehdr const& header) {
    // The second test also refuses a file without sections, since no index is below a count of
    // zero. As above, the entry size must match the step that table_at takes.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shstrndx >= header.e_shnum) return std::nullopt;
    auto const table_at = [&](std::uint64_t index) {
        return record_at<Shdr>(bytes, header.e_shoff + index * sizeof(Shdr));
    };
    // Section headers hold only offsets into this table of names, so it must be found before any
    // section can be recognized.
    auto const names_section = table_at(header.e_shstrndx);
    if (!names_section) return std::nullopt;
    auto const names = section_bytes(bytes, *names_section);
    if (!names) return std::nullopt;
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        auto const section = table_at(i);
        if (!section) return std::nullopt;
        // A name offset outside the table only skips that section, whereas a header that cannot be
        // read ends the search.
        if (section->sh_name >= names->size()) continue;
        std::string_view const name = names->substr(section->sh_name);
        // The name is compared up to its NUL, so a longer name with the same beginning does not
        // match.
        if (name.substr(0, name.find('\0')) != VersionNoteSection) continue;
        auto const note = section_bytes(bytes, *section);
        // The first section of this name decides: if its note is malformed, no later one is tried.
        return note ? note_version(*note) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> read_package_version(std::string_view bytes) {
    auto const header = own_kind_of_executable(bytes);
    auto version = header ? version_from_sections(bytes, *header) : std::nullopt;
    if (!version) return std::unexpected(std::string{InvalidPackageFormat});
    return std::move(*version);
}

std::expected<void, std::string> check_update_package(std::string_view bytes, std::string_view offered,
                                                      std::string_view running) {
    auto const own = read_package_version(bytes);
    if (!own) return std::unexpected(own.error());
    auto const parsed = parse_semver(*own);
    auto const wanted = parse_semver(offered);
    // Both sides are parsed and written out again, so they are compared in one form; a version
    // that does not parse on either side is refused as a mismatch.
    if (!parsed || !wanted || to_string(*parsed) != to_string(*wanted)) {
        return std::unexpected(fmt::format("The update package is version {} but {} was offered.", *own, offered));
    }
    auto const current = parse_semver(running);
    // Equal versions are refused too, so reinstalling the running one is not possible this way. A
    // running version that does not parse also refuses the package, as nothing could then show
    // that it is newer.
    if (!current || compare_precedence(*parsed, *current) <= 0) {
        return std::unexpected(
            fmt::format("The update package is version {} and cannot replace version {}.", *own, running));
    }
    return {};
}

}  // namespace zvn
