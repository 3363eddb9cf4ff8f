#pragma once
// The real desktop workspace, apart from the model so that only the program
// (and the tests of this file) link D-Bus.
//
// It asks the file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) to show items selected, all in one
// call; when no file manager answers it opens each folder that holds them
// with xdg-open. An application is
// found by its desktop entry "<identifier>.desktop" in the XDG application
// folders and started from the entry's Exec line, split into arguments and
// run directly, never through a shell. An identifier without a desktop entry
// names no installed application and nothing is started.
//
// Threads: main thread only. Nothing here waits for the file manager or the
// started program.

#include "QuillmereApp/Workspace.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class DesktopWorkspace final : public Workspace {
public:
    // Starts a program with its arguments, detached; true when it started.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

    // The session bus, the XDG application folders and QProcess.
    DesktopWorkspace();
    // For tests: another bus (a disconnected one to force the fallback), the
    // folders searched for desktop entries, and the launcher.
    DesktopWorkspace(QDBusConnection bus, std::vector<std::filesystem::path> applicationFolders, Launcher launcher);

    using Workspace::reveal;
    void reveal(const std::vector<std::filesystem::path>& items) override;
    std::optional<std::filesystem::path> applicationURL(std::string_view identifier) override;
    void openApplication(const std::filesystem::path& application) override;

private:
    QDBusConnection bus_;
    std::vector<std::filesystem::path> applicationFolders_;
    Launcher launcher_;
    // The parent of the file manager's answers still awaited, so that those
    // the workspace outlives are dropped with it rather than left behind.
    std::unique_ptr<QObject> awaiting_ = std::make_unique<QObject>();
};

namespace DesktopEntry {

// The first "<identifier>.desktop" in the folders, in their order, that is
// an ordinary file. Nothing for an identifier that is empty, starts with a
// period or holds a "/" (it would name a file elsewhere).
std::optional<std::filesystem::path> find(std::string_view identifier,
                                          const std::vector<std::filesystem::path>& folders);

// The value of a key in the "[Desktop Entry]" group of an entry's text, with
// the escapes \s \n \t \r \\ undone; nothing when the key is absent.
std::optional<std::string> value(std::string_view entryText, std::string_view key);

// An Exec value split into the program and its arguments by the desktop
// entry quoting rules: arguments separated by spaces, double-quoted
// arguments with \" \` \$ \\ escapes, "%%" for a percent sign, and field
// codes (%f %F %u %U %i %c %k and the deprecated ones) removed, an argument
// that is only a field code with it. Nothing for an unterminated quote, an
// unknown field code or an empty command.
std::optional<std::vector<std::string>> execArguments(std::string_view exec);

} // namespace DesktopEntry
} // namespace qm
