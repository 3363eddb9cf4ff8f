// Folder bookmarks, desktop entries and the desktop workspace.

#include "AppTestSupport.h"
#include "QuillmereApp/DesktopWorkspace.h"

#include <fstream>

namespace qm::test {
namespace {

// One bookmark is resolved four times while the folder at its path changes. resolve must give the
// path only when something is there and it is the very folder the bookmark was made from, so a
// name match alone is not enough, and a miss must not spoil the bookmark for later: it resolves
// again once the folder is back.
TEST(FolderBookmark, ResolvesToTheSameFolderOnly)
{
    TempFolder temp;
    const fs::path folder = temp / "Envelope";
    fs::create_directories(folder);
    const auto bookmark = FolderBookmark::make(folder);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(FolderBookmark::resolve(*bookmark), folder);

    // Moved away: nothing at the path any more.
    fs::rename(folder, temp / "Moved");
    EXPECT_FALSE(FolderBookmark::resolve(*bookmark));

    // Another folder of the same name in its place (the old one still exists,
    // so its identity cannot be reused).
    fs::create_directories(folder);
    EXPECT_FALSE(FolderBookmark::resolve(*bookmark));

    // Back where it was.
    fs::remove(folder);
    fs::rename(temp / "Moved", folder);
    EXPECT_EQ(FolderBookmark::resolve(*bookmark), folder);
}

TEST(FolderBookmark, NamesTheAbsoluteFolderAndRefusesFiles)
{
    TempFolder temp;
    std::ofstream(temp / "file.jpg") << "x";
    EXPECT_FALSE(FolderBookmark::make(temp / "file.jpg"));
    EXPECT_FALSE(FolderBookmark::make(temp / "missing"));

    // The current directory belongs to the whole process, so it is put back before ASSERT_TRUE,
    // which returns from the test at once on failure and would otherwise leave later tests in the
    // scratch folder. Because resolve runs after the return, it can only find the folder if make
    // turned "Relative/" into an absolute path.
    const fs::path old = fs::current_path();
    fs::current_path(temp.path());
    fs::create_directories("Relative");
    const auto bookmark = FolderBookmark::make("Relative/");
    fs::current_path(old);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(FolderBookmark::resolve(*bookmark), temp / "Relative");
}

TEST(FolderBookmark, BytesOfAnotherFormResolveToNothing)
{
    TempFolder temp;
    const std::string good = *FolderBookmark::make(temp.path());
    // The bytes of a bookmark end with the folder's path as it is, so cutting off the path's
    // length leaves the header. With 60 bytes and a path of 20, the first 40 are kept. The rows
    // below build on this layout and must change with it.
    const std::string header = good.substr(0, good.size() - temp.path().native().size());
    const std::string rows[] = {
        "",
        "garbage",
        good.substr(0, 10),
        header,                                         // no path
        header + "relative/path",                       // not absolute
        header + temp.path().native() + std::string(1, '\0') + "x", // a NUL inside
        "X" + good.substr(1),                           // another header
    };
    for (const std::string& bytes : rows) EXPECT_FALSE(FolderBookmark::resolve(bytes)) << bytes.size();
}

TEST(DesktopEntry, ExecLinesSplitIntoArguments)
{
    using Args = std::vector<std::string>;
    // nullopt stands for a line that is refused as a whole, which differs from a list holding an
    // empty argument.
    struct Row {
        std::string_view exec;
        std::optional<Args> arguments;
    };
    // A field code standing alone adds no argument, while one inside an argument only vanishes
    // from it, so "--file=%f" leaves "--file=". "%%" gives a percent sign and a quoted empty
    // string stays an argument. An unclosed quote, an unknown or cut-off code, and a line that
    // leaves no program, such as "%U", refuse the whole line.
    const Row rows[] = {
        {"viewer", Args{"viewer"}},
        {"viewer %U", Args{"viewer"}},
        {"/usr/bin/viewer --new-window %f", Args{"/usr/bin/viewer", "--new-window"}},
        {"viewer  a   b", Args{"viewer", "a", "b"}},
        {"\"/opt/My Viewer/viewer\" --x", Args{"/opt/My Viewer/viewer", "--x"}},
        {R"(sh "a \"quoted\" \$word \\ \`tick\`")", Args{"sh", R"(a "quoted" $word \ `tick`)"}},
        {"viewer 100%%", Args{"viewer", "100%"}},
        {"viewer --file=%f", Args{"viewer", "--file="}},
        {"viewer \"\"", Args{"viewer", ""}},
        {"viewer %i %c %k", Args{"viewer"}},
        {"viewer \"unterminated", std::nullopt},
        {"viewer %z", std::nullopt},
        {"viewer %", std::nullopt},
        {"", std::nullopt},
        {"%U", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(DesktopEntry::execArguments(row.exec), row.arguments) << row.exec;
}

TEST(DesktopEntry, ValuesComeFromTheDesktopEntryGroup)
{
    // Decoys stand on both sides of the wanted group: an Exec before it and a Type after it. The
    // spaces around the equals sign are dropped and "\s" reads as a space, which turns
    // "viewer\s--x %U" into "viewer --x %U". Name[de] is a key of its own and must not replace
    // Name.
    const std::string text = "# comment\n"
                             "[Desktop Action new]\nExec=wrong\n"
                             "[Desktop Entry]\nName=Viewer\nExec = viewer\\s--x %U\nName[de]=Betrachter\n"
                             "Type=Application\n"
                             "[Other]\nType=Link\n";
    EXPECT_EQ(DesktopEntry::value(text, "Exec"), "viewer --x %U");
    EXPECT_EQ(DesktopEntry::value(text, "Name"), "Viewer");
    EXPECT_EQ(DesktopEntry::value(text, "Type"), "Application");
    EXPECT_FALSE(DesktopEntry::value(text, "Icon"));
    // A key before any group header belongs to no group, so it is not found.
    EXPECT_FALSE(DesktopEntry::value("Exec=viewer\n", "Exec"));
}

TEST(DesktopEntry, FoundByIdentifierInTheFoldersInOrder)
{
    TempFolder temp;
    const fs::path user = temp / "user", system = temp / "system";
    fs::create_directories(user);
    fs::create_directories(system);
    std::ofstream(system / "org.example.Viewer.desktop") << "[Desktop Entry]\n";
    std::ofstream(user / "org.example.Editor.desktop") << "[Desktop Entry]\n";
    std::ofstream(system / "org.example.Editor.desktop") << "[Desktop Entry]\n";
    const std::vector<fs::path> folders{user, system};
    EXPECT_EQ(DesktopEntry::find("org.example.Viewer", folders), system / "org.example.Viewer.desktop");
    EXPECT_EQ(DesktopEntry::find("org.example.Editor", folders), user / "org.example.Editor.desktop");
    // An identifier has to be a plain name. The third one would reach an existing file if it were
    // simply joined to the user folder, since user/../system/org.example.Viewer.desktop is there.
    for (std::string_view id : {"com.apple.Photos", "", "../system/org.example.Viewer", ".hidden", "a/b"})
        EXPECT_FALSE(DesktopEntry::find(id, folders)) << id;
}

struct Launches {
    std::vector<std::pair<QString, QStringList>> calls;
    // The returned function keeps a pointer to this object, so a Launches must outlive the
    // workspace that holds its launcher; the tests declare it first for that reason. Returning
    // true reports every start as successful.
    DesktopWorkspace::Launcher launcher()
    {
        return [this](const QString& program, const QStringList& arguments) {
            calls.emplace_back(program, arguments);
            return true;
        };
    }
};

// Nothing listens at this address, so the connection is never established and the workspace has to
// use its launcher. The name of its own keeps it apart from the session bus connection.
QDBusConnection noBus()
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quillmere-test-bus"),
                                         QStringLiteral("quillmere-test-no-bus"));
}

TEST(DesktopWorkspace, WithoutAFileManagerOnTheBusTheFolderIsOpened)
{
    TempFolder temp;
    const fs::path folder = temp / "Dated copies";
    fs::create_directories(folder);
    std::ofstream(folder / "IMG 1.jpg") << "x";
    Launches launches;
    DesktopWorkspace workspace(noBus(), {}, launches.launcher());

    // A file is revealed by opening its parent and a folder by opening itself, so both calls carry
    // the same argument.
    workspace.reveal(folder / "IMG 1.jpg");
    workspace.reveal(folder);
    ASSERT_EQ(launches.calls.size(), 2u);
    const QString folderText = QString::fromStdString(folder.string());
    EXPECT_EQ(launches.calls[0].first, "xdg-open");
    EXPECT_EQ(launches.calls[0].second, QStringList{folderText});
    EXPECT_EQ(launches.calls[1].second, QStringList{folderText});
}

TEST(DesktopWorkspace, ARevealThatCouldStartNothingIsReported)
{
    TempFolder temp;
    const fs::path file = temp / "IMG 1.jpg";
    std::ofstream(file) << "x";
    // The launcher's result is the only thing that differs between the two rounds. On false, the
    // callback receives the items that were asked for, once; on true it stays silent.
    for (const bool starts : {false, true}) {
        DesktopWorkspace workspace(noBus(), {}, [starts](const QString&, const QStringList&) { return starts; });
        std::vector<std::vector<fs::path>> failures;
        workspace.revealFailed = [&](const std::vector<fs::path>& items) { failures.push_back(items); };
        workspace.reveal(file);
        if (starts) {
            EXPECT_TRUE(failures.empty());
        } else {
            EXPECT_EQ(failures, std::vector<std::vector<fs::path>>{{file}});
        }
    }
}

TEST(DesktopWorkspace, WithoutAFileManagerEachFolderOfSeveralItemsIsOpenedOnce)
{
    TempFolder temp;
    const fs::path a = temp / "A", b = temp / "B";
    fs::create_directories(a);
    fs::create_directories(b / "Inner");
    for (const fs::path& file : {a / "1.jpg", a / "2.jpg", b / "3.jpg"}) std::ofstream(file) << "x";
    Launches launches;
    DesktopWorkspace workspace(noBus(), {}, launches.launcher());

    // Folders open in the order they are first needed: A for 1.jpg, B for 3.jpg, nothing new for
    // 2.jpg, and Inner for itself, not through its parent B. The empty list adds nothing, which
    // leaves three calls.
    workspace.reveal(std::vector<fs::path>{a / "1.jpg", b / "3.jpg", a / "2.jpg", b / "Inner"});
    workspace.reveal(std::vector<fs::path>{});
    const auto text = [](const fs::path& path) { return QString::fromStdString(path.string()); };
    ASSERT_EQ(launches.calls.size(), 3u);
    EXPECT_EQ(launches.calls[0].second, QStringList{text(a)});
    EXPECT_EQ(launches.calls[1].second, QStringList{text(b)});
    EXPECT_EQ(launches.calls[2].second, QStringList{text(b / "Inner")});
}

TEST(DesktopWorkspace, StartsAnInstalledApplicationFromItsExecLine)
{
    TempFolder temp;
    const fs::path apps = temp / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "org.example.Viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"/opt/Example Viewer/viewer\" --library %U\n";
    std::ofstream(apps / "org.example.Removed.desktop") << "[Desktop Entry]\nType=Application\nHidden=true\nExec=x\n";
    std::ofstream(apps / "org.example.Link.desktop") << "[Desktop Entry]\nType=Link\nURL=https://example.org\n";
    Launches launches;
    DesktopWorkspace workspace(noBus(), {apps}, launches.launcher());

    // An entry with Hidden=true counts as not installed, and one whose Type is not Application
    // cannot be started, although both files exist.
    EXPECT_FALSE(workspace.applicationURL("com.apple.Photos"));
    EXPECT_FALSE(workspace.applicationURL("org.example.Removed"));
    EXPECT_FALSE(workspace.applicationURL("org.example.Link"));
    const auto viewer = workspace.applicationURL("org.example.Viewer");
    ASSERT_TRUE(viewer);
    workspace.openApplication(*viewer);
    // The quoted program keeps its space as one word, and %U drops out because no files are
    // passed, which leaves "--library" alone.
    ASSERT_EQ(launches.calls.size(), 1u);
    EXPECT_EQ(launches.calls[0].first, "/opt/Example Viewer/viewer");
    EXPECT_EQ(launches.calls[0].second, QStringList{"--library"});
}

TEST(QSettingsStore, KeysArePresentOnlyWhenWritten)
{
    TempFolder temp;
    const QString file = QString::fromStdString((temp / "settings.ini").string());
    {
        // The inner scope destroys this store before the second one opens the same file, so the
        // values read below must have gone through the disk.
        QSettingsStore store(file);
        EXPECT_FALSE(store.value("step"));
        store.setValue("step", 2.5);
        store.setValue("zone", QStringLiteral("Europe/Berlin"));
    }
    QSettingsStore again(file);
    ASSERT_TRUE(again.value("step"));
    EXPECT_EQ(again.value("step")->toDouble(), 2.5);
    EXPECT_EQ(again.value("zone")->toString(), "Europe/Berlin");
    EXPECT_FALSE(again.value("writeOffset"));
}

} // namespace
} // namespace qm::test
