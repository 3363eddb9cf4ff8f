/*
 * Pins down the text forms that JsonCoding gives to dates and bytes, and the errors it raises for
 * JSON members that do not fit. The date and Base64 tests write a value, compare the text and read
 * it back, then feed in near misses and expect no value. The last test works one level up: it
 * takes members out of a parsed object by key and path and compares whole error messages, so a
 * change of their wording fails here.
 */
#include "QuillmereKit/JsonCoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace qm {
namespace {

using namespace JsonCoding;

TEST(JsonCodingDates, WritesUtcWholeSeconds)
{
    struct Case {
        Instant instant;
        std::string text;
    };
    const std::vector<Case> cases{
        {0, "2001-01-01T00:00:00Z"},
        {0.999, "2001-01-01T00:00:00Z"},  // cut, not rounded
        {-0.25, "2000-12-31T23:59:59Z"},  // cut towards the earlier second
        {instantFromUnix(0), "1970-01-01T00:00:00Z"},
        {instantFromUnix(1058199725), "2003-07-14T16:22:05Z"},
        {instantFromUnix(1078012800), "2004-02-29T00:00:00Z"},
        {instantFromUnix(253402300799), "9999-12-31T23:59:59Z"},
        {instantFromUnix(-62167219200), "0000-01-01T00:00:00Z"},
    };
    // Instants count seconds from the start of 2001. Reading gives whole seconds: -0.25 is written
    // as 23:59:59 and read back as -1, so the expected value goes through floor; a cast would give
    // 0.
    for (const Case& c : cases) {
        EXPECT_EQ(dateText(c.instant), c.text) << c.instant;
        EXPECT_EQ(parseDateText(c.text), std::floor(c.instant)) << c.text;
    }
}

TEST(JsonCodingDates, RefusesDatesThatHaveNoText)
{
    EXPECT_THROW(dateText(std::nan("")), std::domain_error);
    EXPECT_THROW(dateText(INFINITY), std::domain_error);
    // One second past the last instant in the test above that has a text, so the upper edge is
    // exact. The 1e300 below is finite but fits no 64-bit count of seconds.
    EXPECT_THROW(dateText(instantFromUnix(253402300800)), std::domain_error); // year 10000
    EXPECT_THROW(dateText(1e300), std::domain_error);
}

TEST(JsonCodingDates, ReadsOnlyTheWrittenForm)
{
    // A length check alone is not enough: the texts with +003 as year or 1a as hour have the right
    // 20 characters. 2003-02-29 fails because 2003 is no leap year, while 2000, divisible by 400,
    // is one.
    for (std::string_view text : {"", "2003-07-14", "2003-07-14T16:22:05", "2003-07-14 16:22:05Z",
                                  "2003-07-14t16:22:05z", "2003-07-14T16:22:05.5Z", "2003-07-14T16:22:05+02:00",
                                  " 2003-07-14T16:22:05Z", "2003-07-14T16:22:05Z\n", "12003-07-14T16:22:05Z",
                                  "2003-13-14T16:22:05Z", "2003-00-14T16:22:05Z", "2003-02-29T16:22:05Z",
                                  "2003-04-31T16:22:05Z", "2003-07-00T16:22:05Z", "2003-07-14T24:00:00Z",
                                  "2003-07-14T16:60:05Z", "2003-07-14T16:22:60Z", "2003-07-14T1a:22:05Z",
                                  "+003-07-14T16:22:05Z"})
        EXPECT_FALSE(parseDateText(text)) << text;
    EXPECT_EQ(parseDateText("2000-02-29T12:00:00Z"), instantFromUnix(951825600));
}

TEST(JsonCodingBase64, StandardVectorsBothWays)
{
    const std::vector<std::pair<std::string, std::string>> vectors{
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64(bytes), text);
        EXPECT_EQ(parseBase64(text), bytes) << text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // 256, 255 and 254 bytes leave 1, 0 and 2 over in groups of three, so the texts end in two, no
    // and one padding signs.
    for (std::size_t cut = 0; cut < 3; ++cut) {
        std::string bytes = all.substr(cut);
        EXPECT_EQ(parseBase64(base64(bytes)), bytes);
    }
}

TEST(JsonCodingBase64, RefusesOtherTexts)
{
    for (std::string_view text : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zm9v\n", "Zm9v Zm9v", "Zm=v", "Zg==Zg==",
                                  "Zm9v====", "*m9v", "Zm9v-_8=", "=Zm9"})
        EXPECT_FALSE(parseBase64(text)) << text;
}

TEST(JsonCodingReaders, RequiredOptionalAndTyped)
{
    auto json = nlohmann::json::parse(R"({"a":"x","n":null,"d":"2003-07-14T16:22:05Z","b":"Zm9v","i":3})");
    EXPECT_EQ(text(required(json, "a", "log"), "log.a"), "x");
    EXPECT_EQ(optionalMember(json, "n", "log"), nullptr);
    EXPECT_EQ(optionalMember(json, "missing", "log"), nullptr);
    EXPECT_EQ(date(required(json, "d", "log"), "log.d"), instantFromUnix(1058199725));
    EXPECT_EQ(bytes(required(json, "b", "log"), "log.b"), "foo");

    // Another exception type passes through and fails the test; a reader that does not throw shows
    // up as a text mismatch.
    auto message = [&](auto&& read) -> std::string {
        try {
            read();
        } catch (const JsonDecodeError& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { required(json, "n", "log"); }), "log.n: required member missing or null");
    EXPECT_EQ(message([&] { required(json, "z", ""); }), "z: required member missing or null");
    EXPECT_EQ(message([&] { text(json["i"], "log.i"); }), "log.i: expected a text");
    EXPECT_EQ(message([&] { date(json["a"], "log.a"); }), "log.a: expected a date of the form 2003-07-14T16:22:05Z");
    EXPECT_EQ(message([&] { bytes(json["d"], "log.d"); }), "log.d: expected Base64 text");
    EXPECT_EQ(message([&] { optionalMember(json["a"], "x", "log.a"); }), "log.a: expected an object");
}

} // namespace
} // namespace qm
