#include "QuillmereKit/NameDates.h"

#include "QuillmereKit/Calendar.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace qm::NameDates {
namespace {

using Precision = DateGuess::Precision;
using Season = DateGuess::Season;

// The name's own extension is removed only when it is one of these.
constexpr std::array<std::u16string_view, 20> kKnownNameExtensions{
    u"jpg", u"jpeg", u"heic", u"heif", u"tif", u"tiff", u"png", u"dng", u"cr2", u"cr3",
    u"nef", u"arw",  u"raf",  u"orf",  u"rw2", u"pef",  u"srw", u"xmp", u"gif", u"bmp"};

constexpr std::array<const char*, 12> kMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

constexpr std::array<std::u16string_view, 12> kLowerMonthNames{
    u"january", u"february", u"march",     u"april",   u"may",      u"june",
    u"july",    u"august",   u"september", u"october", u"november", u"december"};

constexpr int kFirstValidYear = 1826;
constexpr int kLastValidYear = 2099;

// The regular expressions, in ICU syntax, matched case-insensitively against
// the prepared (lower-cased) text.
enum Pattern {
    kTimestamp,
    kDayYearMonthDay,
    kDayNumbersYear,
    kDayMonthWordFirst,
    kDayDayFirst,
    kHolidayThenYear,
    kYearThenHoliday,
    kMonthThenYear,
    kYearThenMonth,
    kNumericMonth,
    kSeasonThenYear,
    kYearThenSeason,
    kDecadeFull,
    kDecadeShort,
    kCameraCounter,
    kLoneYear,
    kPatternCount
};

constexpr std::array<const char*, kPatternCount> kPatternTexts{
    // Date and time stamps: IMG_20030714_182205, 2003-07-14 at 18.22.05.
    R"re((?<!\d)(\d{4})[-_.]?(\d{2})[-_.]?(\d{2})[ _tT-]{1,3}(?:at[ _])?(\d{2})[-.:_h]?(\d{2})[-.:_m]?(\d{2})(?!\d))re",
    // Year, separator, month, the same separator, day: 1999-12-31, 19991231.
    R"re((?<!\d)(\d{4})([-_. ]?)(\d{2})\2(\d{2})(?!\d))re",
    // Two numbers and a year: 03-04-1995, 31.12.1999.
    R"re((?<!\d)(\d{1,2})[-_.](\d{1,2})[-_.](\d{4})(?!\d))re",
    // Month word, day, year: March 3rd, 1986.
    R"re((?<![a-z])(january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)[ _.-]*(\d{1,2})(?:st|nd|rd|th)?,?[ _.-]+(\d{4})(?!\d))re",
    // Day, month word, year: 3rd March 1986.
    R"re((?<!\d)(\d{1,2})(?:st|nd|rd|th)?[ _.-]+(january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)[ _.,-]+(\d{4})(?!\d))re",
    // Holiday then year: Christmas 1987, xmas '87.
    R"re((?<![a-z])(christmas eve|christmas|xmas|halloween|new year'?s eve|new year'?s day|new year'?s|july 4th|4th of july|fourth of july|thanksgiving|valentine'?s day|valentines)[ _.,-]*('?\d{2,4})(?!\d))re",
    // Year then holiday: 1995 Thanksgiving.
    R"re((?<!\d)(\d{4})[ _.,-]*(christmas eve|christmas|xmas|halloween|new year'?s eve|new year'?s day|new year'?s|july 4th|4th of july|fourth of july|thanksgiving|valentine'?s day|valentines)(?![a-z]))re",
    // Month word then year: May 1992, may 92.
    R"re((?<![a-z])(january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)(?![a-z])[ _.,-]*('?\d{2,4})(?!\d))re",
    // Year then month word: 1992 May.
    R"re((?<!\d)(\d{4})[ _.,-]*(january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)(?![a-z]))re",
    // Numeric year and month: 1992-05, 1992_5.
    R"re((?<!\d)(\d{4})[-_.](\d{1,2})(?![\d]))re",
    // Season then year: Summer 1992, summer of '92.
    R"re((?<![a-z])(spring|summer|fall|autumn|winter)[ _.,-]*(?:of[ _]+)?('?\d{2,4})(?!\d))re",
    // Year then season: 1975 autumn.
    R"re((?<!\d)(\d{4})[ _.,-]*(spring|summer|fall|autumn|winter)(?![a-z]))re",
    // Decades with four digits: 1980s, 1980's.
    R"re((?<!\d)(\d{3})0'?s(?![a-z]))re",
    // Decades with two digits: 80s, the '80s.
    R"re((?<![\d])'?(\d)0'?s(?![a-z]))re",
    // Camera and scanner counters, which are not years: IMG_1987, Scan 1985.
    R"re(^(?:img|dsc|dscn|dscf|dsc_|_dsc|_mg|mvi|pict|sam|gopr|dji|p\d{3}|\d{3}|scan|image|photo|pic|file)[ _-]*\d{3,5}$)re",
    // A lone year: Family 1985.
    R"re((?<![\d])(1[89]\d\d|20\d\d)(?![\d]))re",
};

using CompiledPatterns = std::array<std::unique_ptr<icu::RegexPattern>, kPatternCount>;

// Compiled once, on first use; the initialisation of a local static is
// thread-safe, and a compiled pattern may be shared by any number of threads,
// each with its own matcher. A pattern that does not compile stays empty and
// yields no matches.
const CompiledPatterns& compiledPatterns() {
    static const CompiledPatterns patterns = [] {
        CompiledPatterns compiled;
        for (std::size_t i = 0; i < kPatternCount; ++i) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(kPatternTexts[i]), UREGEX_CASE_INSENSITIVE,
                parseError, status));
            if (U_SUCCESS(status)) compiled[i] = std::move(pattern);
        }
        return compiled;
    }();
    return patterns;
}

