#include "QuillmereKit/Platform/TextEncoding.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace qm {

std::size_t utf8SequenceLength(std::string_view text, std::size_t at)
{
    // ICU's reader of one code point; it takes at most four bytes, so the
    // window keeps its int32_t indices in range for any length of text.
    const std::size_t window = std::min<std::size_t>(4, text.size() - at);
    std::int32_t end = 0;
    UChar32 code = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data() + at), end, static_cast<std::int32_t>(window), code);
    return code < 0 ? 0 : static_cast<std::size_t>(end);
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0) return false;
        at += length;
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
