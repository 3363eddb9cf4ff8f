/*
 * Shows files in the desktop's file manager and starts installed applications from their desktop
 * entries. Revealing goes over D-Bus first and falls back to opening the containing folders
 * through the launcher when the bus is not connected or the call fails. For applications,
 * applicationURL turns an identifier into the path of an entry file, and openApplication takes
 * such a path, reads the file and starts its Exec command. The DesktopEntry functions do the
 * lookup and parsing for both.
 */
#include "QuillmereApp/DesktopWorkspace.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <system_error>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

namespace {

QString pathText(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// Opens each folder among the items, and each folder that holds a file among
// them, once, in the order of the items, with the desktop's default opener.
// True when an opener was started for at least one of them.
bool openContainingFolders(const DesktopWorkspace::Launcher& launcher, const std::vector<fs::path>& items)
{
    bool started = false;
    std::vector<fs::path> opened;
    for (const fs::path& item : items) {
        std::error_code error;
        fs::path target = fs::absolute(item, error);
        if (error) continue;
        // A path that no longer exists or can't be examined counts as a file, so its parent is
        // opened. The items /p/a.jpg, /p/b.jpg and /p lead to one launch, for /p.
        if (!fs::is_directory(target, error)) target = target.parent_path();
        if (std::find(opened.begin(), opened.end(), target) != opened.end()) continue;
        // Noted before the launch, so a folder whose opener did not start is not tried again for
        // the next item.
        opened.push_back(target);
        if (launcher(QStringLiteral("xdg-open"), {pathText(target)})) started = true;
    }
    return started;
}

std::vector<fs::path> xdgApplicationFolders()
{
    std::vector<fs::path> folders;
    // Qt lists the user's own folder ahead of the system ones, and find takes the first match, so
    // a user's entry overrides a system entry of the same name.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        folders.emplace_back(QFile::encodeName(folder).toStdString());
    return folders;
}

// The launcher is called with two arguments, while the Qt function has further defaulted
// parameters that a plain function pointer would not supply.
bool startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // The carriage return is dropped too, so that group headers and values still match in files
    // with CRLF line ends.
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Undoes the first of two layers of escaping; execArguments undoes the second inside quotes. Four
// backslashes in an Exec line become two here and one there. A single backslash at the very end is
// kept.
std::string unescaped(std::string_view value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text.push_back(value[i]);
            continue;
        }
        switch (const char next = value[++i]) {
        case 's': text.push_back(' '); break;
        case 'n': text.push_back('\n'); break;
        case 't': text.push_back('\t'); break;
        case 'r': text.push_back('\r'); break;
        case '\\': text.push_back('\\'); break;
        default:
            // Other escapes belong to the Exec quoting rules; keep them.
            text.push_back('\\');
            text.push_back(next);
        }
    }
    return text;
}

} // namespace

std::optional<fs::path> DesktopEntry::find(std::string_view identifier, const std::vector<fs::path>& folders)
{
    // The identifier becomes a file name, so a slash must not lead the search out of the given
    // folders, and a null character would cut the name short. The empty check comes first because
    // front() needs at least one character.
    if (identifier.empty() || identifier.front() == '.' || identifier.find('/') != std::string_view::npos ||
        identifier.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string name = std::string(identifier) + ".desktop";
    for (const fs::path& folder : folders) {
        std::error_code error;
        const fs::path candidate = folder / name;
        // An error counts as not found in this folder, and the search moves on to the next.
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> DesktopEntry::value(std::string_view entryText, std::string_view key)
{
    // Other groups, such as those for extra actions, can have an Exec or Name of their own, so
    // keys count only inside the main group.
    bool inEntryGroup = false;
    while (!entryText.empty()) {
        const auto end = entryText.find('\n');
        const std::string_view line = trimmed(entryText.substr(0, end));
        // The last line may lack a newline; emptying the text then ends the loop.
        entryText = end == std::string_view::npos ? std::string_view{} : entryText.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // The split is at the first equals sign, so the value may contain more of them. Keys must
        // match whole: "Name[de]" does not answer for "Name". The first match wins, and a key with
        // nothing after the sign gives an empty string, not nothing.
        if (trimmed(line.substr(0, equals)) == key) return unescaped(trimmed(line.substr(equals + 1)));
    }
    return std::nullopt;
}

// Splits a command line at blanks outside quotes and removes field codes instead of filling them
// in, since openApplication passes no files. For example, app --open %U "my file" gives app,
// --open and my file. Malformed text yields nothing at all rather than a partial command.
std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view exec)
{
    std::vector<std::string> arguments;
    std::string current;
    bool started = false;    // something (a character or quotes) belongs to the argument
    bool fieldCode = false;  // a field code was removed from it
    auto finish = [&] {
        // An argument that was only a field code disappears with it.
        if (started && !(current.empty() && fieldCode)) arguments.push_back(current);
        current.clear();
        started = fieldCode = false;
    };

    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t') {
            finish();
        } else if (c == '"') {
            // Set even when nothing stands between the quotes, so "" gives an empty argument.
            // Quoted text also joins what touches it: a"b c"d is the single argument ab cd.
            started = true;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                // Only a quote, backtick, dollar sign or backslash can be escaped here; before any
                // other character the backslash is kept as text.
                if (exec[i] == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    current.push_back(exec[++i]);
                } else if (exec[i] == '"') {
                    closed = true;
                    break;
                } else {
                    current.push_back(exec[i]);
                }
            }
            if (!closed) return std::nullopt;
        } else if (c == '%') {
            if (i + 1 == exec.size()) return std::nullopt;
            const char code = exec[++i];
            if (code == '%') {
                current.push_back('%');
                started = true;
            } else if (std::string_view("fFuUdDnNickvm").find(code) != std::string_view::npos) {
                // The flag matters only when nothing else is in the argument: %f alone vanishes,
                // while --file=%f stays as --file=.
                fieldCode = true;
                started = true;
            } else {
                return std::nullopt;
            }
        } else {
            current.push_back(c);
            started = true;
        }
    }
    // The last argument has no blank after it to end it.
    finish();
    // openApplication relies on this: the first argument is the program and must have a name.
    if (arguments.empty() || arguments.front().empty()) return std::nullopt;
    return arguments;
}

