/*
 * Checks text for well-formed UTF-8 and converts Latin-1 to it. `utf8OrLatin1` joins the two: text
 * that passes the check stays as it is, anything else is taken as Latin-1.
 */
#include "QuillmereKit/TextEncoding.h"

#include <cstdint>

namespace qm {

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            code = (code << 6) | (d & 0x3f);
        }
        // Refuses overlong forms, surrogates and codes past the Unicode range: C0 80 decodes to 0,
        // which needs one byte, and ED A0 80 decodes to the surrogate D800.
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000)
            || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string latin1ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            // The top two bits go into the lead byte, the low six into the second: E9 becomes C3
            // A9.
            out.push_back(char(0xc0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

std::string utf8OrLatin1(std::string text)
{
    if (isValidUtf8(text)) return text;
    return latin1ToUtf8(text);
}

} // namespace qm
