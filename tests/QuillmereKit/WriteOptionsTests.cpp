/*
 * Checks that destinations, write options and failures behave as plain values, and that each write
 * error has its exact wording. Equality and hashing are tried together, since these types serve as
 * keys of hashed sets. Each comparison differs in one respect, so a field left out of an operator
 * shows up by itself.
 */
#include "QuillmereKit/Platform/WriteError.h"
#include "QuillmereKit/WriteOptions.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace qm {
namespace {

TEST(WriteOptionsDestination, EqualityAndHash)
{
    Destination a = Destination::copies("/Pictures/Dated");
    Destination b = Destination::copies("/Pictures/Other");
    EXPECT_EQ(a, Destination::copies("/Pictures/Dated"));
    EXPECT_NE(a, b);
    EXPECT_EQ(Destination::inPlace(), Destination::inPlace());
    // Writing in place is a state of its own and not a copies destination with an empty path.
    EXPECT_NE(Destination::inPlace(), Destination::copies(""));
    EXPECT_EQ(a.copiesFolder(), std::filesystem::path("/Pictures/Dated"));
    EXPECT_FALSE(Destination::inPlace().copiesFolder());
    std::unordered_set<Destination> set{a, Destination::inPlace()};
    // The key is built anew, so finding it depends on equal paths giving equal hashes.
    EXPECT_TRUE(set.contains(Destination::copies("/Pictures/Dated")));
    EXPECT_FALSE(set.contains(b));
}

TEST(WriteOptionsValues, CompareByEveryField)
{
    WriteOptions base{.destination = Destination::inPlace(), .setFileDates = true, .writeOffset = false,
                      .zone = "Europe/Berlin"};
    // Four copies of the base, each changed in one field below. A new field in the options needs a
    // further variant here.
    std::vector<WriteOptions> variants(4, base);
    variants[0].destination = Destination::copies("/tmp/x");
    variants[1].setFileDates = false;
    variants[2].writeOffset = true;
    variants[3].zone = "UTC";
    std::unordered_set<WriteOptions> set{base};
    for (const WriteOptions& variant : variants) {
        EXPECT_NE(variant, base);
        EXPECT_FALSE(set.contains(variant));
    }
    EXPECT_EQ((Failure{"/p/a.jpg", "a.jpg", Refusal::text("why")}), (Failure{"/p/a.jpg", "a.jpg", Refusal::text("why")}));
    EXPECT_NE((Failure{"/p/a.jpg", "a.jpg", Refusal::text("why")}),
              (Failure{"/p/a.jpg", "a.jpg", Refusal::text("why not")}));
    // Two photos of one name in different folders are different failures.
    EXPECT_NE((Failure{"/p/a.jpg", "a.jpg", WriteError::unreadable()}),
              (Failure{"/q/a.jpg", "a.jpg", WriteError::unreadable()}));
}

TEST(WriteOptionsErrors, Texts)
{
    const std::vector<std::pair<WriteError, std::string>> cases{
        {WriteError::cantWrite(), "The date couldn\u2019t be written."},
        {WriteError::cantWrite("No space left on device"),
         "The date couldn\u2019t be written (No space left on device)."},
        {WriteError::unreadable(), "The photo couldn\u2019t be read."},
        {WriteError::cantCreate(), "Quillmere can\u2019t write this kind of file."},
        {WriteError::changedPicture(), "Writing the date would have changed the picture, so the file was left alone."},
        {WriteError::dateNotSaved(), "The new date didn\u2019t read back from the written file, so it was left alone."},
        {WriteError::noSidecar(), "No sidecar could be made for this RAW file, so it was skipped."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        // The text that a catch block sees has to match the one shown to the user.
        EXPECT_EQ(std::string(error.what()), text);
    }
}

} // namespace
} // namespace qm
