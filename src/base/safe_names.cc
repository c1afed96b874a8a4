#include "base/safe_names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zvn {
namespace {

// Windows cuts a name at 120 characters; counted in Unicode scalar values.
constexpr std::size_t MaxNameChars = 120;
// The longest UTF-8 sequence: a cut never leaves less than one whole character before an extension.
constexpr std::size_t MaxCharBytes = 4;

bool is_replaced(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    constexpr std::u32string_view forbidden = U"\"*/:<>?\\|";
    return forbidden.find(c) != std::u32string_view::npos;
}

// The name as characters, with every forbidden one (and every malformed byte sequence) as "_".
std::vector<char32_t> replaced_characters(std::string_view name) {
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(name.data());
    auto const length = static_cast<std::int32_t>(name.size());
    std::vector<char32_t> out;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 || is_replaced(static_cast<char32_t>(c)) ? U'_' : static_cast<char32_t>(c));
    }
    return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string to_utf8(std::vector<char32_t> const& chars) {
    std::string out;
    for (char32_t c : chars) {
        std::array<std::uint8_t, MaxCharBytes> buffer{};
        std::int32_t used = 0;
        // Every character here came out of U8_NEXT or is "_", so it is a valid scalar value.
        U8_APPEND_UNSAFE(buffer.data(), used, static_cast<UChar32>(c));
        out.append(reinterpret_cast<char const*>(buffer.data()), static_cast<std::size_t>(used));
    }
    return out;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9, in any case: Windows opens the device
// instead of a file of that name, whatever extension follows.
bool is_device_name(std::string_view stem) {
    std::string upper;
    for (char c : stem) upper.push_back(ascii_upper(c));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
           upper[3] <= '9';
}

}  // namespace

std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string fit_name_bytes(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string{name};
    auto const dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot + MaxCharBytes <= limit) {
        auto const extension = name.substr(dot);
        return std::string{cut_utf8(name.substr(0, dot), limit - extension.size())} + std::string{extension};
    }
    return std::string{cut_utf8(name, limit)};
}

std::string sanitize_path_segment(std::string_view name, std::string_view fallback) {
    auto chars = replaced_characters(name);
    auto begin = chars.begin();
    auto end = chars.end();
    while (begin != end && is_white_space(*begin)) ++begin;
    while (end != begin && is_white_space(*(end - 1))) --end;
    while (end != begin && (*(end - 1) == U'.' || *(end - 1) == U' ')) --end;

    std::string out;
    if (begin == end) {
        out = std::string{fallback};
    } else {
        if (static_cast<std::size_t>(end - begin) > MaxNameChars) end = begin + MaxNameChars;
        out = to_utf8(std::vector<char32_t>(begin, end));
    }
    if (out.starts_with('.')) out[0] = '_';
    if (is_device_name(std::string_view{out}.substr(0, out.find('.')))) out.insert(0, 1, '_');

    if (out.size() <= MostNameBytes) return out;
    out = fit_name_bytes(out);
    // A cut without an extension may end the name in what Windows drops from a name's end.
    while (out.ends_with('.') || out.ends_with(' ')) out.pop_back();
    return out;
}

}  // namespace zvn
