/*
 * Reads the names in a font's bytes with FreeType, and asks fontconfig about a file by its path
 * when the caller needs a fallback. The caller first gets the number of face indices to try from
 * the header, then a reader opens each index in turn and picks its name records. Records are
 * decoded from UTF-16, trimmed and written as UTF-8; an unusable one is passed over rather than
 * failing the face. A reader holds one library across calls, while each face is opened and closed
 * within a single step.
 */
#include "fonts/font_faces.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

namespace zvn {
namespace {

// No font file holds more faces than this in practice; the cap bounds the work a hostile
// collection header can ask for.
constexpr std::size_t MaxFaces = 256;
constexpr std::uint16_t UsEnglish = 1033;

// unique_ptr does not call its deleter on null, so a library that failed to open needs no special
// case.
struct LibraryDone {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDone>;

// A face has to be closed before its library, which frees the faces it still owns. Here a face
// lives only inside face_names, while the reader keeps the library.
struct FaceDone {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDone>;

Library open_library() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    return Library(library);
}

// The caller makes sure that four bytes exist at `at`. The cast through unsigned char matters: a
// plain signed char of 0xff would widen to 0xffffffff and spoil the other bytes.
std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// The Unicode white space characters, including the no-break and ideographic spaces. Zero-width
// space (U+200B) is not one of them and stays in a name.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Expects a code point that is no surrogate, which decode_utf16be ensures. U+20AC takes the
// three-byte branch and becomes e2 82 ac.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// UTF-16 big-endian as stored in the name table; nothing for an odd length or a lone surrogate.
std::optional<std::u32string> decode_utf16be(unsigned char const* data, std::size_t size) {
    if (size % 2 != 0) return std::nullopt;
    std::u32string out;
    for (std::size_t i = 0; i < size; i += 2) {
        char32_t unit = static_cast<char32_t>(data[i] << 8 | data[i + 1]);
        // A valid pair is consumed whole below, so a low surrogate met here has no partner.
        if (unit >= 0xdc00 && unit <= 0xdfff) return std::nullopt;
        if (unit >= 0xd800 && unit <= 0xdbff) {
            // The low half takes bytes i + 2 and i + 3; a high surrogate at the end of the text
            // would read past it.
            if (i + 3 >= size) return std::nullopt;
            char32_t low = static_cast<char32_t>(data[i + 2] << 8 | data[i + 3]);
            if (low < 0xdc00 || low > 0xdfff) return std::nullopt;
            // For d83d de00 this is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The extra step of
            // `i` then skips the low half.
            unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            i += 2;
        }
        out += unit;
    }
    return out;
}

// The record's text with surrounding white space removed, or nothing when it is not usable.
std::optional<std::string> usable_text(FT_SfntName const& record) {
    // Only these records are read as UTF-16; Macintosh records and other Microsoft encodings are
    // passed over.
    bool const unicode = record.platform_id == TT_PLATFORM_APPLE_UNICODE;
    bool const windows = record.platform_id == TT_PLATFORM_MICROSOFT && (record.encoding_id == 0 || record.encoding_id == 1);
    if (!unicode && !windows) return std::nullopt;
    auto decoded = decode_utf16be(record.string, record.string_len);
    if (!decoded) return std::nullopt;
    auto first = std::ranges::find_if_not(*decoded, is_white_space);
    // base() points one past the last character that is not white space. For a text that is empty
    // or all white space, `first` is the end and `last` the beginning, so the test below refuses
    // it.
    auto last = std::find_if_not(decoded->rbegin(), decoded->rend(), is_white_space).base();
    if (first >= last) return std::nullopt;
    std::string text;
    for (auto it = first; it != last; ++it) append_utf8(text, *it);
    return text;
}

// The first name ID of `ids` that yields a usable text: its US English record when there is one,
// else its first usable record in any language.
std::optional<std::string> font_name_records(FT_Face face, std::initializer_list<FT_UShort> ids) {
    FT_UInt const count = FT_Get_Sfnt_Name_Count(face);
    // The order of `ids` outranks language: a usable record of the first ID in another language
    // wins over a US English record of the second.
    for (FT_UShort id : ids) {
        std::optional<std::string> remembered;
        for (FT_UInt i = 0; i < count; ++i) {
            FT_SfntName record{};
            // A record that cannot be read is skipped like one with another ID, so one bad entry
            // does not hide the rest.
            if (FT_Get_Sfnt_Name(face, i, &record) != 0 || record.name_id != id) continue;
            auto text = usable_text(record);
            if (!text) continue;
            if (record.language_id == UsEnglish) return text;
            if (!remembered) remembered = std::move(text);
        }
        if (remembered) return remembered;
    }
    return std::nullopt;
}

std::optional<FaceNames> face_names(FT_Library library, std::string_view bytes, std::size_t index) {
    FT_Face raw = nullptr;
    // FreeType does not copy the buffer, so `bytes` must outlive the face. It does: the face is
    // closed on return, and the names are copies.
    if (FT_New_Memory_Face(library, reinterpret_cast<FT_Byte const*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                           static_cast<FT_Long>(index), &raw) != 0) {
        return std::nullopt;
    }
    // Owned at once, so that the early return below closes the face too.
    Face face(raw);
    // FreeType also opens bitmap and Type 1 formats; only TrueType and OpenType faces count.
    if (!FT_IS_SFNT(face.get())) return std::nullopt;
    // The typographic names come first because the older family and subfamily names may split one
    // family into several.
    return FaceNames{
        .family = font_name_records(face.get(), {TT_NAME_ID_TYPOGRAPHIC_FAMILY, TT_NAME_ID_FONT_FAMILY}),
        .style = font_name_records(face.get(), {TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY, TT_NAME_ID_FONT_SUBFAMILY}),
        .full = font_name_records(face.get(), {TT_NAME_ID_FULL_NAME}),
        .postscript = font_name_records(face.get(), {TT_NAME_ID_PS_NAME}),
    };
}

// The value belongs to the pattern, so it is copied and stays usable after the pattern is
// destroyed.
std::optional<std::string> pattern_string(FcPattern* pattern, char const* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<char const*>(value));
}

// True for an empty text as well. Only ASCII white space counts here.
bool is_blank(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

std::size_t font_faces_to_try(std::string_view bytes) {
    // The count sits in bytes 8 to 11, hence the minimum of 12. A header count of 300 is cut to
    // 256 below.
    if (bytes.size() < 12 || bytes.substr(0, 4) != "ttcf") return 1;
    std::uint32_t const count = read_be32(bytes, 8);
    if (count == 0) return 1;
    return std::min<std::size_t>(count, MaxFaces);
}

struct FontFaceReader::Impl {
    Library library = open_library();
};

FontFaceReader::FontFaceReader() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr cannot delete an incomplete type.
FontFaceReader::~FontFaceReader() = default;

std::vector<FaceNames> FontFaceReader::collect_faces(std::string_view bytes, std::size_t count) {
    std::vector<FaceNames> faces;
    // Without a library the result is empty, just as when no face parses, so callers go on to
    // their fallback.
    if (!impl_->library) return faces;
    // Skipped faces leave no gap, so a position in the result is not a face index: if face 0 is
    // broken, face 1 comes first.
    for (std::size_t index = 0; index < count; ++index)
        if (auto names = face_names(impl_->library.get(), bytes, index)) faces.push_back(std::move(*names));
    return faces;
}

std::vector<FaceNames> collect_font_faces(std::string_view bytes, std::size_t count) {
    return FontFaceReader{}.collect_faces(bytes, count);
}

std::optional<FaceNames> fallback_font_names(std::filesystem::path const& path) {
    int count = 0;
    // Asks for face 0 only; `count` receives the number of faces in the file.
    FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<FcChar8 const*>(path.c_str()), 0, nullptr, &count);
    if (pattern == nullptr) return std::nullopt;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> owned(pattern, FcPatternDestroy);
    auto const format = pattern_string(pattern, FC_FONTFORMAT);
    // An absent format compares unequal to both texts, so it is refused too.
    if (count < 1 || (format != "TrueType" && format != "CFF")) return std::nullopt;

    FaceNames names;
    if (auto family = pattern_string(pattern, FC_FAMILY); family && !is_blank(*family)) names.family = family;
    auto full = pattern_string(pattern, FC_FULLNAME);
    // The family stands in only when the full name is missing. A full name that is present but
    // blank leaves names.full absent.
    if (!full) full = names.family;
    if (full && !is_blank(*full)) names.full = full;
    names.postscript = pattern_string(pattern, FC_POSTSCRIPT_NAME);
    return names;
}

}  // namespace zvn
