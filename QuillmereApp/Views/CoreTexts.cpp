/*
 * Finds the translation of an English text by trying anchored patterns one after another, and
 * falls back to a lookup with the whole text as the key. A match puts its captured numbers, names
 * or dates into a translated template as they stand. Only the amount of a shift is taken apart, by
 * offsetOf, and worded again by FixPanelLogic. The compiled patterns are the one thing kept
 * between calls.
 */
#include "QuillmereApp/Views/CoreTexts.h"

#include "QuillmereApp/Views/FixPanelLogic.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdint>
#include <optional>

namespace qm::views {

namespace {

QString tr(const char* english) { return QCoreApplication::translate("CoreText", english); }

// The fixed texts, listed so that the translation tools find them.
[[maybe_unused]] const char* const fixedTexts[] = {
    QT_TRANSLATE_NOOP("CoreText", "Set date"),
    QT_TRANSLATE_NOOP("CoreText", "No date in the file name"),
    QT_TRANSLATE_NOOP("CoreText", "No date in the file or folder name"),
    QT_TRANSLATE_NOOP("CoreText", "No date to shift"),
    QT_TRANSLATE_NOOP("CoreText", "Not a JPEG, HEIC, TIFF, PNG or RAW photo"),
    QT_TRANSLATE_NOOP("CoreText", "This file couldn\u2019t be read as a picture"),
    QT_TRANSLATE_NOOP("CoreText", "This RAW format can\u2019t be read on this computer, so it\u2019s left alone"),
    QT_TRANSLATE_NOOP("CoreText", "This RAW file took too long to read, so it\u2019s left alone"),
};

// "+1 year 2 days", "−3 hours": the core's summary of a shift, read back so
// that the window can say it in its own words.
std::optional<DateOffset> offsetOf(const QString& summary)
{
    // One amount with its unit. The unit list and the branches below belong together: the last
    // else takes "second" only because no other unit can get past this pattern.
    static const QRegularExpression part(QStringLiteral("^(\\d+) (year|day|hour|minute|second)s?$"));
    if (summary.isEmpty()) return std::nullopt;
    const QChar sign = summary.front();
    // The minus is U+2212, not the ASCII hyphen, so "-3 hours" typed with a hyphen is refused.
    if (sign != QLatin1Char('+') && sign != QChar(0x2212)) return std::nullopt;
    DateOffset offset;
    offset.earlier = sign != QLatin1Char('+');
    const QStringList words = summary.mid(1).split(QLatin1Char(' '));
    // "+1 year 2 days" leaves four words, read as two pairs. An odd count must stop here, since
    // the loop reads words[i + 1]; a lone "+" ends here too, as splitting the empty rest gives one
    // empty word.
    if (words.size() % 2 != 0) return std::nullopt;
    for (qsizetype i = 0; i < words.size(); i += 2) {
        const auto match = part.match(words[i] + QLatin1Char(' ') + words[i + 1]);
        if (!match.hasMatch()) return std::nullopt;
        bool ok = false;
        const std::int64_t amount = match.captured(1).toLongLong(&ok);
        // The pattern puts no limit on the number of digits, so an amount beyond 64 bits is caught
        // here.
        if (!ok) return std::nullopt;
        const QString unit = match.captured(2);
        if (unit == QLatin1String("year")) offset.years = amount;
        else if (unit == QLatin1String("day")) offset.days = amount;
        else if (unit == QLatin1String("hour")) offset.hours = amount;
        else if (unit == QLatin1String("minute")) offset.minutes = amount;
        else offset.seconds = amount;
    }
    return offset;
}

} // namespace

QString coreText(const std::string& english)
{
    const QString text = QString::fromStdString(english);
    static const QRegularExpression range(QStringLiteral("^Range, (\\d+) of (\\d+)$"));
    static const QRegularExpression fromName(QStringLiteral("^From (name|folder): (.+)$"));
    static const QRegularExpression about(QStringLiteral("^About (.+)$"));
    static const QRegularExpression approximate(QStringLiteral("^Approximate date: (.+)$"));
    static const QRegularExpression shifted(QStringLiteral("^Shifted (.+) from its (photo|scan|file) date$"));
    static const QRegularExpression tooLarge(QStringLiteral("^This photo is larger than (\\d+) MB, so it\u2019s left alone$"));
    static const QRegularExpression sidecarTooLarge(
        QStringLiteral("^This RAW file\u2019s XMP sidecar is larger than (\\d+) MB, so it\u2019s left alone$"));

    if (auto m = range.match(text); m.hasMatch()) return tr("Range, %1 of %2").arg(m.captured(1), m.captured(2));
    if (auto m = fromName.match(text); m.hasMatch())
        return (m.captured(1) == QLatin1String("name") ? tr("From name: %1") : tr("From folder: %1")).arg(m.captured(2));
    if (auto m = approximate.match(text); m.hasMatch()) return tr("Approximate date: %1").arg(m.captured(1));
    if (auto m = shifted.match(text); m.hasMatch()) {
        const auto offset = offsetOf(m.captured(1));
        // A shift that can't be read back falls through to the lookup at the end, so the text is
        // still shown.
        if (offset) {
            const QString word = m.captured(2);
            // Each kind of date has a whole sentence of its own, so the captured English word
            // never ends up inside a translated one.
            const QString pattern = word == QLatin1String("photo") ? tr("Shifted %1 from its photo date")
                                    : word == QLatin1String("scan") ? tr("Shifted %1 from its scan date")
                                                                    : tr("Shifted %1 from its file date");
            return pattern.arg(FixPanelLogic::offsetSummary(*offset));
        }
    }
    if (auto m = tooLarge.match(text); m.hasMatch())
        return tr("This photo is larger than %1 MB, so it\u2019s left alone").arg(m.captured(1));
    if (auto m = sidecarTooLarge.match(text); m.hasMatch())
        return tr("This RAW file\u2019s XMP sidecar is larger than %1 MB, so it\u2019s left alone").arg(m.captured(1));
    // The note "an approximate date" is part of the lookup key, and the local tr() passes none, so
    // the call is spelled out.
    if (auto m = about.match(text); m.hasMatch()) return QCoreApplication::translate("CoreText", "About %1", "an approximate date").arg(m.captured(1));
    // Without a translation, translate() returns its key, which is how an unknown text stays as it
    // is.
    return QCoreApplication::translate("CoreText", english.c_str());
}

} // namespace qm::views
