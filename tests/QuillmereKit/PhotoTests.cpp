/*
 * Pins the small rules of Photo and PhotoKind that other code builds on. For a kind these are its
 * stored name, its title and the file extensions that lead to it; for a photo, the order in which
 * its dates are preferred and the fields that make two photos equal. The tests walk tables of
 * cases over values built in memory, so the paths in them need not exist.
 */
#include "QuillmereKit/Photo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using qm::Photo;
using qm::PhotoKind;

// The rows stand in the order of allPhotoKinds and are compared by index, so the order of that
// list is pinned as well. Each kind must also survive the way to its raw value or JSON and back.
TEST(PhotoKind, RawValuesAndTitles) {
    const std::vector<std::tuple<PhotoKind, std::string, std::string>> cases = {
        {PhotoKind::jpeg, "jpeg", "JPEG"}, {PhotoKind::heic, "heic", "HEIC"},
        {PhotoKind::tiff, "tiff", "TIFF"}, {PhotoKind::png, "png", "PNG"},
        {PhotoKind::raw, "raw", "RAW"},
    };
    // A kind added without a row here stops the test, and the loop cannot index past the shorter
    // list.
    ASSERT_EQ(qm::allPhotoKinds.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [kind, raw, title] = cases[i];
        EXPECT_EQ(qm::allPhotoKinds[i], kind);
        EXPECT_EQ(qm::rawValue(kind), raw);
        EXPECT_EQ(qm::title(kind), title);
        EXPECT_EQ(qm::photoKindFromRawValue(raw), kind);
        EXPECT_EQ(nlohmann::json(kind), raw);
        EXPECT_EQ(nlohmann::json(raw).get<PhotoKind>(), kind);
    }
    // Only the exact raw value is accepted, neither the title nor a file extension.
    EXPECT_FALSE(qm::photoKindFromRawValue("JPEG"));
    EXPECT_FALSE(qm::photoKindFromRawValue("jpg"));
    EXPECT_THROW((void)nlohmann::json("gif").get<PhotoKind>(), nlohmann::json::exception);
    EXPECT_THROW((void)nlohmann::json(3).get<PhotoKind>(), nlohmann::json::exception);
}

// Only the extension of the last path component counts, in any case. So folder.jpg/inner has no
// kind, photo.jpg.png is a PNG, and a name that ends in a dot has an empty extension and no kind.
TEST(PhotoKind, FromTheLastExtension) {
    const std::vector<std::pair<std::string, std::optional<PhotoKind>>> cases = {
        {"/p/IMG_1.jpg", PhotoKind::jpeg},      {"/p/IMG_1.JPEG", PhotoKind::jpeg},
        {"/p/a.jpe", PhotoKind::jpeg},          {"/p/a.heic", PhotoKind::heic},
        {"/p/a.HEIF", PhotoKind::heic},         {"/p/a.hif", PhotoKind::heic},
        {"/p/a.tif", PhotoKind::tiff},          {"/p/a.Tiff", PhotoKind::tiff},
        {"/p/a.png", PhotoKind::png},           {"/p/DSC_0001.NEF", PhotoKind::raw},
        {"/p/a.dng", PhotoKind::raw},           {"/p/a.3fr", PhotoKind::raw},
        {"/p/a.rwl", PhotoKind::raw},           {"/p/photo.jpg.png", PhotoKind::png},
        {"/p/photo.png.xmp", std::nullopt},     {"/p/notes.txt", std::nullopt},
        {"/p/README", std::nullopt},            {"/p/trailing.", std::nullopt},
        {"/p/a.gif", std::nullopt},             {"/p/folder.jpg/inner", std::nullopt},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(qm::photoKindFromURL(path), kind) << path;
    }
    EXPECT_EQ(qm::rawExtensions().size(), 21u);
    for (const std::string& extension : qm::rawExtensions()) {
        // The entries are stored without a dot, which is added here. The loop finds an extension
        // that is listed but not recognised.
        EXPECT_EQ(qm::photoKindFromURL("/p/x." + extension), PhotoKind::raw) << extension;
    }
}