// Each thread keeps one matcher per pattern and points it at each new text,
// which saves making sixteen matchers for every name. A matcher is used by its
// own thread only, and by one step at a time.
icu::RegexMatcher* matcherFor(Pattern id) {
    thread_local std::array<std::unique_ptr<icu::RegexMatcher>, kPatternCount> matchers;
    auto& matcher = matchers[id];
    if (!matcher) {
        const auto& pattern = compiledPatterns()[id];
        if (!pattern) return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        matcher.reset(pattern->matcher(status));
        if (U_FAILURE(status)) matcher.reset();
    }
    return matcher.get();
}

// The capture groups of one match; group 0 is the whole match, and a group
// that took no part in the match is absent.
using Groups = std::vector<std::optional<icu::UnicodeString>>;

// Runs `check` on the matches of the pattern in text order and gives the
// first guess it returns. With `swapFirstTwo`, groups 1 and 2 trade places
// before the check (for the year-first forms of a step).
template <typename Check>
std::optional<DateGuess> firstPassing(Pattern id, const icu::UnicodeString& text, Check check,
                                      bool swapFirstTwo = false) {
    icu::RegexMatcher* matcher = matcherFor(id);
    if (!matcher) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(text);
    const int32_t groupCount = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        Groups groups(std::size_t(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            if (matcher->start(g, status) >= 0 && U_SUCCESS(status)) {
                groups[std::size_t(g)] = matcher->group(g, status);
            }
            status = U_ZERO_ERROR;
        }
        if (swapFirstTwo && groups.size() > 2) std::swap(groups[1], groups[2]);
        if (auto guess = check(groups)) return guess;
    }
    return std::nullopt;
}

bool matchesAnywhere(Pattern id, const icu::UnicodeString& text) {
    return firstPassing(id, text, [](const Groups&) -> std::optional<DateGuess> {
               return DateGuess{};
           }).has_value();
}

