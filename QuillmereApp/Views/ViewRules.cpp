/*
 * Holds the decisions behind the window's texts, command states, sheets and settings as functions
 * that draw nothing and change no model. `CommandInputs::of` is the one place that reads the
 * model; it takes a snapshot from which `commandStates` works, so the rules can be tried with
 * plain values. Texts with a count go through `countText`, except the confirmation title, which
 * picks its own form.
 */
#include "QuillmereApp/Views/ViewRules.h"

#include "QuillmereKit/DateGuess.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <climits>

namespace qm::views {

QString shortcutText(const QKeySequence& sequence) { return sequence.toString(QKeySequence::NativeText); }

QString countText(const char* context, const char* one, const char* many, long long count)
{
    // Qt's lookup takes an int count; counts beyond it keep the plural form.
    const int lookupCount = count > INT_MAX ? INT_MAX : count < INT_MIN ? INT_MIN : static_cast<int>(count);
    const QString number = QString::number(count);
    // This is what Qt returns when it finds no translation: the source text with the number filled
    // in. Getting exactly this back therefore means that the English form must be chosen here. For
    // a count of 1, "1 photos" comes back and is replaced by "1 photo".
    const QString untranslated = QString::fromUtf8(many).replace(QLatin1String("%n"), QString::number(lookupCount));
    QString found = QCoreApplication::translate(context, many, nullptr, lookupCount);
    if (found == untranslated) found = QString::fromUtf8(count == 1 ? one : many).replace(QLatin1String("%n"), number);
    else if (lookupCount != count) found.replace(QString::number(lookupCount), number);
    return found;
}

QString folderName(const std::optional<std::filesystem::path>& folder)
{
    if (!folder) return {};
    std::filesystem::path path = *folder;
    // "/photos/" names the folder "photos", not "".
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    // The root folder "/" has no last component, so its name is an empty string.
    return QString::fromStdString(path.filename().string());
}

QString windowTitle(const std::optional<std::filesystem::path>& folder)
{
    if (!folder) return QString::fromUtf8(Brand::name.data(), qsizetype(Brand::name.size()));
    return folderName(folder);
}

QString folderSummary(std::size_t photos, std::size_t toChange, std::size_t skipped)
{
    // Capped before the cast, so that a huge size cannot turn into a negative count.
    const auto count = [](std::size_t n) { return static_cast<long long>(std::min<std::size_t>(n, LLONG_MAX)); };
    // The photo count is shown even when it is zero, the other two only above zero: 12, 3 and 0
    // give "12 photos · 3 to change".
    QStringList pieces{countText("FolderHeader", "%n photo", "%n photos", count(photos))};
    if (toChange > 0) pieces << countText("FolderHeader", "%n to change", "%n to change", count(toChange));
    if (skipped > 0)
        pieces << countText("FolderHeader", "%n other file left out", "%n other files left out", count(skipped));
    return pieces.join(QStringLiteral(" \u00B7 "));
}

// The values are copied and do not follow the model, so a new snapshot is needed after each
// change.
CommandInputs CommandInputs::of(const AppModel& model)
{
    CommandInputs inputs;
    inputs.folderOpen = model.folder().has_value();
    inputs.output = model.output();
    inputs.running = model.running();
    inputs.hasRunTask = model.runTask() != nullptr;
    inputs.hasSelection = !model.selection().empty();
    inputs.hasPhotos = !model.photos().empty();
    inputs.hasPending = !model.pending().empty();
    inputs.hasBatchItems = !model.batchItems().empty();
    inputs.hasMode = model.mode().has_value();
    return inputs;
}

// Writing and stopping exclude each other through `running`. Applying needs a mode and photos but
// no selection, since without one it covers all photos, as `applyCommandTitle` says.
CommandStates commandStates(const CommandInputs& inputs)
{
    CommandStates states;
    states.closeFolder = inputs.folderOpen;
    states.write = inputs.hasBatchItems && !inputs.running;
    states.stopWriting = inputs.running;
    states.apply = inputs.hasMode && inputs.hasPhotos;
    states.clearPending = inputs.hasPending;
    return states;
}

const char* writeCommandTitle(OutputMode output)
{
    return output == OutputMode::inPlace ? "Write Dates to Originals\u2026" : "Write Dated Copies";
}

const char* applyCommandTitle(bool hasSelection)
{
    return hasSelection ? "Apply to Selected Photos" : "Apply to All Photos";
}

// Gives one sheet at a time, in a fixed order. With the report and history flags both up, the
// report comes first and the history follows once the report's flag is lowered.
std::optional<SheetKind> nextSheet(bool showReport, bool showHistory, bool showImportGuide)
{
    if (showReport) return SheetKind::report;
    if (showHistory) return SheetKind::history;
    if (showImportGuide) return SheetKind::importGuide;
    return std::nullopt;
}

const std::vector<std::string>& fixedTimeZones()
{
    static const std::vector<std::string> zones = {
        "America/New_York", "America/Chicago",    "America/Denver",   "America/Phoenix",
        "America/Los_Angeles", "America/Anchorage", "Pacific/Honolulu", "America/Halifax",
        "America/Toronto",  "America/Vancouver",  "America/Mexico_City", "America/Sao_Paulo",
        "Europe/London",    "Europe/Dublin",      "Europe/Paris",     "Europe/Berlin",
        "Europe/Rome",      "Europe/Madrid",      "Europe/Athens",    "Africa/Johannesburg",
        "Asia/Dubai",       "Asia/Kolkata",       "Asia/Manila",      "Asia/Shanghai",
        "Asia/Tokyo",       "Asia/Seoul",         "Australia/Perth",  "Australia/Sydney",
        "Pacific/Auckland", "UTC",
    };
    return zones;
}

// The system's zone comes first and is not repeated further down: "Europe/Paris" gives 30 choices,
// a zone outside the fixed list 31.
std::vector<std::string> timeZoneChoices(const std::string& systemZone)
{
    std::vector<std::string> choices;
    choices.reserve(fixedTimeZones().size() + 1);
    auto add = [&](const std::string& zone) {
        if (std::find(choices.begin(), choices.end(), zone) == choices.end()) choices.push_back(zone);
    };
    add(systemZone);
    for (const auto& zone : fixedTimeZones()) add(zone);
    return choices;
}

// For display only: "America/New_York" becomes "America/New York", which is no longer a valid
// identifier, so callers must keep the original.
QString zoneTitle(const std::string& identifier)
{
    return QString::fromStdString(identifier).replace(QLatin1Char('_'), QLatin1Char(' '));
}

// The inverse of `settingsTabTag` for the tabs 0 and 1; an unknown tag or index falls back to the
// general tab in both.
int settingsTabIndex(const QString& tag)
{
    return tag == QLatin1String("privacy") ? 1 : 0;
}

QString settingsTabTag(int index)
{
    return index == 1 ? QStringLiteral("privacy") : QStringLiteral("general");
}

QString chooseLanguage(const QStringList& userLanguages)
{
    for (const QString& identifier : userLanguages) {
        const QLocale locale(identifier);
        // Qt turns a name it does not know into the C locale, in which case the identifier itself
        // is cut down to its language part.
        QString code = locale.language() == QLocale::C ? identifier : QLocale::languageToCode(locale.language());
        code = code.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        // The user's order decides: "fr-FR" followed by "es-MX" gives "es". An empty list, or one
        // without a match, ends in English.
        if (code == QLatin1String("en") || code == QLatin1String("es")) return code;
    }
    return QStringLiteral("en");
}

QString confirmTitle(std::size_t count)
{
    // Both English forms are separate source texts, each looked up with a plain %1, so a
    // translation sees only this one-or-many split.
    const char* text = count == 1 ? "Change %1 original photo?" : "Change %1 original photos?";
    return QCoreApplication::translate("ContentView", text).arg(count);
}

} // namespace qm::views
