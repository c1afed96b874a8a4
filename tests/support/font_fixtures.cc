/*
 * Takes single-face sfnt fonts apart into tagged tables and puts them together again with one
 * table replaced or added, or wraps whole faces in a collection. A font goes through parse_tables,
 * the table list is edited, and build_sfnt lays out a new directory with fresh offsets and
 * checksums. Collections skip that path: they copy each face as it is and only move its table
 * offsets. Everything works on byte strings in memory, with numbers written big-endian; read_bytes
 * and write_bytes alone read and write files.
 */
#include "support/font_fixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zvn::test {
namespace {

struct Table {
    std::string tag;
    std::string data;
};

// The cast through unsigned char keeps bytes of 0x80 and above from sign-extending into the higher
// bits. at() throws std::out_of_range when a font ends too early.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i))); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
std::uint16_t be16(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at + i))); };
    return static_cast<std::uint16_t>(b(0) << 8 | b(1));
}
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xffff);
}
// Overwrites four bytes in place, so they must already exist; put32 is the one that appends.
void set32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

// The count is at byte 4 and the 16-byte records start at byte 12, so record 2 is at byte 44.
// Within a record the offset is at +8 and the length at +12. Stored checksums are dropped because
// build_sfnt computes them anew.
std::vector<Table> parse_tables(std::string_view font) {
    std::vector<Table> tables;
    std::uint16_t const count = be16(font, 4);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::size_t const record = 12 + 16u * i;
        tables.push_back({std::string(font.substr(record, 4)),
                          std::string(font.substr(be32(font, record + 8), be32(font, record + 12)))});
    }
    return tables;
}

// Takes a copy because it pads the data with zeros to whole 32-bit words: 5 bytes become 8. The
// sum wraps modulo 2^32, as the format wants.
std::uint32_t checksum(std::string data) {
    data.resize((data.size() + 3) & ~std::size_t{3}, '\0');
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) sum += be32(data, i);
    return sum;
}

std::string build_sfnt(std::uint32_t version, std::vector<Table> tables) {
    // The directory must be in tag order for binary search, so callers may append a table anywhere
    // in the list.
    std::ranges::sort(tables, {}, &Table::tag);
    auto const count = static_cast<std::uint16_t>(tables.size());
    // Finds the largest power of two not above the count, for the search fields of the header.
    // With 19 tables power is 16 and log 4, which writes 256, 4 and 304 - 256 = 48.
    std::uint16_t power = 1, log = 0;
    while (power * 2 <= count) power = static_cast<std::uint16_t>(power * 2), ++log;
    std::string out;
    put32(out, version);
    put16(out, count);
    put16(out, power * 16u);
    put16(out, log);
    put16(out, count * 16u - power * 16u);
    std::size_t offset = 12 + 16u * count;
    std::string body;
    for (auto const& table : tables) {
        out += table.tag;
        put32(out, checksum(table.data));
        put32(out, static_cast<std::uint32_t>(offset + body.size()));
        put32(out, static_cast<std::uint32_t>(table.data.size()));
        body += table.data;
        // Padding starts the next table on a multiple of four; the length written above stays the
        // unpadded one.
        body.resize((body.size() + 3) & ~std::size_t{3}, '\0');
    }
    return out + body;
}

// Expects complete, valid UTF-8: the lead byte alone decides how many bytes are read.
std::u16string utf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        int extra = 0;
        if (c < 0x80) cp = c;
        else if (c < 0xe0) cp = c & 0x1f, extra = 1;
        else if (c < 0xf0) cp = c & 0x0f, extra = 2;
        else cp = c & 0x07, extra = 3;
        for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3f);
        i += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            // Beyond the basic plane a code point takes two units. U+1F600 leaves 0xf600, which
            // gives 0xd83d and 0xde00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (cp >> 10));
            out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string name_table(std::vector<NameEntry> const& names) {
    std::string table;
    put16(table, 0);
    put16(table, static_cast<std::uint32_t>(names.size()));
    // Strings begin after the 6-byte header and the 12-byte records, at byte 30 for two names.
    // Each record's own offset counts from there, not from the start of the table.
    put16(table, static_cast<std::uint32_t>(6 + 12 * names.size()));
    std::string strings;
    for (auto const& name : names) {
        std::string encoded;
        for (char16_t unit : utf16(name.text)) put16(encoded, unit);
        put16(table, name.platform);
        put16(table, name.encoding);
        put16(table, name.language);
        put16(table, name.nameId);
        // The length is in bytes, not characters: "Ab" is stored as 4.
        put16(table, static_cast<std::uint32_t>(encoded.size()));
        put16(table, static_cast<std::uint32_t>(strings.size()));
        strings += encoded;
    }
    return table + strings;
}

// `face` moved to `at` within a larger file: its table offsets are from the file's start.
std::string shifted(std::string face, std::size_t at) {
    std::uint16_t const count = be16(face, 4);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::size_t const record = 12 + 16u * i;
        // Only the directory changes. Table checksums still hold because they cover the table data
        // alone.
        set32(face, record + 8, be32(face, record + 8) + static_cast<std::uint32_t>(at));
    }
    return face;
}

}  // namespace

std::filesystem::path dejavu_dir() { return "/usr/share/fonts/truetype/dejavu"; }

std::string dejavu(std::string_view file_name) { return read_bytes(dejavu_dir() / file_name); }

// An empty file gives an empty string; a file that cannot be opened throws with its path, so a
// missing font is named in the failure.
std::string read_bytes(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(std::filesystem::path const& path, std::string_view bytes) {
    // A bare file name has an empty parent, which must not reach create_directories.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string with_names(std::string_view font, std::vector<NameEntry> const& names) {
    auto tables = parse_tables(font);
    // Removing the old table first leaves the new one as the only "name" table.
    std::erase_if(tables, [](Table const& t) { return t.tag == "name"; });
    tables.push_back({"name", name_table(names)});
    return build_sfnt(be32(font, 0), std::move(tables));
}

std::string build_collection(std::vector<std::string> const& faces) {
    std::string out = "ttcf";
    put32(out, 0x00010000);
    put32(out, static_cast<std::uint32_t>(faces.size()));
    // Offsets count from the start of the file, so the header size must be known before any face
    // is placed: 12 + 4 * 2 = 20 for two faces.
    std::size_t const header = out.size() + 4 * faces.size();
    std::string body;
    std::vector<std::uint32_t> offsets;
    for (auto const& face : faces) {
        std::size_t const at = header + body.size();
        offsets.push_back(static_cast<std::uint32_t>(at));
        body += face.empty() ? std::string("this is no font at all, only text.") : shifted(face, at);
        body.resize((body.size() + 3) & ~std::size_t{3}, '\0');
    }
    for (auto offset : offsets) put32(out, offset);
    return out + body;
}

std::string collection_header(std::uint32_t count, std::string_view face) {
    std::string out = "ttcf";
    put32(out, 0x00010000);
    put32(out, count);
    // The single face comes right after the offset list, at byte 24 for a count of 3, and each
    // entry points to it.
    std::size_t const at = out.size() + 4u * count;
    for (std::uint32_t i = 0; i < count; ++i) put32(out, static_cast<std::uint32_t>(at));
    return out + shifted(std::string(face), at);
}

// The result depends on font and salt alone: equal salts give equal bytes, different salts
// different ones.
std::string variant(std::string_view font, std::uint32_t salt) {
    auto tables = parse_tables(font);
    std::string data;
    put32(data, salt);
    tables.push_back({"zvnT", data});
    return build_sfnt(be32(font, 0), std::move(tables));
}

}  // namespace zvn::test
