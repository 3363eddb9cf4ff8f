/*
 * Checks how URIs, command-line arguments and dropped data become local paths, and when the
 * command line asks for help or version text in place of a window. The URI test fixes the decoding
 * rules, and the argument and drop tests then use URIs in their own inputs. A value that names no
 * local file gives an empty optional or is left out of the list. Relative names are joined to the
 * directory the caller passes in.
 */
#include "QuillmereApp/Views/FolderArguments.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace qm::views;

TEST(FolderArguments, FileUrisDecodeToLocalBytes)
{
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///home/ana/Summer%201992", "/home/ana/Summer 1992"},
        {"file://localhost/home/ana/x", "/home/ana/x"},
        {"FILE:///tmp/a", "/tmp/a"},
        {"file:/tmp/a", "/tmp/a"},
        {"file:///tmp/Fotos%20de%20Espa%C3%B1a", "/tmp/Fotos de Espa\xC3\xB1" "a"},
        // A name that is not UTF-8 keeps its byte.
        {"file:///tmp/caf%E9", std::string("/tmp/caf\xE9")},
        {"file:///tmp/a?query#frag", "/tmp/a"},
        {"file://otherhost/tmp/a", std::nullopt},
        {"file://localhost.evil/tmp/a", std::nullopt},
        {"http://example.com/a", std::nullopt},
        {"file:relative", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"file:///tmp/a%zz", std::nullopt},
        {"file:///tmp/a%2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto path = pathFromFileUri(c.uri);
        ASSERT_EQ(path.has_value(), c.path.has_value());
        // The assertion above has already matched both optionals, so c.path holds a value whenever
        // path does.
        if (path) {
            EXPECT_EQ(path->native(), *c.path);
        }
    }
}

TEST(FolderArguments, ArgumentsArePathsOrUrisAndSkipQtOptions)
{
    // "-platform" takes the next argument as its value, so "offscreen" is no folder, while
    // "--style=fusion" carries its value itself. After "--" a leading dash no longer marks an
    // option, so "-dash" becomes /work/-dash. The empty argument adds nothing.
    const char* argv[] = {"quillmere", "-platform",  "offscreen", "Scans", "file:///tmp/b",
                          "--style=fusion", "/abs/c", "--",        "-dash", ""};
    const auto folders = foldersFromArguments(int(std::size(argv)), argv, "/work");
    const std::vector<fs::path> expected = {"/work/Scans", "/tmp/b", "/abs/c", "/work/-dash"};
    EXPECT_EQ(folders, expected);
    EXPECT_FALSE(pathFromArgument("", "/work"));
    EXPECT_FALSE(pathFromArgument("file://remote/x", "/work"));
}

TEST(FolderArguments, HelpAndVersionAreAskedOnlyAsOptions)
{
    struct Case {
        std::vector<const char*> arguments;
        TerminalRequest expected;
    };
    // The first request wins: "-h" before "--version" gives help, and the reverse order gives
    // version.
    const std::vector<Case> cases = {
        {{}, TerminalRequest::none},
        {{"Scans"}, TerminalRequest::none},
        {{"--help"}, TerminalRequest::help},
        {{"-h", "--version"}, TerminalRequest::help},
        {{"--help-all"}, TerminalRequest::help},
        {{"Scans", "-v"}, TerminalRequest::version},
        {{"--version", "--help"}, TerminalRequest::version},
        // A folder named like an option after "--" is a folder.
        {{"--", "--help"}, TerminalRequest::none},
        // The value of a Qt option is not an option of ours.
        {{"-style", "-v"}, TerminalRequest::none},
        {{"--style", "--help", "-v"}, TerminalRequest::version},
        {{"--helpful"}, TerminalRequest::none},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"quillmere"};
        // The program name stays at index 0, so the case's arguments start at index 1 as in a real
        // argv.
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(terminalRequest(int(argv.size()), argv.data()), c.expected) << testing::PrintToString(c.arguments);
    }
}

TEST(FolderArguments, DropGivesTheFirstListedFile)
{
    QMimeData several;
    // The line starting with "#" is a comment in this format, so the first path comes from the
    // second line.
    several.setData(QStringLiteral("text/uri-list"),
                    "# from a file manager\r\nfile:///tmp/one\r\nfile:///tmp/two\r\nfile:///tmp/three\r\n");
    EXPECT_EQ(firstDroppedPath(several), fs::path("/tmp/one"));

    QMimeData raw;
    raw.setData(QStringLiteral("text/uri-list"), "file:///tmp/caf%E9\r\n");
    EXPECT_EQ(firstDroppedPath(raw)->native(), std::string("/tmp/caf\xE9"));

    QMimeData remote;
    remote.setData(QStringLiteral("text/uri-list"), "https://example.com/a.jpg\r\n");
    EXPECT_FALSE(firstDroppedPath(remote));

    QMimeData text;
    text.setText(QStringLiteral("/tmp/one"));
    EXPECT_FALSE(firstDroppedPath(text));

    QMimeData urls;
    // Here Qt writes the list itself, and the space must survive the round trip.
    urls.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x y"))});
    EXPECT_EQ(firstDroppedPath(urls), fs::path("/tmp/x y"));
}

} // namespace
