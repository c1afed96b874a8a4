/*
 * Checks, repairs, trims and lower-cases UTF-8 text. The check is a byte-by-byte walk written out
 * here, and the repair is built on it, calling it on short prefixes. Trimming, and lower-casing
 * beyond ASCII, go through ICU, which takes 32-bit lengths.
 */
#include "base/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace zvn {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto const lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;  // bounds of the second byte: they exclude overlong forms,
        unsigned char high = 0xBF;  // surrogates and code points past U+10FFFF
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // C0 and C1 are left out: they could start only overlong forms of ASCII, such as C1 81
            // for "A" (0x41).
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 80 80 would spell U+0000 in three bytes; requiring A0 or more makes this lead
            // start at U+0800.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Here i is below the size, so the subtraction cannot wrap; a sequence cut off by the end
        // of the text fails.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto const byte = static_cast<unsigned char>(text[i + k]);
            unsigned char const min = k == 1 ? low : 0x80;
            unsigned char const max = k == 1 ? high : 0xBF;
            if (byte < min || byte > max) return false;
        }
        i += length;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(text.data());
    auto const length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // Stepping back stops at begin, so the front already trimmed is not scanned again.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    while (!text.empty()) {
        // The longest valid prefix goes through; the first byte that breaks it becomes U+FFFD.
        std::size_t valid = 0;
        // Longer prefixes are tried even after a failure, because one that ends inside a character
        // fails while a longer one passes: for C3 A9, length 1 fails and length 2 passes. Four
        // bytes are enough to hold the longest character.
        for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
            if (is_valid_utf8(text.substr(0, length))) valid = length;
        }
        if (valid == 0) {
            out.append("\xEF\xBF\xBD");
            // One byte goes at a time, so a cut-off E2 82 turns into two U+FFFD.
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, valid));
            text.remove_prefix(valid);
        }
    }
    return out;
}

std::string lower_case(std::string_view text) {
    // Plain ASCII, as most names are, lowers the same way without the trip through UTF-16.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace zvn
