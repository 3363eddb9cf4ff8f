/*
 * Fills the main window's menu bar and ties each command to a call on the model, a window or the
 * application. The constructor creates the actions through addCommand, connects the model's change
 * signals to refresh, and then calls refresh once to set the first state. After that, control runs
 * in a circle: an action changes the model, the model signals, and refresh rewrites the titles and
 * enabled states that depend on it. The model is held by reference, so it has to outlive this
 * object.
 */
#include "QuillmereApp/Views/AppCommands.h"

#include "QuillmereApp/Views/AboutDialog.h"
#include "QuillmereApp/Views/MoreApps.h"
#include "QuillmereApp/Views/Updater.h"
#include "Siblingshelf/MoreAppsListView.h"

#include "QuillmereApp/Views/ViewRules.h"

#include "Keelboard/MenuBaseline.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace qm::views {

namespace {

QString tx(const char* text)
{
    return QCoreApplication::translate("AppCommands", text);
}

// The menu owns the new action. `receiver` is the context of the connection, so the action stops
// calling `action` once the receiver is destroyed. An empty key leaves the command without a
// shortcut.
QAction* addCommand(QMenu* menu, const QString& title, const QKeySequence& key, QObject* receiver,
                    std::function<void()> action)
{
    QAction* item = menu->addAction(title);
    if (!key.isEmpty()) item->setShortcut(key);
    QObject::connect(item, &QAction::triggered, receiver, [action = std::move(action)] { action(); });
    return item;
}

} // namespace

AppCommands::AppCommands(AppModel& model, QMainWindow& window, std::function<void()> showSettings)
    : QObject(&window), model_(model)
{
    QMenuBar* bar = window.menuBar();

    fileMenu = bar->addMenu(tx("&File"));
    openFolder = addCommand(fileMenu, tx("Open Folder\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O), this,
                            [this] { model_.openFolder(); });
    closeFolder = addCommand(fileMenu, tx("Close Folder"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_W), this,
                             [this] { model_.closeFolder(); });
    // The separator is kept because the close-window command is given it as its reference point in
    // the menu.
    QAction* saveGroup = fileMenu->addSeparator();
    closeWindow = keelboard::addCloseWindowCommand(*fileMenu, saveGroup, keelboard::CloseWindowAction::performClose());
    // The title is left empty here because it depends on the output mode; refresh fills it in
    // before the constructor returns.
    write = addCommand(fileMenu, QString(), QKeySequence(Qt::CTRL | Qt::Key_S), this, [this] { model_.requestWrite(); });
    stopWriting = addCommand(fileMenu, tx("Stop Writing"), QKeySequence(Qt::CTRL | Qt::Key_Period), this, [this] {
        // There may be no run at the moment of the trigger, so the task is tested before it is
        // cancelled.
        if (const auto& task = model_.runTask()) task->cancel();
    });
    fileMenu->addSeparator();
    settings = addCommand(fileMenu, tx("Settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                          [showSettings = std::move(showSettings)] {
                              if (showSettings) showSettings();
                          });
    settings->setMenuRole(QAction::PreferencesRole);
    fileMenu->addSeparator();
    quit = addCommand(fileMenu, tx("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, [] {
        QCoreApplication::quit();
    });
    quit->setMenuRole(QAction::QuitRole);
    // Closing the main window hides its menu bar: the other windows keep
    // Ctrl+W and Ctrl+Q.
    keelboard::shareShortcutsWithEveryWindow({closeWindow, quit});

    datesMenu = bar->addMenu(tx("&Dates"));
    for (std::size_t i = 0; i < allFixKinds.size(); ++i) {
        const FixKind kind = allFixKinds[i];
        // The shortcut follows the position in allFixKinds: index 0 gets Ctrl+1 and index 4 gets
        // Ctrl+5. `kinds` has five slots, so a sixth kind needs a larger array as well. The title
        // is copied into a std::string to give translate a terminated C string.
        kinds[i] = addCommand(datesMenu, QCoreApplication::translate("FixKind", std::string(title(kind)).c_str()),
                              QKeySequence(Qt::CTRL | (Qt::Key_1 + int(i))), this, [this, kind] { model_.setKind(kind); });
    }
    datesMenu->addSeparator();
    // Like the write command, this one gets its title from refresh, which words it by whether
    // photos are selected.
    apply = addCommand(datesMenu, QString(), QKeySequence(Qt::CTRL | Qt::Key_Return), this, [this] { model_.preview(); });
    clearPending = addCommand(datesMenu, tx("Clear Planned Changes"), QKeySequence(Qt::CTRL | Qt::Key_Backspace), this,
                              [this] { model_.clearPending(); });
    datesMenu->addSeparator();
    undoHistory = addCommand(datesMenu, tx("Undo History\u2026"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Y), this,
                             [this] { model_.setShowHistory(true); });
    importGuide = addCommand(datesMenu, tx("Importing into a Photo Manager\u2026"),
                             QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I), this,
                             [this] { model_.setShowImportGuide(true); });

    helpMenu = bar->addMenu(tx("&Help"));
    // A build without an update feed has the command disabled.
    checkForUpdates = addCommand(helpMenu, tx("Check for Updates\u2026"), {}, this,
                                 [] { Updater::shared().checkForUpdates(); });
    // Decided once, at construction; refresh leaves this command alone.
    checkForUpdates->setEnabled(updateFeedConfigured());
    // The more-apps package names its own command, in its own language.
    moreApps = addCommand(helpMenu, moreapps::moreAppsMenuTitle(), {}, this, [] { showMoreAppsWindow(); });
    helpMenu->addSeparator();
    about = addCommand(helpMenu, aboutTitle(), {}, this, [&window] { showAboutDialog(&window); });
    about->setMenuRole(QAction::AboutRole);

    // These are the signals after which a title or an enabled state may differ. If commandStates
    // comes to depend on something else in the model, its signal has to join this list, or the
    // menu shows an old state until another signal fires.
    for (auto signal : {&AppModel::folderChanged, &AppModel::outputChanged, &AppModel::runningChanged,
                        &AppModel::runTaskChanged, &AppModel::selectionChanged, &AppModel::photosChanged,
                        &AppModel::pendingChanged, &AppModel::batchItemsChanged, &AppModel::modeChanged})
        connect(&model_, signal, this, &AppCommands::refresh);
    refresh();
}

// Takes one snapshot of the model and derives all the states from it, so the commands agree with
// each other. Commands not named here, such as opening a folder or choosing a kind, keep the state
// the constructor gave them.
void AppCommands::refresh()
{
    const CommandInputs inputs = CommandInputs::of(model_);
    const CommandStates states = commandStates(inputs);
    closeFolder->setEnabled(states.closeFolder);
    write->setText(tx(writeCommandTitle(inputs.output)));
    write->setEnabled(states.write);
    stopWriting->setEnabled(states.stopWriting);
    apply->setText(tx(applyCommandTitle(inputs.hasSelection)));
    apply->setEnabled(states.apply);
    clearPending->setEnabled(states.clearPending);
}

} // namespace qm::views
