/*
 * Turns arbitrary text into one file or folder name by a chain of steps whose order matters.
 * Forbidden characters are replaced first, then the ends are trimmed, the fallback is chosen, the
 * characters are limited, and hidden and device names are prefixed or altered. The byte limit
 * comes last, because the earlier steps can add a byte and count characters, not bytes.
 */
#include "base/safe_names.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "base/utf8.h"

namespace zvn {
namespace {

// Windows counts characters, not bytes, in its limit; 120 leaves room for a folder path.
constexpr std::size_t MostNameCharacters = 120;
// An extension longer than this is part of the name, not something to keep whole.
constexpr std::size_t MostKeptExtensionBytes = 32;

bool is_replaced(UChar32 c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    constexpr std::string_view forbidden = "\"*/:<>?\\|";
    // The ASCII test comes first, as narrowing a larger code point to char could make it match a
    // forbidden one.
    return c < 0x80 && forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string replace_forbidden(std::string_view name) {
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(name.data());
    auto const length = static_cast<std::int32_t>(name.size());
    std::string out;
    out.reserve(name.size());
    for (std::int32_t i = 0; i < length;) {
        auto const start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for malformed bytes and still advances, so the loop ends
        // and each malformed sequence becomes one underscore.
        if (c < 0 || is_replaced(c)) {
            out += '_';
        } else {
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

void strip_trailing_dots_and_spaces(std::string& text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
}

std::string first_characters(std::string const& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls only where a new
        // character begins.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_device_name(std::string_view text) {
    // Only the text before the first dot counts: "nul.tar.gz" is a device name, "COM10" is not.
    auto const stem = text.substr(0, text.find('.'));
    std::string upper(stem);
    for (auto& c : upper) c = ascii_upper(c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
           upper[3] <= '9';
}

}  // namespace

std::string_view cut_utf8(std::string_view text, std::size_t most_bytes) {
    if (text.size() <= most_bytes) return text;
    // text[end] is the first byte dropped; while it continues a character, the cut moves back. A
    // two-byte character with a limit of 1 leaves nothing.
    auto end = most_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string fit_name_bytes(std::string_view name, std::size_t most_bytes) {
    if (name.size() <= most_bytes) return std::string(name);
    auto const dot = name.rfind('.');
    // A leading dot or a final one does not start an extension.
    bool const keeps_extension =
        dot != std::string_view::npos && dot > 0 && dot + 1 < name.size() && name.size() - dot <= MostKeptExtensionBytes;
    if (!keeps_extension) {
        std::string cut(cut_utf8(name, most_bytes));
        strip_trailing_dots_and_spaces(cut);
        return cut;
    }
    auto const extension = name.substr(dot);
    // With the default limit, a 300-byte name ending in ".svg" keeps up to 251 bytes before its
    // four-byte extension.
    std::string cut(cut_utf8(name.substr(0, dot), most_bytes - extension.size()));
    cut += extension;
    return cut;
}

std::string sanitize_path_segment(std::string_view name, std::string_view fallback) {
    auto text = std::string(trim_unicode_whitespace(replace_forbidden(name)));
    strip_trailing_dots_and_spaces(text);
    if (text.empty()) {
        text = std::string(fallback);
    } else {
        text = first_characters(text, MostNameCharacters);
    }
    // Overwrites the dot, so ".git" becomes "_git" at the same length.
    if (text.starts_with('.')) text[0] = '_';
    if (is_device_name(text)) text.insert(text.begin(), '_');
    // Still needed after the character limit: 120 characters of three bytes take 360 bytes.
    return fit_name_bytes(text);
}

}  // namespace zvn