namespace {

qm::DateGuess yearGuess(int year) {
    qm::DateGuess g;
    g.year = year;
    g.precision = qm::DateGuess::Precision::year;
    g.label = std::to_string(year);
    return g;
}

// The four numbers are the taken, digitized, created and modified dates, in that order. They all
// differ, so a mix-up of two fields would show.
Photo samplePhoto() {
    return Photo("/photos/1992/IMG_0001.jpg", PhotoKind::jpeg, 100.0, 200.0, 300.0, 400.0,
                 yearGuess(1985), yearGuess(1992), std::nullopt);
}

} // namespace

// The order is taken, sidecar, digitized, created; for RAW the sidecar moves ahead of taken. A
// photo with nothing but a modification date has no current date.
TEST(Photo, CurrentDateNeverUsesTheModificationDate) {
    struct Case {
        const char* what;
        PhotoKind kind;
        std::optional<double> taken, sidecar, digitized, created, modified;
        std::optional<double> expected;
    };
    const std::optional<double> none;
    const std::vector<Case> cases = {
        {"all", PhotoKind::jpeg, 1, 2, 3, 4, 5, 1},
        // A RAW file's sidecar holds the date that was set for it.
        {"all, RAW: the sidecar first", PhotoKind::raw, 1, 2, 3, 4, 5, 2},
        {"RAW without a sidecar date", PhotoKind::raw, 1, none, 3, 4, 5, 1},
        {"sidecar before digitized", PhotoKind::jpeg, none, 2, 3, 4, 5, 2},
        {"sidecar before digitized, RAW", PhotoKind::raw, none, 2, 3, 4, 5, 2},
        {"digitized", PhotoKind::raw, none, none, 3, 4, 5, 3},
        {"file dates only", PhotoKind::raw, none, none, none, 4, 5, 4},
        {"modification date only", PhotoKind::raw, none, none, none, none, 5, none},
    };
    for (const Case& c : cases) {
        // The constructor takes digitized right after taken, unlike the rows above, where the
        // sidecar stands between them; the sidecar date is set separately below.
        Photo photo(c.kind == PhotoKind::raw ? "/p/a.cr2" : "/p/a.jpg", c.kind, c.taken, c.digitized, c.created,
                    c.modified, std::nullopt, std::nullopt, std::nullopt);
        photo.sidecarDate = c.sidecar;
        EXPECT_EQ(photo.currentDate(), c.expected) << c.what;
    }
}

// Each row changes one field of a fresh copy, so a field forgotten in the comparison or in the
// hash fails under its own name.
TEST(Photo, EqualityAndHashCoverEveryField) {
    const Photo base = samplePhoto();
    const std::vector<std::pair<const char*, std::function<void(Photo&)>>> changes = {
        {"url", [](Photo& p) { p.url = "/photos/1992/IMG_0002.jpg"; }},
        {"kind", [](Photo& p) { p.kind = PhotoKind::png; }},
        {"taken", [](Photo& p) { p.taken = std::nullopt; }},
        {"digitized", [](Photo& p) { p.digitized = 201.0; }},
        {"created", [](Photo& p) { p.created = std::nullopt; }},
        {"modified", [](Photo& p) { p.modified = 401.0; }},
        {"nameDate label", [](Photo& p) { p.nameDate->label = "Family 1985"; }},
        {"folderDate", [](Photo& p) { p.folderDate = std::nullopt; }},
        {"sidecarDate", [](Photo& p) { p.sidecarDate = 0.0; }},
        {"pixelWidth", [](Photo& p) { p.pixelWidth = 10; }},
        {"pixelHeight", [](Photo& p) { p.pixelHeight = 10; }},
        {"problem", [](Photo& p) { p.problem = "This file couldn\u2019t be read as a picture"; }},
    };
    const std::hash<Photo> hash;
    EXPECT_EQ(base, samplePhoto());
    EXPECT_EQ(hash(base), hash(samplePhoto()));
    for (const auto& [what, change] : changes) {
        Photo other = base;
        change(other);
        EXPECT_NE(base, other) << what;
        // Unequal values may share a hash in general. These fixed values must not, as that is how
        // the test sees that a field takes part in the hash.
        EXPECT_NE(hash(base), hash(other)) << what;
    }
}
