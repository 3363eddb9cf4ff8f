/*
 * Decides where an update is offered, which buttons and badge go with it and which window holds
 * the bar, and turns release notes into plain text. The decisions are comparisons over their
 * arguments and keep no state between calls. The text work runs on ICU strings: `notesText` takes
 * markup away with `replaceAll` in a fixed order, lets `decodeEntities` resolve character
 * references, then cleans the result line by line with `trimmed`.
 */
#include "Tillerbrook/UpdateBannerLogic.h"

#include <QStringList>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace qm::updates::UpdateBannerLogic {
namespace {

icu::UnicodeString toIcu(const QString& text)
{
    // Both string types hold UTF-16, so the units are copied as they are; `fromIcu` does the same
    // the other way.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Replaces every match of an ICU pattern; the text is left as it was when
// the pattern does not compile.
icu::UnicodeString replaceAll(const icu::UnicodeString& text, const char16_t* pattern, const icu::UnicodeString& with)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status));
    if (U_FAILURE(status)) return text;
    // The matcher refers to the pattern and the text without copying them, so both must outlive
    // it.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
    if (U_FAILURE(status)) return text;
    // ICU reads a dollar sign or a backslash in `with` as a group reference or an escape; the
    // replacements passed below contain neither.
    icu::UnicodeString result = matcher->replaceAll(with, status);
    return U_FAILURE(status) ? text : result;
}