DesktopWorkspace::DesktopWorkspace()
    : DesktopWorkspace(QDBusConnection::sessionBus(), xdgApplicationFolders(), &startDetached)
{
}

DesktopWorkspace::DesktopWorkspace(QDBusConnection bus, std::vector<fs::path> applicationFolders, Launcher launcher)
    : bus_(std::move(bus)), applicationFolders_(std::move(applicationFolders)), launcher_(std::move(launcher))
{
}

void DesktopWorkspace::reveal(const std::vector<fs::path>& items)
{
    std::vector<fs::path> absolute;
    QStringList uris;
    for (const fs::path& item : items) {
        std::error_code error;
        fs::path path = fs::absolute(item, error);
        if (error) continue;
        uris << QUrl::fromLocalFile(pathText(path)).toString(QUrl::FullyEncoded);
        absolute.push_back(std::move(path));
    }
    if (absolute.empty()) return;
    // Without a bus the folders are opened at once, and revealFailed may run before this method
    // returns.
    if (!bus_.isConnected()) {
        if (!openContainingFolders(launcher_, absolute) && revealFailed) revealFailed(absolute);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // The answer is awaited on the event loop: a file manager that has to be
    // started first must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), awaiting_.get());
    // The handler works on copies of the launcher, the callback and the paths, so it does not
    // touch this object when the answer arrives. The watcher is a child of awaiting_, so
    // destroying that object also drops the outstanding answer.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, launcher = launcher_, failed = revealFailed, absolute = std::move(absolute)] {
                         // The order of the conditions matters: folders are opened only after an
                         // error, and failure is reported only when no opener started.
                         if (watcher->isError() && !openContainingFolders(launcher, absolute) && failed)
                             failed(absolute);
                         // Deleted later because the watcher is still sending the signal that runs
                         // this handler.
                         watcher->deleteLater();
                     });
}

// Returns the path of the entry file, not of the program, which is the form openApplication takes.
// An entry without a Type is refused, one without Hidden is accepted. A hidden entry in an earlier
// folder ends the search, even if a later folder has a usable one.
std::optional<fs::path> DesktopWorkspace::applicationURL(std::string_view identifier)
{
    const std::optional<fs::path> entry = DesktopEntry::find(identifier, applicationFolders_);
    if (!entry) return std::nullopt;
    const auto text = FileOps::readFile(*entry);
    if (!text) return std::nullopt;
    // A hidden entry stands for an application that was removed.
    if (DesktopEntry::value(*text, "Type") != "Application" || DesktopEntry::value(*text, "Hidden") == "true")
        return std::nullopt;
    return entry;
}

void DesktopWorkspace::openApplication(const fs::path& application)
{
    // The file is read afresh, as it may have changed since applicationURL looked at it. An
    // unreadable file, a missing Exec or a malformed command ends the method without a word to the
    // caller.
    const auto text = FileOps::readFile(application);
    if (!text) return;
    const std::optional<std::string> exec = DesktopEntry::value(*text, "Exec");
    if (!exec) return;
    const auto arguments = DesktopEntry::execArguments(*exec);
    if (!arguments) return;
    QStringList rest;
    // Starts at 1 because element 0 is the program, passed separately below.
    for (std::size_t i = 1; i < arguments->size(); ++i) rest << QString::fromStdString((*arguments)[i]);
    launcher_(QString::fromStdString(arguments->front()), rest);
}

} // namespace qm
