// The program's entry: one model for the process, the main window and the
// Settings window on it, and the folders that the desktop hands over.
//
// `quillmere FOLDER…` opens the first folder (paths or file:// URIs, as the
// desktop entry passes them). A later launch hands its folders to the
// running instance, which opens the first and raises its window; the later
// launch then ends. The application quits when its last window closes.

#include "QuillmereApp/AppLocale.h"
#include "QuillmereApp/AppModel.h"
#include "QuillmereApp/DesktopWorkspace.h"
#include "QuillmereApp/SettingsStore.h"
#include "QuillmereApp/Views/AppCommands.h"
#include "QuillmereApp/Views/AppLanguage.h"
#include "QuillmereApp/Views/ContentView.h"
#include "QuillmereApp/Views/FailureText.h"
#include "QuillmereApp/Views/FileDialogChooser.h"
#include "QuillmereApp/Views/FolderArguments.h"
#include "QuillmereApp/Views/SettingsView.h"
#include "QuillmereApp/Views/SingleInstance.h"
#include "QuillmereApp/Views/Updater.h"
#include "QuillmereApp/Views/ViewFactories.h"

#include "QuillmereKit/DateGuess.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace qm;
using namespace qm::views;

void raise(QWidget& window)
{
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

// With QUILLMERE_STATE_LOG set, the window's state goes to standard output
// as it changes: a hook for the end-to-end test, silent otherwise.
void logState(const QString& text)
{
    static const bool enabled = qEnvironmentVariableIsSet("QUILLMERE_STATE_LOG");
    if (!enabled) return;
    std::printf("quillmere-state: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QString::fromUtf8(Brand::name.data(), qsizetype(Brand::name.size())));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
    // "--help" and "--version" answer on the terminal, without a window.
    if (terminalRequest(argc, argv) != TerminalRequest::none) return answerOnTerminal(argc, argv);

    std::error_code noFolder;
    const fs::path workingFolder = fs::current_path(noFolder);
    const std::vector<fs::path> folders = foldersFromArguments(argc, argv, workingFolder);

    // After an update the replaced program is let go first, so that it
    // does not take this launch's folders as it quits.
    waitForReplacedInstance();
    // A running instance takes the folders; this launch then has nothing
    // more to do and needs no display.
    SingleInstance instance;
    if (instance.forwardToRunning(folders)) return 0;

    QApplication application(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("quillmere"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("quillmere"), QIcon(QStringLiteral(":/icons/quillmere.svg"))));
    QApplication::setQuitOnLastWindowClosed(true);
    installTranslations(interfaceLanguage());
    // Dates in the model's texts and in Qt's widgets follow one locale: the
    // user's date locale, else the window's language.
    AppLocale::adopt(AppLocale::localeForDates(interfaceLanguage()));
    if (!instance.listen()) std::fputs("quillmere: another launch will start a second window\n", stderr);

    auto settings = std::make_shared<QSettingsStore>();
    auto chooser = std::make_shared<FileDialogChooser>();
    AppServices services;
    services.settings = settings;
    services.chooser = chooser;
    // The file manager over D-Bus and the installed photo managers.
    services.workspace = std::make_shared<DesktopWorkspace>();
    AppModel model(true, std::move(services));
    // Typed dates may use the month and season words of the window's language.
    model.setDateWords(interfaceLanguage() == QLatin1String("es") ? NameDates::DateWords::spanish
                                                                   : NameDates::DateWords::english);
    // Reasons of failures in the model's texts read in the window's language.
    model.setFailureWords([](const WriteFailure& failure) { return failureText(failure).toStdString(); });

    ContentView window(model, applicationViews(), settings);
    chooser->setParentWindow(&window);
    chooser->setOpenFolder([&model] { return model.folder(); });

    std::unique_ptr<SettingsView> settingsWindow;
    AppCommands commands(model, window, [&] {
        if (!settingsWindow) settingsWindow = std::make_unique<SettingsView>(model, settings);
        raise(*settingsWindow);
    });

    QObject::connect(&instance, &SingleInstance::openRequested, &window,
                     [&](const std::vector<fs::path>& handed) {
                         logState(QStringLiteral("handed %1").arg(handed.size()));
                         raise(window);
                         if (!handed.empty()) model.open(handed.front());
                     });

    auto reportState = [&] {
        if (!model.loading()) logState(window.stateText());
    };
    for (auto signal : {&AppModel::folderChanged, &AppModel::loadingChanged, &AppModel::photosChanged,
                        &AppModel::errorChanged})
        QObject::connect(&model, signal, &window, reportState);
    logState(QStringLiteral("pid %1").arg(::getpid()));

    window.show();
    reportState();
    // The update engine starts with the window: its daily checks run from
    // launch on (a build without a feed has none).
    if (updateFeedConfigured()) Updater::shared();
    if (!folders.empty()) model.open(folders.front());
    return application.exec();
}
