#pragma once
// The window's rules as plain functions: titles, summaries, enabled states,
// the order in which sheets are shown, the time-zone list of the Settings
// window and the choice of the interface language. The widgets only apply
// what these return, so the rules are tested without a window.
//
// Threads: every function is pure; any thread may call them.

#include "QuillmereApp/AppModel.h"

#include <QKeySequence>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::views {

// The main window's title: the open folder's last path component, else the
// product name.
QString windowTitle(const std::optional<std::filesystem::path>& folder);

// The folder's name as shown in its header; empty without a folder.
QString folderName(const std::optional<std::filesystem::path>& folder);

// A shortcut as the menus show it (QKeySequence::NativeText: "Ctrl+Shift+Y"),
// for help texts that name the menu command's shortcut.
QString shortcutText(const QKeySequence& sequence);

// A text with a count, looked up with Qt's plural forms: `many` (with "%n"
// for the count) is the key, and a translation's numerus forms choose the
// form for `count`. Without a translation the English form is `one` for a
// count of 1 and `many` otherwise.
QString countText(const char* context, const char* one, const char* many, long long count);

// "p photo(s)", then "b to change" when b > 0, then "k other file(s) left
// out" when k > 0, joined with " · ", in the window's language.
QString folderSummary(std::size_t photos, std::size_t toChange, std::size_t skipped);

// What the menu commands read of the model, gathered so that their titles
// and enabled states are plain functions of it.
struct CommandInputs {
    bool folderOpen = false;
    OutputMode output = OutputMode::copies;
    bool running = false;
    bool hasRunTask = false;
    bool hasSelection = false;
    bool hasPhotos = false;
    bool hasPending = false;
    bool hasBatchItems = false;
    bool hasMode = false;

    static CommandInputs of(const AppModel& model);
};

// The enabled state of each command that can be disabled.
struct CommandStates {
    bool closeFolder = false;
    bool write = false;
    bool stopWriting = false;
    bool apply = false;
    bool clearPending = false;
    bool operator==(const CommandStates&) const = default;
};
CommandStates commandStates(const CommandInputs& inputs);

// The English titles (translation keys) of the two commands whose titles
// follow the model.
const char* writeCommandTitle(OutputMode output);
const char* applyCommandTitle(bool hasSelection);

// The sheets that the main window presents from the model's flags.
enum class SheetKind { report, history, importGuide };
// The sheet to show next while several flags are raised: report, then undo
// history, then the import guide; nothing when no flag is raised.
std::optional<SheetKind> nextSheet(bool showReport, bool showHistory, bool showImportGuide);

// The time zones offered by the Settings window: the system's zone first,
// then the fixed list, each identifier once.
const std::vector<std::string>& fixedTimeZones();
std::vector<std::string> timeZoneChoices(const std::string& systemZone);
// An identifier as the picker shows it: every "_" a space.
QString zoneTitle(const std::string& identifier);

// The steps offered between photos that share a date, in seconds.
inline constexpr double stepChoices[] = {1, 5, 60};

// The Settings window's tabs, by the tag kept in the settings; an unknown
// tag shows General.
inline constexpr const char* settingsTabKey = "settingsTab";
int settingsTabIndex(const QString& tag);
QString settingsTabTag(int index);

// The interface language, "en" or "es": the first of the user's languages
// (most preferred first) whose language code is one of the two; "en" when
// none is.
QString chooseLanguage(const QStringList& userLanguages);

// The confirmation's title for n originals.
QString confirmTitle(std::size_t count);

} // namespace qm::views
