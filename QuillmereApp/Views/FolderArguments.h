#pragma once
// Folders handed to the application from outside: program arguments (paths
// or file:// URIs, as a desktop entry's %U passes them) and drops from a
// file manager (text/uri-list). Paths stay as the bytes the system gave, so
// that a folder name that is not UTF-8 still opens.
//
// Threads: pure functions; any thread.

#include <QByteArray>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

class QMimeData;

namespace qm::views {

// The local path of a "file:" URI ("file:///a%20b", "file://localhost/a"),
// percent escapes decoded to bytes; nothing for another scheme, a remote
// host, a relative path or an escape that decodes to NUL.
std::optional<std::filesystem::path> pathFromFileUri(std::string_view uri);

// One program argument as an absolute path: a file URI as above, else a path
// taken relative to `workingFolder`. Nothing for an empty argument or a URI
// that names no local file.
std::optional<std::filesystem::path> pathFromArgument(std::string_view argument,
                                                      const std::filesystem::path& workingFolder);

// The folders named by the program's arguments, in order, leaving out the
// options of Qt's own command line (and their values).
std::vector<std::filesystem::path> foldersFromArguments(int argc, const char* const* argv,
                                                        const std::filesystem::path& workingFolder);

// What the command line asks of the terminal rather than of a window:
// "--help" (or "-h", "--help-all") or "--version" (or "-v"), whichever comes
// first among the options before "--". The value of a Qt option is skipped,
// as above, so "-style -v" asks nothing.
enum class TerminalRequest { none, help, version };
TerminalRequest terminalRequest(int argc, const char* const* argv);

// Answers a terminal request on standard output, the way Qt programs do
// (QCommandLineParser), and returns the program's exit status. Needs no
// display: it runs on a QCoreApplication of its own.
int answerOnTerminal(int argc, char** argv);

// The first local file of a drop: the first entry of its text/uri-list (or,
// without one, of its URLs); nothing when the drop carries no local file.
std::optional<std::filesystem::path> firstDroppedPath(const QMimeData& data);

} // namespace qm::views
