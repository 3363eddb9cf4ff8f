// One locale for the dates of the model and of Qt's widgets.

#include "AppTestSupport.h"

#include "QuillmereApp/AppLocale.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <unicode/locid.h>

namespace qm::test {
namespace {

// The lookup is passed in as a function, so the rows do not depend on the environment the tests
// run in. LC_ALL beats LC_TIME, which beats LANG; the encoding and the modifier are cut off, so
// "sr_RS@latin" gives "sr_RS".
TEST(AppLocale, TheUsersDateLocaleFollowsTheCLibrarysOrder)
{
    struct Row {
        const char* what;
        std::map<std::string, std::string> environment;
        const char* name;
    };
    const Row rows[] = {
        {"nothing set", {}, "C"},
        {"LANG only", {{"LANG", "en_GB.UTF-8"}}, "en_GB"},
        {"LC_TIME beats LANG", {{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "de_DE"},
        {"LC_ALL beats both", {{"LANG", "en_US"}, {"LC_TIME", "de_DE"}, {"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR"},
        {"an empty value is not set", {{"LC_ALL", ""}, {"LC_TIME", ""}, {"LANG", "ja_JP.UTF-8"}}, "ja_JP"},
        {"a modifier is dropped", {{"LC_TIME", "sr_RS@latin"}}, "sr_RS"},
        {"POSIX", {{"LANG", "POSIX"}}, "C"},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}, "C"},
    };
    for (const Row& row : rows) {
        const std::string name = AppLocale::userTimeLocaleName([&](const char* variable) -> std::optional<std::string> {
            const auto found = row.environment.find(variable);
            // An absent variable gives nullopt, while one set to "" gives an empty text. Both must
            // let the next variable decide, and the row with two empty values covers the second
            // case.
            if (found == row.environment.end()) return std::nullopt;
            return found->second;
        });
        EXPECT_EQ(name, row.name) << row.what;
    }
}

TEST(AppLocale, IcuNamesOfQtLocales)
{
    EXPECT_EQ(AppLocale::icuLocaleName(QLocale(QLocale::German, QLocale::Germany)), "de_DE");
    // The script stays in the name when it is not the usual one of the language, as Latin is for
    // Serbian here.
    EXPECT_EQ(AppLocale::icuLocaleName(QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia)),
              "sr_Latn_RS");
    EXPECT_EQ(AppLocale::icuLocaleName(QLocale::c()), "en_US_POSIX");
}

// ICU puts a narrow no-break space before "PM" where Qt puts a space; the
// texts are compared with every kind of space made plain.
QString plainSpaces(QString text)
{
    for (QChar& c : text)
        if (c.isSpace()) c = u' ';
    return text;
}

// Puts the tests' own locale back however the test ends.
struct LocaleBack {
    // The adopted locale is state of the whole process, so a test that left it changed would alter
    // the date texts of later tests.
    ~LocaleBack() { AppLocale::adopt(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

TEST(AppLocale, TheModelsDateTextsShowTheDateAsQtsWidgetsDo)
{
    // Declared first and so destroyed last, after the model and the harness are gone.
    LocaleBack back;
    Harness harness;
    AppModel model(false, harness.services());
    model.setZoneID("UTC");
    const Instant noonUTC = instantFromUnix(550'670'400); // 1987-06-14 12:00 UTC
    // Only Qt's locale changes here; ICU's default stays American English.
    for (const char* name : {"en_US", "de_DE", "fr_FR", "ja_JP", "en_GB", "pt_BR"}) {
        QLocale::setDefault(QLocale(name));
        // A default-constructed QLocale takes the default set just above.
        const QString date = plainSpaces(QLocale().toString(QDate(1987, 6, 14), QLocale::ShortFormat));
        const QString time = plainSpaces(QLocale().toString(QTime(12, 0), QLocale::ShortFormat));
        const QString text = plainSpaces(QString::fromStdString(model.shortDateText(noonUTC)));
        // Only the start and the end of the text are compared, which leaves open what joins the
        // date and the time.
        EXPECT_TRUE(text.startsWith(date)) << name << ": " << text.toStdString() << " / " << date.toStdString();
        EXPECT_TRUE(text.endsWith(time)) << name << ": " << text.toStdString() << " / " << time.toStdString();
    }

    AppLocale::adopt(QLocale(QLocale::German, QLocale::Germany));
    // From here on ICU's default changes too. The same model is asked again, so its texts must
    // follow the new locale without a new model.
    EXPECT_STREQ(icu::Locale::getDefault().getName(), "de_DE");
    EXPECT_EQ(model.mediumDateText(noonUTC), "14.06.1987, 12:00");
    AppLocale::adopt(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(model.mediumDateText(noonUTC), "Jun 14, 1987, 12:00\u202FPM");
}

TEST(AppLocale, DatesFollowTheNamedLocaleElseTheWindowsLanguage)
{
    // A named locale wins over the window's language: "en_GB" with "es" gives British English. "C"
    // names no language, so there the window's language decides.
    struct Row {
        const char* userTimeLocale;
        const char* windowLanguage;
        QLocale expected;
    };
    const Row rows[] = {
        {"en_GB", "es", QLocale(QLocale::English, QLocale::UnitedKingdom)},
        {"de_DE", "en", QLocale(QLocale::German, QLocale::Germany)},
        {"es_ES", "en", QLocale(QLocale::Spanish, QLocale::Spain)},
        {"C", "es", QLocale(QLocale::Spanish, QLocale::Spain)},
        {"C", "en", QLocale(QLocale::English, QLocale::UnitedStates)},
    };
    for (const Row& row : rows) {
        const QLocale locale = AppLocale::localeForDates(row.userTimeLocale, QString::fromLatin1(row.windowLanguage));
        EXPECT_EQ(locale.name(), row.expected.name()) << row.userTimeLocale << " / " << row.windowLanguage;
    }
}

// A date field formats with `dateTimeEditFormat` as Qt's date-time edits do;
// what it shows is the model's text of the same date, letter for letter.
TEST(AppLocale, DateFieldsShowTheDateAsTheModelsTextsDo)
{
    LocaleBack back;
    Harness harness;
    AppModel model(false, harness.services());
    model.setZoneID("UTC");
    const Instant noonUTC = instantFromUnix(550'670'400); // 1987-06-14 12:00 UTC
    // Noon and 21:20 together tell a 12-hour clock from a 24-hour one: the evening is 9:20 with a
    // PM mark or 21:20.
    const Instant evening = instantFromUnix(714'000'000); // 1992-08-17 21:20 UTC
    for (const char* name : {"en_US", "en_GB", "es_ES", "de_DE", "fr_FR", "ja_JP", "pt_BR", "C"}) {
        const QLocale locale = std::string_view(name) == "C" ? QLocale::c() : QLocale(QString::fromLatin1(name));
        AppLocale::adopt(locale);
        const QString format = AppLocale::dateTimeEditFormat(locale);
        for (const Instant instant : {noonUTC, evening}) {
            // The wall clock is taken in UTC because the model's zone is UTC; with another zone
            // the hours would differ for a reason that has nothing to do with the format.
            const QDateTime wallClock = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(unixFromInstant(instant)), Qt::UTC);
            EXPECT_EQ(locale.toString(wallClock, format).toStdString(), model.mediumDateText(instant))
                << name << " with the format " << format.toStdString();
        }
        // The comparison above would also pass if both sides showed two digits of the year, so the
        // full year is asked for separately.
        EXPECT_TRUE(format.contains(QLatin1String("yyyy"))) << name << ": " << format.toStdString();
    }
}

} // namespace
} // namespace qm::test
