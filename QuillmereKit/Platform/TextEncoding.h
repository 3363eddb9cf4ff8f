#pragma once
// Text of metadata fields as UTF-8. Older files often carry Latin-1 text in
// fields that newer ones fill with UTF-8; text that is not valid UTF-8 is
// taken as Latin-1.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates, no
// code point beyond U+10FFFF).
bool isValidUtf8(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `at` (before
// the end of the text), or 0 when the bytes there are not one (stray or
// missing continuation bytes, overlong forms, surrogate code points, code
// points beyond U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The bytes read as Latin-1, in UTF-8.
std::string latin1ToUtf8(std::string_view text);

// The text itself when it is valid UTF-8, otherwise its bytes read as Latin-1.
std::string utf8OrLatin1(std::string text);

} // namespace qm
