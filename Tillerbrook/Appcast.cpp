/*
 * Reads an update feed into items and picks the one to offer. `parse` walks the XML as a stream
 * with one open item at a time, fills it from the elements inside, and stores it at its end tag
 * once it has a version. `bestUpdate` then passes over items that are not newer, are skipped or
 * cannot be used, and keeps the highest of the rest. Its choice rests on `compareVersions`, which
 * splits both texts into release numbers and pre-release tags and compares them in that order.
 */
#include "Tillerbrook/Appcast.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

namespace qm::updates {

namespace {

// A version split into its release numbers and its pre-release identifiers.
struct ParsedVersion {
    // Holds at least one number; zeros at the end are dropped beyond the first, so "0.0" becomes
    // {0} and "1.0.0" becomes {1}.
    std::vector<qulonglong> release;
    QStringList preRelease;
};

// Numbers and dots ("1.10.2"), optionally followed by a pre-release tag,
// either after a hyphen ("1.0-rc.1", "2.0-beta2") or right after the last
// number when it starts with a letter ("1.0b1"). Anything else (a bare word,
// spaces, a number too large) is no version.
std::optional<ParsedVersion> parseVersion(const QString& text)
{
    // The lookahead lets a tag follow without a hyphen only when it starts with a letter: "1.0b1"
    // captures "1.0" and "b1", "1.0-2" captures "1.0" and "2". Callers trim the text first, as "$"
    // would also match before a final line break.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]+(?:\\.[0-9]+)*)(?:(?:-|(?=[A-Za-z]))([0-9A-Za-z]+(?:[.\\-][0-9A-Za-z]+)*))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    ParsedVersion version;
    for (const QString& part : match.captured(1).split(QLatin1Char('.'))) {
        bool ok = false;
        // The conversion fails above 18446744073709551615, and one such part makes the whole text
        // no version instead of a wrapped number.
        const qulonglong number = part.toULongLong(&ok);
        if (!ok) return std::nullopt;
        version.release.push_back(number);
    }
    // "2" and "2.0" are the same release.
    while (version.release.size() > 1 && version.release.back() == 0) version.release.pop_back();
    if (match.hasCaptured(2))
        version.preRelease = match.captured(2).split(QRegularExpression(QStringLiteral("[.\\-]")));
    return version;
}

QStringView withoutLeadingZeros(QStringView digits)
{
    // Stopping one short of the end keeps a digit, so "000" becomes "0" and not an empty run.
    qsizetype zeros = 0;
    while (zeros + 1 < digits.size() && digits[zeros] == QLatin1Char('0')) ++zeros;
    return digits.mid(zeros);
}

int sign(auto difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; }

// One pre-release identifier against another, by runs of digits (compared
// as numbers) and of letters (compared without case), so that "rc10" comes
// after "rc9" and "beta" after "alpha". A run of digits comes before a run
// of letters; an identifier that is a prefix of the other comes first.
int compareIdentifiers(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool aDigit = a[i].isDigit(), bDigit = b[j].isDigit();
        // Both runs start on a character of their own kind, so each takes at least one and the
        // loop moves on. "rc10" is read as "rc" and then "10".
        qsizetype iEnd = i, jEnd = j;
        while (iEnd < a.size() && a[iEnd].isDigit() == aDigit) ++iEnd;
        while (jEnd < b.size() && b[jEnd].isDigit() == bDigit) ++jEnd;
        const QStringView left = QStringView(a).mid(i, iEnd - i), right = QStringView(b).mid(j, jEnd - j);
        if (aDigit != bDigit) return aDigit ? -1 : 1;
        if (aDigit) {
            // Numbers of any length: without leading zeros, the longer run
            // is the larger, and runs of one length compare as text.
            const QStringView l = withoutLeadingZeros(left), r = withoutLeadingZeros(right);
            if (l.size() != r.size()) return l.size() < r.size() ? -1 : 1;
            if (const int order = l.compare(r); order != 0) return sign(order);
        } else if (const int order = left.compare(right, Qt::CaseInsensitive); order != 0) {
            return sign(order);
        }
        i = iEnd;
        j = jEnd;
    }
    // At least one side is used up here. "rc" against "rc1" leaves 0 and 1 characters, and the
    // sign of 0 - 1 puts "rc" first.
    return sign((a.size() - i) - (b.size() - j));
}

} // namespace

