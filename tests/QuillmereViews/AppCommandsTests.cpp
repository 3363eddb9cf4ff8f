/*
 * Checks the main window's menu commands against a model from the test harness: their order,
 * shortcuts, titles, enabled states and effects. A test triggers a QAction and reads the model
 * back, or changes the model and reads the action's text and enabled state. Keys are sent only
 * where it matters that they reach a command from another window. Writing needs a folder first and
 * then a planned change, so the longer tests build up that state step by step. The last test
 * checks the text of the about box on its own.
 */
#include "QuillmereApp/Views/AboutDialog.h"
#include "QuillmereApp/Views/AppCommands.h"
#include "QuillmereApp/Views/Updater.h"

#include "tests/QuillmereApp/AppTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <set>

namespace {

namespace fs = std::filesystem;
using namespace qm;
using namespace qm::test;
using namespace qm::views;

// Declaration order matters: the model is made from harness, and the commands take references to
// the model and the window, so each comes after what it uses. Destruction runs the other way, with
// the window going before the model and harness last.
struct Menus {
    Harness harness;
    std::unique_ptr<AppModel> model = harness.make();
    QMainWindow window;
    int settingsShown = 0;
    // The callback takes the place of showing a settings window and only counts, so a test can
    // tell that the command ran exactly once.
    AppCommands* commands = new AppCommands(*model, window, [this] { ++settingsShown; });

    // The destructor body runs before the members are destroyed, so the menu bar lets go of its
    // menus while the window and the model are still whole.
    ~Menus() { window.menuBar()->clear(); }
};

// Goes one level deep: the bar's entries, then the items of each entry's menu, without separators.
// Each entry must have a menu, because menu() is used unchecked, and items inside a submenu would
// not be reached.
std::vector<QAction*> allActions(QMenuBar* bar)
{
    std::vector<QAction*> actions;
    for (QAction* menu : bar->actions())
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator()) actions.push_back(item);
    return actions;
}

