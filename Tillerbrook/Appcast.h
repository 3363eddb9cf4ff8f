#pragma once
// The update feed: an RSS document whose items carry the update extension's
// elements (machine and display versions, release-notes links, critical and
// informational flags) and an enclosure with the download's address, length
// and Ed25519 signature. The extension's elements are recognised by their
// local names in any namespace other than RSS's own.
//
// The reader takes bytes and is bounded: at most `maxBytes` of input, an
// element depth of `maxDepth`, `maxItems` items and `maxTextLength`
// characters in any one text; anything beyond is refused as a whole.
//
// Threads: any; the functions are free of side effects.

#include "Tillerbrook/UpdateFramework.h"

#include <QByteArrayView>
#include <QString>

#include <expected>
#include <optional>
#include <vector>

namespace qm::updates {

namespace Appcast {

inline constexpr qsizetype maxBytes = 1024 * 1024;
inline constexpr int maxDepth = 16;
inline constexpr int maxItems = 200;
inline constexpr qsizetype maxTextLength = 64 * 1024;

// Every item with a version; items without one are skipped.
std::expected<std::vector<AppcastItem>, QString> parse(QByteArrayView bytes);

// The newest item whose version is a version (see `isVersion`), that is
// newer than `currentVersion` and than the skipped version, and that can be
// installed (an HTTPS download with a length and a signature) or is
// information only.
std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, const QString& currentVersion,
                                      const std::optional<QString>& skippedVersion);

} // namespace Appcast

// Whether a text is a version: whole numbers joined by dots, optionally with
// a pre-release tag after a hyphen ("1.0-rc1", "2.0-beta.2") or right after
// the last number when the tag starts with a letter ("1.0b1").
bool isVersion(const QString& text);

// Compares versions: release numbers part by part ("1.10" > "1.9", "2" ==
// "2.0"); a pre-release comes before its release ("1.0-rc1" < "1.0"), and
// pre-releases of one release compare tag by tag, numbers as numbers
// ("rc10" > "rc9"). A text that is no version ranks below every version.
// Negative, zero or positive.
int compareVersions(const QString& a, const QString& b);

} // namespace qm::updates
