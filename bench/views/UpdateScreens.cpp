// Pictures of the update bar and of the update engine's standard windows,
// for looking at them under a window manager:
//   xvfb-run -a -s "-screen 0 1280x800x24" sh -c 'openbox & sleep 1; update_screens --screens DIR'
// LANGUAGE=es takes the Spanish pictures.

#include "QuillmereApp/Views/MoreApps.h"

#include "Tillerbrook/PackageText.h"
#include "Tillerbrook/StandardUserDriver.h"
#include "Tillerbrook/UpdateBanner.h"
#include "Tillerbrook/UpdateBannerHost.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QMainWindow>
#include <QProcess>
#include <QTableWidget>
#include <QToolBar>
#include <QtTest/QTest>

#include <cstdio>
#include <cstring>

namespace {

using namespace qm;

// Stages the update bar over ordinary windows, then the updater's own windows, and takes a picture
// of the whole screen at each stage. runScreens goes through the stages in a fixed order, and each
// must clear away what it showed, since anything left open would appear in the next picture. The
// waits keep the event loop running so that windows are painted before the capture, which blocks
// this process until the external import command ends. A failed capture is printed and the run
// goes on.
void shoot(const QString& folder, const QString& name)
{
    QTest::qWait(600);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    const int status = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    std::printf("%s: %s\n", file.toUtf8().constData(), status == 0 ? "taken" : "import failed");
}

// The three bar pictures use the same offer, so they differ only in the windows around the bar.
updates::UpdateBanner::Offer sampleOffer()
{
    return {QStringLiteral("Quillmere"), QStringLiteral("0.3.0"), QStringLiteral("0.1.0"),
            QStringLiteral("Faster thumbnails for phone HEICs."), std::nullopt, updates::UpdateBannerStage::notDownloaded};
}

// Closes only visible windows that the updater claims, leaving the program's own open. The list of
// top-level widgets is a copy, so closing while going through it is fine. The wait lets the screen
// update before the next stage.
void closeUpdaterWindows()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && updates::belongsToUpdater(*window)) window->close();
    QTest::qWait(200);
}

int runScreens(const QString& folder)
{
    QDir().mkpath(folder);
    // Here the language only chooses the file prefix. LANGUAGE may be a list or carry a region, so
    // "es:en" and "es_MX" both count as Spanish.
    const QString language = qEnvironmentVariable("LANGUAGE").startsWith(QLatin1String("es")) ? "es" : "en";
    updates::UpdateBanner::Services services;
    services.announce = [](const QString&) {};
    updates::UpdateBanner banner(std::move(services));

    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Summer 1992"));
    auto* tools = main.addToolBar(QStringLiteral("Tools"));
    tools->addAction(QStringLiteral("Open Folder…"));
    auto* table = new QTableWidget(12, 3);
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("New date")});
    // Pads the number to three digits, so the rows run from scan-001.jpg to scan-012.jpg.
    for (int row = 0; row < 12; ++row)
        table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("scan-%1.jpg").arg(row + 1, 3, 10, QLatin1Char('0'))));
    table->horizontalHeader()->setStretchLastSection(true);
    // The main window takes ownership of the table, which was made without a parent.
    main.setCentralWidget(table);
    main.setGeometry(40, 60, 1000, 560);
    main.show();
    (void)QTest::qWaitForWindowExposed(&main);
    banner.present(sampleOffer(), [](updates::UpdateBannerChoice) {});
    shoot(folder, language + "-1-bar-main");
    // Answers the offer before the next one is presented, so each picture starts with a fresh bar.
    banner.choose(updates::UpdateBannerChoice::later);

    // Only the narrow More Apps window is open.
    main.hide();
    views::showMoreAppsWindow();
    QWidget* more = views::moreAppsWindowForTesting();
    more->move(300, 150);
    (void)QTest::qWaitForWindowExposed(more);
    // Exposed does not mean active: the window manager may still be moving the focus, so it gets a
    // little longer before the bar is presented.
    QTest::qWait(300);
    banner.present(sampleOffer(), [](updates::UpdateBannerChoice) {});
    shoot(folder, language + "-2-bar-narrow");
    banner.choose(updates::UpdateBannerChoice::later);

    // Both open, More Apps in front: the main window gets the bar.
    main.show();
    more->raise();
    more->activateWindow();
    QTest::qWait(300);
    banner.present(sampleOffer(), [](updates::UpdateBannerChoice) {});
    shoot(folder, language + "-3-bar-both");
    banner.choose(updates::UpdateBannerChoice::later);
    // Both windows go, so that the updater's windows below stand alone in their pictures.
    more->hide();
    main.hide();

    // One driver shows all five windows. The reply callbacks do nothing, because nobody answers
    // and no update is to be carried out.
    updates::StandardUserDriver standard;
    updates::AppcastItem item;
    item.versionString = item.displayVersionString = QStringLiteral("0.3.0");
    item.itemDescription = QStringLiteral("<ul><li>Faster thumbnails for phone HEICs.</li><li>Fixes.</li></ul>");
    standard.showUpdateFound(item, {}, [](updates::UserUpdateChoice) {});
    shoot(folder, language + "-4-found");
    // The found and ready stages end through the driver's own dismissal, while the later ones are
    // closed as windows.
    standard.dismissUpdateInstallation();
    standard.showReadyToInstallAndRelaunch([](updates::UserUpdateChoice) {});
    shoot(folder, language + "-5-ready");
    standard.dismissUpdateInstallation();
    standard.showUpdateSavedForManualInstall(QDir::homePath() + QStringLiteral("/.cache/Quillmere/Updates/Quillmere-0.3.0.AppImage"));
    shoot(folder, language + "-6-saved");
    closeUpdaterWindows();
    standard.showUpdaterError(updates::packageText("The update information couldn\u2019t be read. Try again later."), {});
    shoot(folder, language + "-7-error");
    closeUpdaterWindows();
    standard.showUpdatePermissionRequest([](bool) {});
    shoot(folder, language + "-8-permission");
    closeUpdaterWindows();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    // The option counts only when a folder follows it; the first such pair is used and other
    // arguments are ignored. A trailing --screens falls through to the usage text and exit code 2.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--screens") && i + 1 < argc) return runScreens(QString::fromLocal8Bit(argv[i + 1]));
    std::fprintf(stderr, "usage: update_screens --screens DIR\n");
    return 2;
}
