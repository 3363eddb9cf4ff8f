/*
 * Turns text from outside the program into filesystem paths. File URIs from arguments and from
 * drops both end in pathFromFileUri, while any other argument is joined to the working folder.
 * terminalRequest and foldersFromArguments walk the same command line separately and share the
 * withValue table, so both skip the same option values. Nothing here looks at the disk, so a
 * returned path may not exist or may not be a folder.
 */
#include "QuillmereApp/Views/FolderArguments.h"

#include <QList>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace qm::views {

namespace fs = std::filesystem;

namespace {

// Gives -1 for a character that is no hex digit; the caller must test for it before combining two
// digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only `text` is lowered, so `prefix` has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char p, char t) { return std::tolower(static_cast<unsigned char>(t)) == p; });
}

} // namespace

std::optional<fs::path> pathFromFileUri(std::string_view uri)
{
    if (!startsWithNoCase(uri, "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    // A query or fragment is not part of the path.
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        // The size test matters: the prefix test alone would also accept a longer host that merely
        // begins with "localhost".
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    std::string bytes;
    bytes.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            bytes.push_back(rest[i]);
            continue;
        }
        // Both digits must lie inside the text. In "/a%20b" the percent sign is at 2 and the size
        // is 6, so 4 is a valid index; "/a%2" is refused.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hexValue(rest[i + 1]);
        const int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%20" gives 2 * 16 + 0 = 32, a space. Values above 127 keep their bit pattern in the
        // cast, so multi-byte names are rebuilt byte by byte.
        const char byte = static_cast<char>(high * 16 + low);
        // System calls take paths as NUL-terminated strings, so "/a%00b" would otherwise open
        // "/a".
        if (byte == '\0') return std::nullopt;
        bytes.push_back(byte);
        i += 2;
    }
    return fs::path(bytes);
}

std::optional<fs::path> pathFromArgument(std::string_view argument, const fs::path& workingFolder)
{
    if (argument.empty()) return std::nullopt;
    if (startsWithNoCase(argument, "file:")) return pathFromFileUri(argument);
    fs::path path{std::string(argument)};
    // The result is absolute only if `workingFolder` is; "." and ".." parts stay as they are.
    if (path.is_relative()) path = workingFolder / path;
    return path;
}

namespace {

// Options that QApplication reads from the command line, with a value.
constexpr std::array<std::string_view, 12> withValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowtitle",
    "-qwindowicon", "-display", "-geometry", "-style", "-stylesheet", "-session"};

} // namespace

TerminalRequest terminalRequest(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes empty text, because a string_view must not be built from a null
        // pointer.
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h" || argument == "--help-all") return TerminalRequest::help;
        if (argument == "--version" || argument == "-v") return TerminalRequest::version;
        std::string_view name = argument;
        // Dropping one dash lets "--style" match the table's "-style".
        if (name.starts_with("--")) name.remove_prefix(1);
        // Only an exact name skips the next argument; "-style=x" carries its value itself. The
        // extra step may pass the end, which the loop condition catches.
        if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) ++i;
    }
    return TerminalRequest::none;
}

int answerOnTerminal(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Puts the right dates on scanned prints and old-camera photos."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("folder"),
                                 QStringLiteral("A folder of photos to open (a path or a file:// URL)."),
                                 QStringLiteral("[folder…]"));
    // Qt's own options are the window's business; only help and version
    // are answered here, and both end the program.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // Unlike process(), parse() does not end the program over an option it does not know, such as
    // one of Qt's own.
    parser.parse(application.arguments());
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    parser.showHelp(0);
}

std::vector<fs::path> foldersFromArguments(int argc, const char* const* argv, const fs::path& workingFolder)
{
    std::vector<fs::path> folders;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        // Only the first "--" is a marker. After it a name such as "-old" counts as a folder, and
        // so does a second "--".
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        // An option missing from the table is dropped alone, so the argument after it is still
        // read as a folder.
        if (!optionsEnded && argument.starts_with('-')) {
            std::string_view name = argument;
            if (name.starts_with("--")) name.remove_prefix(1);
            if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) ++i;
            continue;
        }
        if (auto path = pathFromArgument(argument, workingFolder)) folders.push_back(std::move(*path));
    }
    return folders;
}

std::optional<fs::path> firstDroppedPath(const QMimeData& data)
{
    const QString uriListType = QStringLiteral("text/uri-list");
    if (data.hasFormat(uriListType)) {
        // The raw list keeps the escapes of names that are not UTF-8.
        const QList<QByteArray> lines = data.data(uriListType).split('\n');
        for (QByteArray line : lines) {
            // Lines of a URI list end in CR LF; the split leaves the CR, which trimming removes.
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith('#')) continue;
            // The first real entry decides, even when it names no local file; later entries are
            // not tried.
            return pathFromFileUri(std::string_view(line.constData(), std::size_t(line.size())));
        }
        return std::nullopt;
    }
    const QList<QUrl> urls = data.urls();
    if (urls.isEmpty()) return std::nullopt;
    const QByteArray encoded = urls.first().toEncoded();
    return pathFromFileUri(std::string_view(encoded.constData(), std::size_t(encoded.size())));
}

} // namespace qm::views