bool isVersion(const QString& text) { return parseVersion(text.trimmed()).has_value(); }

int compareVersions(const QString& a, const QString& b)
{
    const auto left = parseVersion(a.trimmed());
    const auto right = parseVersion(b.trimmed());
    if (!left || !right) {
        // What is no version ranks below every version.
        if (left || right) return left ? 1 : -1;
        // Two texts that are no versions still get a fixed order, by their characters, and only
        // equal texts give 0.
        return sign(QString::compare(a.trimmed(), b.trimmed()));
    }
    // Parts that one side lacks count as 0. "1.10" against "1.9.3" is decided at the second part,
    // 10 over 9, and the 3 is not reached.
    const std::size_t count = std::max(left->release.size(), right->release.size());
    for (std::size_t i = 0; i < count; ++i) {
        const qulonglong l = i < left->release.size() ? left->release[i] : 0;
        const qulonglong r = i < right->release.size() ? right->release[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    // A pre-release comes before its release.
    if (left->preRelease.isEmpty() != right->preRelease.isEmpty()) return left->preRelease.isEmpty() ? 1 : -1;
    // From here on both sides have tags or neither has. Without tags the loop does not run and the
    // result is 0.
    const qsizetype parts = std::min(left->preRelease.size(), right->preRelease.size());
    for (qsizetype i = 0; i < parts; ++i)
        if (const int order = compareIdentifiers(left->preRelease[i], right->preRelease[i]); order != 0) return order;
    // When all shared tags are equal, the longer list is the newer: "1.0-rc" against "1.0-rc.1"
    // gives the sign of 1 - 2, which is -1.
    return sign(left->preRelease.size() - right->preRelease.size());
}

namespace Appcast {
namespace {

// An address that is malformed or has another scheme becomes nothing, so a bad link costs the item
// that link and not the feed its items.
std::optional<QUrl> webURL(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return std::nullopt;
    return url;
}

bool isExtension(const QXmlStreamReader& xml) { return !xml.namespaceUri().isEmpty(); }

// `extension` tells apart attributes of the same local name: true finds only one in a namespace,
// false only one without. A missing attribute gives an empty text, which callers treat like an
// empty value.
QString attribute(const QXmlStreamAttributes& attributes, const QString& localName, bool extension)
{
    for (const QXmlStreamAttribute& a : attributes)
        if (a.name() == localName && (a.namespaceUri().isEmpty() != extension)) return a.value().toString();
    return {};
}

} // namespace

std::expected<std::vector<AppcastItem>, QString> parse(QByteArrayView bytes)
{
    if (bytes.size() > maxBytes) return std::unexpected(QStringLiteral("the feed is too large"));
    QXmlStreamReader xml(bytes.toByteArray());
    // Entity declarations are not expanded beyond Qt's own limits; a DTD is
    // not wanted in a feed at all.
    std::vector<AppcastItem> items;
    // Holds a value only between an item's start and end tags. Elements met while it is empty,
    // such as the channel's own link, are passed over.
    std::optional<AppcastItem> item;
    int depth = 0;
    // Kept aside until the item ends, because the item's own version elements win and may come
    // before or after the enclosure.
    QString enclosureVersion, enclosureShort;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD) return std::unexpected(QStringLiteral("the feed declares a document type"));
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (xml.name() == QLatin1String("item") && !isExtension(xml) && item) {
                // The display version falls back in steps: its own element, then the enclosure's
                // short version, then the machine version. That last one must therefore be settled
                // first.
                if (item->versionString.isEmpty()) item->versionString = enclosureVersion;
                if (item->displayVersionString.isEmpty())
                    item->displayVersionString = enclosureShort.isEmpty() ? item->versionString : enclosureShort;
                if (!item->versionString.isEmpty()) {
                    if (int(items.size()) >= maxItems) return std::unexpected(QStringLiteral("the feed has too many items"));
                    items.push_back(std::move(*item));
                }
                item.reset();
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        // Counts the elements open at this point: with rss at 1 and channel at 2, an item is at 3.
        // A start tag at level 17 ends the parse.
        if (++depth > maxDepth) return std::unexpected(QStringLiteral("the feed is nested too deeply"));
        const QString name = xml.name().toString();
        const bool extension = isExtension(xml);
        if (!extension && name == QLatin1String("item")) {
            if (item) return std::unexpected(QStringLiteral("an item inside an item"));
            item = AppcastItem{};
            enclosureVersion.clear();
            enclosureShort.clear();
            continue;
        }
        if (!item) continue;
        if (!extension && name == QLatin1String("enclosure")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            // Stored whatever its scheme is; `bestUpdate` asks for HTTPS before it counts the item
            // as installable.
            item->fileURL = QUrl(attribute(attributes, QStringLiteral("url"), false).trimmed(), QUrl::StrictMode);
            bool ok = false;
            const qlonglong length = attribute(attributes, QStringLiteral("length"), false).toLongLong(&ok);
            // A missing, unreadable or negative length becomes 0, which `bestUpdate` takes as not
            // installable.
            item->contentLength = ok && length > 0 ? length : 0;
            // Bad Base64 gives an empty array instead of a partly decoded one, so it fails the
            // length test in `bestUpdate`.
            item->edSignature = QByteArray::fromBase64(attribute(attributes, QStringLiteral("edSignature"), true).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
            enclosureVersion = attribute(attributes, QStringLiteral("version"), true).trimmed();
            enclosureShort = attribute(attributes, QStringLiteral("shortVersionString"), true).trimmed();
            continue;
        }
        if (extension && name == QLatin1String("criticalUpdate")) {
            // The element's presence sets the flag; its content and attributes are not looked at.
            item->isCriticalUpdate = true;
            continue;
        }
        if (extension && name == QLatin1String("informationalUpdate")) {
            item->isInformationOnlyUpdate = true;
            continue;
        }
        // The remaining elements that are read hold text only.
        const bool wanted =
            (!extension && (name == QLatin1String("description") || name == QLatin1String("link"))) ||
            (extension && (name == QLatin1String("version") || name == QLatin1String("shortVersionString") ||
                           name == QLatin1String("releaseNotesLink") || name == QLatin1String("fullReleaseNotesLink")));
        if (!wanted) continue;
        // Taken before the text is read, since reading moves the stream on to the end tag, where
        // the attributes are gone.
        const QString format = attribute(xml.attributes(), QStringLiteral("format"), true);
        // This call consumes the element's end tag, so the loop never sees it and the depth is
        // lowered by hand below. Markup inside the text is flattened into it instead of raising an
        // error.
        const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        --depth;
        if (xml.hasError()) break;
        if (text.size() > maxTextLength) return std::unexpected(QStringLiteral("a text of the feed is too long"));
        if (name == QLatin1String("description")) {
            item->itemDescription = text;
            if (!format.isEmpty()) item->itemDescriptionFormat = format;
        } else if (name == QLatin1String("link")) {
            item->infoURL = webURL(text);
        } else if (name == QLatin1String("version")) {
            item->versionString = text.trimmed();
        } else if (name == QLatin1String("shortVersionString")) {
            item->displayVersionString = text.trimmed();
        } else if (name == QLatin1String("releaseNotesLink")) {
            item->releaseNotesURL = webURL(text);
        } else {
            item->fullReleaseNotesURL = webURL(text);
        }
    }
    // A feed that breaks off early also ends here, so the items read up to that point are dropped
    // and not returned.
    if (xml.hasError()) return std::unexpected(QStringLiteral("the feed is not well-formed XML: ") + xml.errorString());
    return items;
}

std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, const QString& currentVersion,
                                      const std::optional<QString>& skippedVersion)
{
    const AppcastItem* best = nullptr;
    for (const AppcastItem& item : items) {
        if (!isVersion(item.versionString)) continue;
        // A current version that cannot be read ranks below every version, so each item with a
        // proper version counts as newer.
        if (compareVersions(item.versionString, currentVersion) <= 0) continue;
        // Skipping a version also passes over every older one.
        if (skippedVersion && isVersion(*skippedVersion) && compareVersions(item.versionString, *skippedVersion) <= 0)
            continue;
        // An Ed25519 signature has 64 bytes. Only its length is tested here, not whether it
        // matches the download.
        const bool installable = item.fileURL.isValid() && item.fileURL.scheme() == QLatin1String("https") &&
                                 item.contentLength > 0 && item.edSignature.size() == 64;
        if (!installable && !item.isInformationOnlyUpdate) continue;
        // Only a higher version takes over, so of two equal ones, such as "2" and then "2.0", the
        // first in the feed stays.
        if (!best || compareVersions(item.versionString, best->versionString) > 0) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace Appcast
} // namespace qm::updates