// A group read as a decimal integer of ASCII digits with an optional leading
// sign; other digits that `\d` admits make it unreadable.
std::optional<int> readNumber(const std::optional<icu::UnicodeString>& group) {
    if (!group || group->isEmpty()) return std::nullopt;
    int32_t i = 0;
    bool negative = false;
    if (group->charAt(0) == u'+' || group->charAt(0) == u'-') {
        negative = group->charAt(0) == u'-';
        i = 1;
    }
    if (i >= group->length() || group->length() - i > 9) return std::nullopt;
    int value = 0;
    for (; i < group->length(); ++i) {
        const char16_t c = group->charAt(i);
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

// A year that may carry an apostrophe ('87): four digits from 1826 to 2099,
// or two digits read as 2000-2029 (below 30) or 1930-1999.
std::optional<int> yearFromText(const std::optional<icu::UnicodeString>& group) {
    if (!group) return std::nullopt;
    icu::UnicodeString digits;
    int32_t count = 0;
    for (int32_t i = 0; i < group->length(); i = group->moveIndex32(i, 1)) {
        const UChar32 c = group->char32At(i);
        if (u_getNumericValue(c) != U_NO_NUMERIC_VALUE) {
            digits.append(c);
            ++count;
        }
    }
    const auto value = readNumber(digits);
    if (!value) return std::nullopt;
    if (count == 4) {
        if (*value < kFirstValidYear || *value > kLastValidYear) return std::nullopt;
        return value;
    }
    if (count == 2) return *value < 30 ? 2000 + *value : 1900 + *value;
    return std::nullopt;
}

// A real day of a year from 1826 to 2099 (30 February and 31 April are not).
bool isValidDay(int year, int month, int day) {
    if (year < kFirstValidYear || year > kLastValidYear || month < 1 || month > 12) return false;
    return day >= 1 && day <= Calendar::daysInMonth(year, month);
}

// The month whose name begins with the first three characters of the word.
std::optional<int> monthNumber(const std::optional<icu::UnicodeString>& word) {
    if (!word) return std::nullopt;
    icu::UnicodeString lower(*word);
    lower.toLower(icu::Locale::getRoot());
    const int32_t end = lower.moveIndex32(0, 3);
    const icu::UnicodeString prefix(lower, 0, end);
    for (std::size_t i = 0; i < kLowerMonthNames.size(); ++i) {
        const icu::UnicodeString name(false, kLowerMonthNames[i].data(),
                                      int32_t(kLowerMonthNames[i].size()));
        if (name.startsWith(prefix)) return int(i) + 1;
    }
    return std::nullopt;
}

// The fourth Thursday of November.
int thanksgivingDay(int year) {
    const int w = Calendar::weekday({year, 11, 1, 0, 0, 0}, "UTC").value_or(1);
    return ((12 - w) % 7) + 22;
}

std::string twoDigitText(int value) {
    return value > 9 ? std::to_string(value) : "0" + std::to_string(value);
}

std::string dayLabel(int year, int month, int day) {
    return std::to_string(year) + "-" + twoDigitText(month) + "-" + twoDigitText(day);
}

DateGuess makeGuess(int year, Precision precision, std::string label) {
    DateGuess guess;
    guess.year = year;
    guess.precision = precision;
    guess.label = std::move(label);
    return guess;
}

DateGuess dayGuess(int year, int month, int day, std::string label) {
    DateGuess guess = makeGuess(year, Precision::day, std::move(label));
    guess.month = month;
    guess.day = day;
    return guess;
}

DateGuess monthGuess(int year, int month) {
    DateGuess guess = makeGuess(year, Precision::month,
                                std::string(kMonthNames[std::size_t(month - 1)]) + " " +
                                    std::to_string(year));
    guess.month = month;
    return guess;
}

std::optional<DateGuess> timestampGuess(const icu::UnicodeString& text) {
    return firstPassing(kTimestamp, text, [](const Groups& g) -> std::optional<DateGuess> {
        const auto year = readNumber(g[1]), month = readNumber(g[2]), day = readNumber(g[3]);
        const auto hour = readNumber(g[4]), minute = readNumber(g[5]), second = readNumber(g[6]);
        if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
        if (!isValidDay(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 59) {
            return std::nullopt;
        }
        DateGuess guess = makeGuess(*year, Precision::second,
                                    dayLabel(*year, *month, *day) + " " + twoDigitText(*hour) +
                                        ":" + twoDigitText(*minute) + ":" +
                                        twoDigitText(*second));
        guess.month = month;
        guess.day = day;
        guess.hour = hour;
        guess.minute = minute;
        guess.second = second;
        return guess;
    });
}

std::optional<DateGuess> checkedDay(std::optional<int> year, std::optional<int> month,
                                    std::optional<int> day) {
    if (!year || !month || !day || !isValidDay(*year, *month, *day)) return std::nullopt;
    return dayGuess(*year, *month, *day, dayLabel(*year, *month, *day));
}

std::optional<DateGuess> dayGuess(const icu::UnicodeString& text) {
    if (auto guess = firstPassing(kDayYearMonthDay, text, [](const Groups& g) {
            return checkedDay(readNumber(g[1]), readNumber(g[3]), readNumber(g[4]));
        })) {
        return guess;
    }
    if (auto guess = firstPassing(kDayNumbersYear, text, [](const Groups& g) {
            const auto first = readNumber(g[1]), second = readNumber(g[2]);
            if (!first || !second) return std::optional<DateGuess>();
            // Month first when the first number can be a month, else day first.
            return *first <= 12 ? checkedDay(readNumber(g[3]), first, second)
                                : checkedDay(readNumber(g[3]), second, first);
        })) {
        return guess;
    }
    if (auto guess = firstPassing(kDayMonthWordFirst, text, [](const Groups& g) {
            return checkedDay(readNumber(g[3]), monthNumber(g[1]), readNumber(g[2]));
        })) {
        return guess;
    }
    return firstPassing(kDayDayFirst, text, [](const Groups& g) {
        return checkedDay(readNumber(g[3]), monthNumber(g[2]), readNumber(g[1]));
    });
}

struct Holiday {
    int month;
    int day;  // 0: Thanksgiving, worked out from the year
    const char* name;
};

Holiday holidayFor(const icu::UnicodeString& word) {
    auto is = [&](const char16_t* text) { return word == icu::UnicodeString(text); };
    if (is(u"christmas eve")) return {12, 24, "Christmas Eve"};
    if (is(u"halloween")) return {10, 31, "Halloween"};
    if (word.startsWith(icu::UnicodeString(u"new year"))) {
        if (word.endsWith(icu::UnicodeString(u"eve"))) return {12, 31, "New Year\u2019s Eve"};
        return {1, 1, "New Year\u2019s Day"};
    }
    if (is(u"july 4th") || is(u"4th of july") || is(u"fourth of july")) {
        return {7, 4, "July 4th"};
    }
    if (word.startsWith(icu::UnicodeString(u"valentin"))) return {2, 14, "Valentine\u2019s Day"};
    if (is(u"thanksgiving")) return {11, 0, "Thanksgiving"};
    return {12, 25, "Christmas"};
}

std::optional<DateGuess> holidayGuess(const icu::UnicodeString& text) {
    // Groups after swapping: 1 the holiday word, 2 the year.
    auto check = [](const Groups& g) -> std::optional<DateGuess> {
        const auto year = yearFromText(g[2]);
        if (!year || !g[1]) return std::nullopt;
        const Holiday holiday = holidayFor(*g[1]);
        const int day = holiday.day != 0 ? holiday.day : thanksgivingDay(*year);
        if (!isValidDay(*year, holiday.month, day)) return std::nullopt;
        return dayGuess(*year, holiday.month, day,
                        std::string(holiday.name) + " " + std::to_string(*year));
    };
    if (auto guess = firstPassing(kHolidayThenYear, text, check)) return guess;
    return firstPassing(kYearThenHoliday, text, check, true);
}

std::optional<DateGuess> monthYearGuess(const icu::UnicodeString& text) {
    // Groups after swapping: 1 the month word, 2 the year.
    auto check = [](const Groups& g) -> std::optional<DateGuess> {
        const auto month = monthNumber(g[1]);
        const auto year = yearFromText(g[2]);
        if (!month || !year) return std::nullopt;
        if (*year < kFirstValidYear || *year > kLastValidYear || *month < 1 || *month > 12) {
            return std::nullopt;
        }
        return monthGuess(*year, *month);
    };
    if (auto guess = firstPassing(kMonthThenYear, text, check)) return guess;
    return firstPassing(kYearThenMonth, text, check, true);
}

std::optional<DateGuess> numericMonthGuess(const icu::UnicodeString& text) {
    return firstPassing(kNumericMonth, text, [](const Groups& g) -> std::optional<DateGuess> {
        const auto year = readNumber(g[1]), month = readNumber(g[2]);
        if (!year || !month) return std::nullopt;
        if (*year < kFirstValidYear || *year > kLastValidYear || *month < 1 || *month > 12) {
            return std::nullopt;
        }
        return monthGuess(*year, *month);
    });
}

std::optional<DateGuess> seasonGuess(const icu::UnicodeString& text) {
    // Groups after swapping: 1 the season word, 2 the year.
    auto check = [](const Groups& g) -> std::optional<DateGuess> {
        const auto year = yearFromText(g[2]);
        if (!year || !g[1]) return std::nullopt;
        std::string word;
        g[1]->toUTF8String(word);
        const auto season = word == "autumn" ? Season::fall : seasonFromRawValue(word);
        if (!season) return std::nullopt;
        DateGuess guess = makeGuess(*year, Precision::season,
                                    std::string(title(*season)) + " " + std::to_string(*year));
        guess.season = season;
        return guess;
    };
    if (auto guess = firstPassing(kSeasonThenYear, text, check)) return guess;
    return firstPassing(kYearThenSeason, text, check, true);
}

DateGuess decade(int year) {
    return makeGuess(year, Precision::decade, std::to_string(year) + "s");
}

std::optional<DateGuess> decadeGuess(const icu::UnicodeString& text) {
    if (auto guess = firstPassing(kDecadeFull, text, [](const Groups& g) -> std::optional<DateGuess> {
            if (!g[1]) return std::nullopt;
            const auto year = readNumber(*g[1] + icu::UnicodeString(u"0"));
            if (!year || *year < kFirstValidYear || *year > kLastValidYear) return std::nullopt;
            return decade(*year);
        })) {
        return guess;
    }
    return firstPassing(kDecadeShort, text, [](const Groups& g) -> std::optional<DateGuess> {
        const auto digit = readNumber(g[1]);
        if (!digit) return std::nullopt;
        return decade(*digit < 3 ? 2000 + 10 * *digit : 1900 + 10 * *digit);
    });
}

std::optional<DateGuess> yearGuess(const icu::UnicodeString& text) {
    if (matchesAnywhere(kCameraCounter, text)) return std::nullopt;
    return firstPassing(kLoneYear, text, [](const Groups& g) -> std::optional<DateGuess> {
        const auto year = readNumber(g[1]);
        if (!year || *year < kFirstValidYear || *year > kLastValidYear) return std::nullopt;
        return makeGuess(*year, Precision::year, std::to_string(*year));
    });
}

// Removes one extension when it is a known image or sidecar extension. The
// extension is the text after the last full stop of the last path component;
// a component that begins with its only full stop has none.
icu::UnicodeString stripKnownExtension(const icu::UnicodeString& text) {
    const int32_t slash = text.lastIndexOf(u'/');
    const int32_t componentStart = slash + 1;
    const int32_t dot = text.lastIndexOf(u'.');
    if (dot <= componentStart || dot + 1 >= text.length()) return text;
    icu::UnicodeString extension(text, dot + 1);
    extension.toLower(icu::Locale::getRoot());
    for (std::u16string_view known : kKnownNameExtensions) {
        if (extension == icu::UnicodeString(false, known.data(), int32_t(known.size()))) {
            return icu::UnicodeString(text, 0, dot);
        }
    }
    return text;
}

// The Spanish words and the English ones they stand for, lower-cased. An
// empty replacement drops the word.
struct WordSwap {
    std::u16string_view spanish;
    std::u16string_view english;
};
constexpr WordSwap kSpanishWords[] = {
    {u"enero", u"january"},      {u"febrero", u"february"},  {u"marzo", u"march"},
    {u"abril", u"april"},        {u"mayo", u"may"},          {u"junio", u"june"},
    {u"julio", u"july"},         {u"agosto", u"august"},     {u"septiembre", u"september"},
    {u"setiembre", u"september"}, {u"octubre", u"october"},  {u"noviembre", u"november"},
    {u"diciembre", u"december"}, {u"ene", u"jan"},           {u"abr", u"apr"},
    {u"ago", u"aug"},            {u"dic", u"dec"},           {u"primavera", u"spring"},
    {u"verano", u"summer"},      {u"oto\u00F1o", u"fall"},   {u"otono", u"fall"},
    {u"invierno", u"winter"},    {u"navidad", u"christmas"}, {u"navidades", u"christmas"},
    {u"nochebuena", u"christmas eve"}, {u"nochevieja", u"new year's eve"},
    {u"de", u""},                {u"del", u""},
};

// Rewrites the Spanish words of a lower-cased text into the English ones that
// the patterns read. "años" or "década" before a number makes it a decade
// ("años 80" gives "80s", "década de 1980" gives "1980s").
icu::UnicodeString withEnglishWords(const icu::UnicodeString& text) {
    icu::UnicodeString result;
    bool decadeNext = false;
    int32_t i = 0;
    const int32_t length = text.length();
    while (i < length) {
        const UChar32 c = text.char32At(i);
        if (u_isalpha(c)) {
            int32_t end = i;
            while (end < length && u_isalpha(text.char32At(end))) end = text.moveIndex32(end, 1);
            const icu::UnicodeString word(text, i, end - i);
            bool swapped = false;
            for (const WordSwap& swap : kSpanishWords) {
                if (word == icu::UnicodeString(false, swap.spanish.data(), int32_t(swap.spanish.size()))) {
                    result.append(icu::UnicodeString(false, swap.english.data(), int32_t(swap.english.size())));
                    swapped = true;
                    break;
                }
            }
            if (word == icu::UnicodeString(u"a\u00F1os") || word == icu::UnicodeString(u"anos") ||
                word == icu::UnicodeString(u"d\u00E9cada") || word == icu::UnicodeString(u"decada")) {
                decadeNext = true;
                swapped = true;
            }
            if (!swapped) {
                result.append(word);
                decadeNext = false;
            }
            i = end;
        } else if (u_isdigit(c) || c == u'\'') {
            int32_t end = i;
            while (end < length && (u_isdigit(text.char32At(end)) || text.char32At(end) == u'\'')) ++end;
            result.append(icu::UnicodeString(text, i, end - i));
            if (decadeNext) result.append(u's');
            decadeNext = false;
            i = end;
        } else {
            result.append(c);
            i = text.moveIndex32(i, 1);
        }
    }
    return result;
}

} // namespace

std::optional<DateGuess> parse(std::string_view text, DateWords words) {
    // Texts of 2 GiB and more are beyond the text library's lengths.
    if (text.size() > std::size_t(INT32_MAX)) return std::nullopt;
    icu::UnicodeString prepared = stripKnownExtension(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))));
    prepared.toLower(icu::Locale::getRoot());
    if (words == DateWords::spanish) prepared = withEnglishWords(prepared);

    using Step = std::optional<DateGuess> (*)(const icu::UnicodeString&);
    static constexpr Step kSteps[] = {timestampGuess,    dayGuess,    holidayGuess,
                                      monthYearGuess,    numericMonthGuess,
                                      seasonGuess,       decadeGuess, yearGuess};
    for (Step step : kSteps) {
        if (auto guess = step(prepared)) return guess;
    }
    return std::nullopt;
}

} // namespace qm::NameDates
