#include "Tillerbrook/Appcast.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace qm::updates {

int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString l = i < left.size() ? left[i] : QStringLiteral("0");
        const QString r = i < right.size() ? right[i] : QStringLiteral("0");
        bool lNumber = false, rNumber = false;
        const qulonglong ln = l.toULongLong(&lNumber), rn = r.toULongLong(&rNumber);
        if (lNumber && rNumber) {
            if (ln != rn) return ln < rn ? -1 : 1;
        } else if (lNumber != rNumber) {
            return lNumber ? -1 : 1;
        } else if (const int order = QString::compare(l, r); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

namespace Appcast {
namespace {

std::optional<QUrl> webURL(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return std::nullopt;
    return url;
}

bool isExtension(const QXmlStreamReader& xml) { return !xml.namespaceUri().isEmpty(); }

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
    std::optional<AppcastItem> item;
    int depth = 0;
    QString enclosureVersion, enclosureShort;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD) return std::unexpected(QStringLiteral("the feed declares a document type"));
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (xml.name() == QLatin1String("item") && !isExtension(xml) && item) {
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
            item->fileURL = QUrl(attribute(attributes, QStringLiteral("url"), false).trimmed(), QUrl::StrictMode);
            bool ok = false;
            const qlonglong length = attribute(attributes, QStringLiteral("length"), false).toLongLong(&ok);
            item->contentLength = ok && length > 0 ? length : 0;
            item->edSignature = QByteArray::fromBase64(attribute(attributes, QStringLiteral("edSignature"), true).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
            enclosureVersion = attribute(attributes, QStringLiteral("version"), true).trimmed();
            enclosureShort = attribute(attributes, QStringLiteral("shortVersionString"), true).trimmed();
            continue;
        }
        if (extension && name == QLatin1String("criticalUpdate")) {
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
        const QString format = attribute(xml.attributes(), QStringLiteral("format"), true);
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
    if (xml.hasError()) return std::unexpected(QStringLiteral("the feed is not well-formed XML: ") + xml.errorString());
    return items;
}

std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, const QString& currentVersion,
                                      const std::optional<QString>& skippedVersion)
{
    const AppcastItem* best = nullptr;
    for (const AppcastItem& item : items) {
        if (compareVersions(item.versionString, currentVersion) <= 0) continue;
        if (skippedVersion && compareVersions(item.versionString, *skippedVersion) == 0) continue;
        const bool installable = item.fileURL.isValid() && item.fileURL.scheme() == QLatin1String("https") &&
                                 item.contentLength > 0 && item.edSignature.size() == 64;
        if (!installable && !item.isInformationOnlyUpdate) continue;
        if (!best || compareVersions(item.versionString, best->versionString) > 0) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace Appcast
} // namespace qm::updates
