/*
 * Resolves a symbol name through one table, whose rows pair a desktop theme's icon name with a
 * standard pixmap of the widget style. An icon lookup builds its fallback first, from a bundled
 * drawing or else the style, and then lets the theme override it. The table decides which names
 * are known; the bundled drawings are found by file name alone.
 */
#include "QuillmereApp/Views/SymbolIcon.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QStyle>

namespace qm::views {
namespace {

// The theme name is read as Latin-1 and is not copied, so a row needs a string literal.
struct SymbolEntry {
    const char* theme;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, SymbolEntry>& symbolTable()
{
    // Built on the first call and then shared. Two symbols may map to one theme icon, as "folder"
    // and "folder.fill" do, but a symbol listed twice would keep just one of its rows.
    static const QHash<QString, SymbolEntry> table = {
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("folder.fill"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("folder.badge.plus"), {"folder-new", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("photo"), {"image-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("photo.stack"), {"folder-pictures", QStyle::SP_DirIcon}},
        {QStringLiteral("photo.on.rectangle.angled"), {"document-import", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("clock.arrow.circlepath"), {"document-open-recent", QStyle::SP_BrowserReload}},
        {QStringLiteral("arrow.right"), {"go-next", QStyle::SP_ArrowRight}},
        {QStringLiteral("calendar.badge.clock"), {"appointment-soon", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("calendar"), {"x-office-calendar", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("calendar.day.timeline.left"), {"view-calendar-timeline", QStyle::SP_FileDialogListView}},
        {QStringLiteral("clock.arrow.2.circlepath"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("textformat.123"), {"insert-text", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("checkmark.circle"), {"emblem-ok", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-ok", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("gearshape"), {"preferences-system", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("hand.raised"), {"security-medium", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("info.circle"), {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("questionmark.circle"), {"help-about", QStyle::SP_MessageBoxQuestion}},
        {QStringLiteral("square.and.arrow.down"), {"document-save", QStyle::SP_DialogSaveButton}},
        {QStringLiteral("stop.circle"), {"process-stop", QStyle::SP_BrowserStop}},
        {QStringLiteral("xmark.circle"), {"edit-clear", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("arrow.down.circle"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("arrow.up.forward.app"), {"go-jump", QStyle::SP_ArrowUp}},
        {QStringLiteral("app.fill"), {"application-x-executable", QStyle::SP_ComputerIcon}},
        {QStringLiteral("square.grid.2x2.fill"), {"view-grid", QStyle::SP_FileDialogListView}},
    };
    return table;
}

} // namespace

QString themeIconName(const QString& symbolName)
{
    // The match is exact and case-sensitive: "folder.fill" gives "folder", while "Folder" gives an
    // empty string.
    const auto found = symbolTable().constFind(symbolName);
    return found == symbolTable().constEnd() ? QString() : QString::fromLatin1(found->theme);
}

QString bundledIconPath(const QString& symbolName)
{
    // The symbol name goes into the path unchanged, dots included: "clock.arrow.circlepath" is
    // looked up as ":/symbols/clock.arrow.circlepath.svg". The table is not consulted here.
    const QString path = QStringLiteral(":/symbols/%1.svg").arg(symbolName);
    return QFile::exists(path) ? path : QString();
}

QIcon symbolIcon(const QString& symbolName)
{
    const auto found = symbolTable().constFind(symbolName);
    // An unknown name ends here, before the drawings are tried, so a new drawing shows up only
    // once its symbol also has a row in the table.
    if (found == symbolTable().constEnd()) return {};
    QIcon fallback;
    if (const QString bundled = bundledIconPath(symbolName); !bundled.isEmpty()) fallback = QIcon(bundled);
    // The style's pixmap is used only when no drawing was found. Without a style the fallback
    // stays null, and the result is then null too unless the theme has the icon.
    if (fallback.isNull() && QApplication::style()) fallback = QApplication::style()->standardIcon(found->fallback);
    // The fallback is returned only when the current theme lacks the name, so a theme's icon wins
    // over our own drawing.
    return QIcon::fromTheme(QString::fromLatin1(found->theme), fallback);
}

} // namespace qm::views
