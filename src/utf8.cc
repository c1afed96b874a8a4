/*
 * Validates UTF-8 by stepping from one code point to the next: the lead byte sets the length and
 * the range of the second byte, and later bytes must be 0x80 to 0xBF. Empty text is valid.
 */
#include "utf8.h"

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
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Reached by stray continuation bytes, by 0xC0 and 0xC1, which could only begin
            // overlong forms, and by 0xF5 and above.
            return false;
        }
        // Keeps text[i + k] in range: "E2 82" needs three bytes and has two.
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

}  // namespace zvn