// The white space of a line: space separators and tab, not line breaks.
bool isLineSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isSpaceOrNewline(UChar32 c)
{
    return isLineSpace(c) || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Steps by whole code points from both ends, so a surrogate pair is tested as one character and
// not split. Text made up of trimmed characters alone gives an empty string.
QString trimmed(const QString& text, bool (*isTrimmed)(UChar32))
{
    const icu::UnicodeString s = toIcu(text);
    int32_t start = 0, end = s.length();
    while (start < end && isTrimmed(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        const int32_t previous = s.moveIndex32(end, -1);
        if (!isTrimmed(s.char32At(previous))) break;
        end = previous;
    }
    // The substring is a temporary view into `s`, and `fromIcu` copies it before `s` goes away.
    return fromIcu(s.tempSubStringBetween(start, end));
}

std::optional<std::uint32_t> readNumber(const icu::UnicodeString& digits, int base)
{
    std::uint64_t value = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        const UChar c = digits.charAt(i);
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Hex letters get through the parse above and are turned down here in base 10, so `12AB`
        // without an x is no number.
        if (digit >= base) return std::nullopt;
        value = value * std::uint64_t(base) + std::uint64_t(digit);
        // Testing after each digit keeps `value` within 32 bits before the next multiplication, so
        // the 64-bit sum cannot wrap however many digits follow.
        if (value > 0xFFFF'FFFFull) return std::nullopt;
    }
    return std::uint32_t(value);
}

} // namespace

UpdateBannerRoute route(bool userInitiated, bool critical, bool informationOnly, bool bannerEnabled, bool hasWindow)
{
    if (userInitiated || critical || informationOnly || !bannerEnabled || !hasWindow) return UpdateBannerRoute::standard;
    return UpdateBannerRoute::banner;
}

std::vector<UpdateBannerAction> actions(UpdateBannerStage stage, bool hasNotes)
{
    std::vector<UpdateBannerAction> list;
    // The bar adds its buttons in this order. While installing, with notes, the list is What's
    // New, Later, Install.
    if (hasNotes) list.push_back(UpdateBannerAction::whatsNew);
    if (stage != UpdateBannerStage::installing) list.push_back(UpdateBannerAction::skip);
    list.push_back(UpdateBannerAction::later);
    list.push_back(UpdateBannerAction::install);
    return list;
}

std::optional<QString> badgeToSet(const std::optional<QString>& current, const QString& ours)
{
    // A missing or empty badge is free to take, and our own text may be set again.
    if (!current || current->isEmpty() || *current == ours) return ours;
    return std::nullopt;
}

bool mayClearBadge(const std::optional<QString>& current, const QString& ours, bool weSetIt)
{
    // Equal text is not enough, since somebody else could show the same badge; `weSetIt` settles
    // whose it is.
    return current.has_value() && weSetIt && *current == ours;
}

// Both size limits are inclusive: 360 by 160 passes, 359 by 600 does not. A window that is main
// already passes even when `canBecomeMain` is false.
bool isEligible(const UpdateWindowCandidate& w)
{
    // Comparisons with a NaN are false, so a size that is not a number fails.
    return w.isVisible && !w.isMiniaturized && (w.isMain || w.canBecomeMain) && w.isNormalLevel && !w.isSheet &&
           !w.isPanel && !w.isUpdaterWindow && w.width >= minWindowWidth && w.height >= minWindowHeight;
}

std::optional<std::int64_t> pickWindow(const std::vector<UpdateWindowCandidate>& windows)
{
    // The main window, while it is open, holds the bar even when a smaller
    // window of ours (such as More Apps) is in front: the bar is read where
    // the work is, and a narrow window has little room for it.
    const UpdateWindowCandidate* firstEligible = nullptr;
    const UpdateWindowCandidate* firstKey = nullptr;
    for (const auto& window : windows) {
        if (!isEligible(window)) continue;
        if (window.isMain) return window.id;
        // A key window is just remembered, because a main window further back in the list still
        // wins over it.
        if (!firstKey && window.isKey) firstKey = &window;
        if (!firstEligible) firstEligible = &window;
    }
    if (firstKey) return firstKey->id;
    if (firstEligible) return firstEligible->id;
    return std::nullopt;
}

UpdateBannerPlacement placement(bool hasTitleBar)
{
    return hasTitleBar ? UpdateBannerPlacement::titlebarAccessory : UpdateBannerPlacement::overlay;
}

QString decodeEntities(const QString& text)
{
    static const std::pair<const char16_t*, const char16_t*> named[] = {
        {u"&quot;", u"\""},     {u"&apos;", u"'"},      {u"&#39;", u"'"},       {u"&lt;", u"<"},
        {u"&gt;", u">"},        {u"&nbsp;", u" "},      {u"&ndash;", u"\u2013"}, {u"&mdash;", u"\u2014"},
        {u"&hellip;", u"\u2026"}, {u"&rsquo;", u"\u2019"}, {u"&lsquo;", u"\u2018"}, {u"&rdquo;", u"\u201D"},
        {u"&ldquo;", u"\u201C"},
    };
    icu::UnicodeString s = toIcu(text);
    // `&amp;` is missing from the table because it must come last. Done first, it would turn
    // `&amp;lt;` into `&lt;` and then into `<`, decoding the text twice.
    for (const auto& [entity, replacement] : named)
        s.findAndReplace(icu::UnicodeString(entity), icu::UnicodeString(replacement));

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> numeric(
        icu::RegexPattern::compile(icu::UnicodeString(u"&#(x?)([0-9A-Fa-f]+);"), 0, status));
    if (U_SUCCESS(status)) {
        std::unique_ptr<icu::RegexMatcher> matcher(numeric->matcher(s, status));
        icu::UnicodeString out;
        int32_t last = 0;
        while (U_SUCCESS(status) && matcher->find()) {
            const int32_t start = matcher->start(status), end = matcher->end(status);
            out.append(s, last, start - last);
            // Moves on before the branches below, so a reference that is dropped or kept as
            // written is not copied a second time.
            last = end;
            const bool hex = matcher->group(1, status) == icu::UnicodeString(u"x");
            const auto value = readNumber(matcher->group(2, status), hex ? 16 : 10);
            // Values past 0x10FFFF and lone surrogates are not characters; such a reference stays
            // in the text as it was written.
            if (!value || *value >= 0x110000 || (*value >= 0xD800 && *value <= 0xDFFF)) {
                out.append(s, start, end - start);
                continue;
            }
            const UChar32 c = UChar32(*value);
            if (u_charType(c) == U_CONTROL_CHAR && c != '\t' && c != '\n') continue;
            out.append(c);
        }
        // After an ICU error `out` may be incomplete, so `s` then keeps the text with the named
        // references replaced.
        if (U_SUCCESS(status)) {
            out.append(s, last, s.length() - last);
            s = out;
        }
    }
    s.findAndReplace(icu::UnicodeString(u"&amp;"), icu::UnicodeString(u"&"));
    return fromIcu(s);
}

QString notesText(const std::optional<QString>& description, const std::optional<QString>& format)
{
    if (!description || description->isEmpty()) return {};
    if (format && format->toLower() != QLatin1String("html")) return trimmed(*description, &isSpaceOrNewline);

    icu::UnicodeString s = toIcu(*description);
    // The CDATA markers go first: the general tag pattern below would take `<![CDATA[Hello]]>` for
    // one tag and lose the text in it.
    s = replaceAll(s, u"(?i)<!\\[CDATA\\[|\\]\\]>", u"");
    // Scripts and styles go together with their content, which would otherwise stay behind as text
    // once the tags are stripped.
    s = replaceAll(s, u"(?is)<(script|style)[^>]*>.*?</\\1>", u"");
    // Block tags become line breaks before the general pattern removes what is left.
    // `<li>One</li><li>Two</li>` ends as two lines, each with its bullet; the surplus breaks make
    // empty lines, which the loop below drops.
    s = replaceAll(s, u"(?i)<li[^>]*>", u"\n\u2022 ");
    s = replaceAll(s, u"(?i)<br\\s*/?>", u"\n");
    s = replaceAll(s, u"(?i)</(p|li|ul|ol|h[1-6]|div)>", u"\n");
    s = replaceAll(s, u"(?i)<(p|h[1-6]|div)[^>]*>", u"\n");
    s = replaceAll(s, u"<[^>]+>", u"");
    // Decoding follows the tag removal, so `&lt;b&gt;` reaches the reader as `<b>` instead of
    // being stripped as a tag.
    const QString decoded = decodeEntities(fromIcu(s));

    QStringList lines;
    for (const QString& line : decoded.split(QLatin1Char('\n'))) {
        const QString collapsed = fromIcu(replaceAll(toIcu(line), u"[ \\t\\u00A0]+", u" "));
        const QString kept = trimmed(collapsed, &isLineSpace);
        if (!kept.isEmpty()) lines << kept;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace qm::updates::UpdateBannerLogic