TEST(AppCommands, MenusInOrderWithTheirShortcuts)
{
    Menus m;
    QStringList menus;
    for (QAction* menu : m.window.menuBar()->actions()) menus << menu->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Dates", "&Help"}));

    QStringList file;
    // Separators become "-", so their places are compared along with the titles.
    for (QAction* item : m.commands->fileMenu->actions()) file << (item->isSeparator() ? "-" : item->text());
    EXPECT_EQ(file, (QStringList{"Open Folder\u2026", "Close Folder", "Close Window", "-", "Write Dated Copies",
                                 "Stop Writing", "-", "Settings\u2026", "-", "Quit"}));
    QStringList dates;
    for (QAction* item : m.commands->datesMenu->actions()) dates << (item->isSeparator() ? "-" : item->text());
    EXPECT_EQ(dates, (QStringList{"One Date", "Date Range", "Shift", "From Names", "Approximate", "-",
                                  "Apply to All Photos", "Clear Planned Changes", "-", "Undo History\u2026",
                                  "Importing into a Photo Manager\u2026"}));

    struct Case {
        QAction* action;
        const char* key;
    };
    // kinds counts from zero while the keys count from one: kinds[0] is Ctrl+1 and kinds[4] is
    // Ctrl+5.
    const Case cases[] = {
        {m.commands->openFolder, "Ctrl+O"},       {m.commands->closeFolder, "Shift+Ctrl+W"},
        {m.commands->closeWindow, "Ctrl+W"},      {m.commands->write, "Ctrl+S"},
        {m.commands->stopWriting, "Ctrl+."},      {m.commands->kinds[0], "Ctrl+1"},
        {m.commands->kinds[4], "Ctrl+5"},         {m.commands->apply, "Ctrl+Return"},
        {m.commands->clearPending, "Ctrl+Backspace"}, {m.commands->undoHistory, "Shift+Ctrl+Y"},
        {m.commands->importGuide, "Shift+Ctrl+I"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Comparing key sequences rather than text makes the order of the modifiers irrelevant:
        // "Shift+Ctrl+W" equals "Ctrl+Shift+W".
        EXPECT_EQ(c.action->shortcut(), QKeySequence(QString::fromLatin1(c.key)));
    }

    // Every shortcut is bound once.
    std::set<QString> keys;
    for (QAction* action : allActions(m.window.menuBar()))
        if (!action->shortcut().isEmpty()) {
            // insert gives false in second when the key is already in the set, so the later of two
            // actions sharing a key is the one named. Actions without a shortcut are skipped
            // above, as they would all collide on the empty text.
            EXPECT_TRUE(keys.insert(action->shortcut().toString()).second) << action->text().toStdString();
        }
}

// Follows one session from no folder through opening, planning and clearing to closing again. Each
// step relies on the state the one before it left, so steps can't be moved freely.
TEST(AppCommands, EnabledStatesAndTitlesFollowTheModel)
{
    Menus m;
    AppCommands& c = *m.commands;
    // Without a folder.
    EXPECT_TRUE(c.openFolder->isEnabled());
    EXPECT_FALSE(c.closeFolder->isEnabled());
    EXPECT_FALSE(c.write->isEnabled());
    EXPECT_FALSE(c.stopWriting->isEnabled());
    EXPECT_FALSE(c.apply->isEnabled());
    EXPECT_FALSE(c.clearPending->isEnabled());
    EXPECT_TRUE(c.undoHistory->isEnabled());
    EXPECT_TRUE(c.importGuide->isEnabled());
    EXPECT_TRUE(c.closeWindow->isEnabled());
    // Compared with the function's answer instead of a fixed value, so the check holds whether or
    // not a feed is configured.
    EXPECT_EQ(c.checkForUpdates->isEnabled(), updateFeedConfigured());
    EXPECT_TRUE(c.moreApps->isEnabled());
    EXPECT_EQ(c.moreApps->text(), "More Apps\u2026");

    openAndWait(*m.model, makeSamples(m.harness.temp / "prints", 2));
    EXPECT_TRUE(c.closeFolder->isEnabled());
    EXPECT_TRUE(c.apply->isEnabled());
    // An open folder is not enough for writing: the command stays off until a change is planned.
    EXPECT_FALSE(c.write->isEnabled());

    // A way without usable input disables apply.
    c.kinds[2]->trigger();
    EXPECT_EQ(m.model->kind(), FixKind::shift);
    // Shift with a default offset has nothing to apply. Going back to kinds[0] enables apply again
    // although the offset is left as it is.
    m.model->setOffset({});
    EXPECT_FALSE(c.apply->isEnabled());
    c.kinds[0]->trigger();
    EXPECT_TRUE(c.apply->isEnabled());

    // One of the two photos is selected, so apply changes its title and plans a single change,
    // which is why pending holds 1 below.
    m.model->setSelection({m.model->photos().front().url});
    EXPECT_EQ(c.apply->text(), QStringLiteral("Apply to Selected Photos"));
    c.apply->trigger();
    EXPECT_EQ(m.model->pending().size(), 1u);
    EXPECT_TRUE(c.write->isEnabled());
    EXPECT_TRUE(c.clearPending->isEnabled());

    m.model->setOutput(OutputMode::inPlace);
    EXPECT_EQ(c.write->text(), QStringLiteral("Write Dates to Originals\u2026"));
    // For originals the command only raises the confirmation flag, and no batch runs yet. No view
    // is there to ask the question, so the test lowers the flag itself.
    c.write->trigger();
    EXPECT_TRUE(m.model->confirmInPlace());
    EXPECT_FALSE(m.model->running());
    m.model->setConfirmInPlace(false);

    m.model->setSelection({});
    EXPECT_EQ(c.apply->text(), QStringLiteral("Apply to All Photos"));
    c.clearPending->trigger();
    EXPECT_TRUE(m.model->pending().empty());
    EXPECT_FALSE(c.clearPending->isEnabled());
    EXPECT_FALSE(c.write->isEnabled());

    c.closeFolder->trigger();
    EXPECT_FALSE(m.model->folder());
    EXPECT_FALSE(c.closeFolder->isEnabled());
}

// Uses the harness inside Menus but makes a second model, whose runBatch is replaced by a blocking
// one. That keeps the batch running long enough to check the states in between and to stop it.
TEST(AppCommands, CopiesAreWrittenAtOnceAndStopCancelsTheBatch)
{
    Menus m;
    auto batch = std::make_shared<BlockingBatch>(0);
    AppServices services = m.harness.services();
    services.runBatch = BlockingBatch::runner(batch);
    auto model = m.harness.make(false, std::move(services));
    QMainWindow window;
    // Declared after the model and the window it refers to, so it is destroyed before both. The
    // empty callback will do because settings is not triggered here.
    AppCommands commands(*model, window, {});
    openAndWait(*model, makeSamples(m.harness.temp / "prints", 2));
    commands.apply->trigger();
    commands.write->trigger();
    EXPECT_TRUE(model->running());
    EXPECT_FALSE(commands.write->isEnabled());
    ASSERT_TRUE(commands.stopWriting->isEnabled());
    commands.stopWriting->trigger();
    // Stopping is a request, and the batch may end a little later, so the report is read only once
    // running has become false.
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    ASSERT_TRUE(model->report());
    EXPECT_TRUE(model->report()->cancelled);
    EXPECT_FALSE(commands.stopWriting->isEnabled());
}

// Triggering undoHistory twice leaves the flag raised, so the command sets it and doesn't toggle
// it. Choosing kinds[2] twice likewise stays on shift.
TEST(AppCommands, SheetsAndSettingsCommands)
{
    Menus m;
    m.commands->undoHistory->trigger();
    EXPECT_TRUE(m.model->showHistory());
    m.commands->undoHistory->trigger();
    EXPECT_TRUE(m.model->showHistory());
    m.commands->importGuide->trigger();
    EXPECT_TRUE(m.model->showImportGuide());
    m.commands->settings->trigger();
    EXPECT_EQ(m.settingsShown, 1);
    m.commands->kinds[2]->trigger();
    m.commands->kinds[2]->trigger();
    EXPECT_EQ(m.model->kind(), FixKind::shift);
}

TEST(AppCommands, CloseWindowClosesTheActiveWindow)
{
    Menus m;
    m.window.show();
    QWidget other;
    other.show();
    // The command closes whichever window is active, not the one whose menu holds it. Naming the
    // active window here avoids depending on when the platform activates a shown one.
    QApplication::setActiveWindow(&other);
    m.commands->closeWindow->trigger();
    EXPECT_FALSE(other.isVisible());
    EXPECT_TRUE(m.window.isVisible());
    QApplication::setActiveWindow(&m.window);
    m.commands->closeWindow->trigger();
    EXPECT_FALSE(m.window.isVisible());
}

TEST(AppCommands, CloseWindowAndQuitWorkInAnotherWindowWithTheMainWindowClosed)
{
    Menus m;
    // Quitting is looked at through the action: the test's application must
    // not be asked to quit.
    QObject::disconnect(m.commands->quit, &QAction::triggered, nullptr, nullptr);
    // The spy has to come after the disconnect, which drops every receiver of the signal and would
    // cut off an earlier spy too.
    QSignalSpy quits(m.commands->quit, &QAction::triggered);
    m.window.show();
    m.window.close();
    ASSERT_FALSE(m.window.isVisible());

    QWidget settings;
    settings.show();
    QApplication::setActiveWindow(&settings);
    // Qt matches shortcuts against the active window, so keys sent before activation could miss
    // the command.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    QTest::keyClick(&settings, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.size(), 1);
    QTest::keyClick(&settings, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(settings.isVisible());

    // With the main window open again, each key is still bound once.
    m.window.show();
    settings.show();
    QApplication::setActiveWindow(&settings);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    // If Ctrl+W were bound twice within reach, Qt would treat the key as ambiguous and trigger
    // neither action, and settings would stay open.
    QTest::keyClick(&settings, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(settings.isVisible());
    EXPECT_TRUE(m.window.isVisible());
}

TEST(AppCommands, HelpEndsWithAboutWhichShowsTheAboutBox)
{
    Menus m;
    QStringList help;
    for (QAction* item : m.commands->helpMenu->actions()) help << (item->isSeparator() ? "-" : item->text());
    EXPECT_EQ(help, (QStringList{"Check for Updates\u2026", "More Apps\u2026", "-", "About Quillmere"}));
    EXPECT_EQ(m.commands->about->menuRole(), QAction::AboutRole);
    EXPECT_TRUE(m.commands->about->isEnabled());

    // Set after the commands were made and still expected in the box, so the version must be read
    // no earlier than when the box is opened.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    m.window.show();
    m.commands->about->trigger();
    // QPointer turns null when the box is destroyed, which lets the last line wait for its
    // deletion without touching a dangling pointer.
    QPointer<QMessageBox> box = m.window.findChild<QMessageBox*>("aboutDialog");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("About Quillmere"));
    EXPECT_TRUE(box->text().contains(QStringLiteral("Version 1.2.3")));
    EXPECT_FALSE(box->iconPixmap().isNull());
    // Choosing it again raises the same box.
    m.commands->about->trigger();
    EXPECT_EQ(m.window.findChildren<QMessageBox*>("aboutDialog").size(), 1);
    box->button(QMessageBox::Close)->click();
    // The version belongs to the whole application, so it is reset to keep it from reaching later
    // tests.
    QCoreApplication::setApplicationVersion({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
}

TEST(AboutDialog, TextNamesTheVersionLicenceAndMakersSite)
{
    const QString text = aboutText(QStringLiteral("0.1.0"));
    // Each part is looked for separately, tags included, so the text between the parts may change
    // without failing here.
    for (const char* part : {"<h3>Quillmere</h3>", "Version 0.1.0", "Puts the right dates on scanned prints",
                             "Copyright \u00A9 2026 Larkspur Hill. All rights reserved.",
                             "Quillmere may be used and redistributed unchanged",
                             "<a href=\"https://larkspurhill.com/\">larkspurhill.com</a>"}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << text.toStdString();
    }
    // A version is shown as text; a build without one leaves the line out.
    EXPECT_TRUE(aboutText(QStringLiteral("2.0<b>")).contains(QStringLiteral("Version 2.0&lt;b&gt;")));
    EXPECT_FALSE(aboutText({}).contains(QStringLiteral("Version")));
}

} // namespace
