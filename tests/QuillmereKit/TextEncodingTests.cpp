/*
 * Holds the UTF-8 check, the length of a single sequence and the Latin-1 fallback to fixed byte
 * strings, including the edges of what UTF-8 allows.
 */
#include "QuillmereKit/Platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// The one UTF-8 check of the library: field text, undo-log names and the
// single-instance requests all rely on it.
TEST(TextEncoding, ValidUtf8AndSequenceLengths) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        // 0 means that no valid sequence starts there. It judges the start alone, so "caf\xE9"
        // gives 1 for its 'c' although the text as a whole is invalid.
        std::size_t firstLength; // of the sequence at 0
    };
    const std::vector<Case> cases = {
        {"ASCII", "IMG_0001.JPG", true, 1},
        {"two bytes", "\xC3\xA9t\xC3\xA9", true, 2},
        {"three bytes", "\xE2\x80\x99s", true, 3},
        {"four bytes", "\xF0\x9F\x93\xB7", true, 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, 4},
        {"NUL inside", std::string("a\0b", 3), true, 1},
        {"stray continuation", "\x80", false, 0},
        {"cut-off sequence", "\xE2\x80", false, 0},
        {"overlong slash", "\xC0\xAF", false, 0},
        {"overlong three bytes", "\xE0\x80\xAF", false, 0},
        {"surrogate", "\xED\xA0\x80", false, 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, 0},
        {"Latin-1", "caf\xE9", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qm::isValidUtf8(c.text), c.valid);
        EXPECT_EQ(qm::utf8SequenceLength(c.text, 0), c.firstLength);
    }
    EXPECT_TRUE(qm::isValidUtf8(""));
}

// 0xE9 becomes the pair 0xC3 0xA9, while text that already holds this pair stays as it is instead
// of being encoded twice.
TEST(TextEncoding, InvalidTextIsReadAsLatin1) {
    EXPECT_EQ(qm::utf8OrLatin1("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(qm::utf8OrLatin1("caf\xC3\xA9"), "caf\xC3\xA9");
}
