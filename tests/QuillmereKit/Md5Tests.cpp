/*
 * Checks md5 against known digests: each text is viewed as raw bytes, hashed, turned into
 * lower-case hex and compared. The 62-byte and the 80-byte inputs both need a second 64-byte
 * block, the shorter one because the padding and the 8-byte length no longer fit behind its data.
 */
#include "QuillmereKit/Platform/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace qm {
namespace {

std::string hex(const std::array<std::uint8_t, 16>& digest)
{
    std::string text;
    for (std::uint8_t byte : digest) {
        // Room for two digits and the terminating zero. The 02 in the format keeps a leading zero,
        // so 0x0c gives "0c".
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The test suite of RFC 1321: inputs from empty to longer than one block.
TEST(Md5, MatchesTheReferenceSuite)
{
    const struct {
        std::string_view input;
        std::string_view digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
        EXPECT_EQ(hex(md5(bytes)), c.digest) << '"' << c.input << '"';
    }
}

} // namespace
} // namespace qm
