/*
 * Runs a modal Qt folder dialog and turns the user's choice into a filesystem path, or into no
 * value when nothing was chosen. chooseFolder works out the start folder, lets prepare set the
 * dialog up, runs it and reads the selection. Paths cross between Qt and the standard library
 * through QFile's decodeName and encodeName, so both directions follow the same file-name
 * encoding.
 */
#include "QuillmereApp/Views/FileDialogChooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <vector>

namespace qm::views {

namespace {

QString tx(const std::string& text)
{
    return QCoreApplication::translate("FileDialogChooser", text.c_str());
}

QString pathText(const std::filesystem::path& path)
{
    return QFile::decodeName(path.c_str());
}

// Puts the label in a row of its own above the dialog's grid of controls.
void addLabelOnTop(QFileDialog& dialog, QLabel* label)
{
    // prepare asks for Qt's own dialog before it calls this, because the lookup needs a dialog
    // that has a widget layout.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) {
        if (dialog.layout()) dialog.layout()->addWidget(label);
        return;
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    // A grid layout cannot insert a row, so each item is taken out and put back one row lower. The
    // position has to be read before takeAt, while the item is still in the grid; index 0 serves
    // each time because the remaining items move up.
    while (grid->count() > 0) {
        Placed one{};
        grid->getItemPosition(0, &one.row, &one.column, &one.rows, &one.columns);
        one.item = grid->takeAt(0);
        placed.push_back(one);
    }
    // The column span of -1 stretches the label to the right edge. An item that was in row 0 goes
    // back into row 1 with its old spans.
    grid->addWidget(label, 0, 0, 1, -1);
    for (const Placed& one : placed) grid->addItem(one.item, one.row + 1, one.column, one.rows, one.columns);
}

} // namespace

QString FileDialogChooser::title(const FolderPanel& panel)
{
    // The comparison uses the untranslated prompt; any other prompt gets the title "Choose
    // Folder".
    return panel.prompt == "Open Folder" ? QCoreApplication::translate("FileDialogChooser", "Open Folder")
                                         : QCoreApplication::translate("FileDialogChooser", "Choose Folder");
}

std::filesystem::path FileDialogChooser::startFolder(const FolderPanel& panel,
                                                     const std::optional<std::filesystem::path>& openFolder,
                                                     const std::filesystem::path& home)
{
    if (panel.directory) return *panel.directory;
    if (openFolder) return *openFolder;
    return home;
}

void FileDialogChooser::prepare(QFileDialog& dialog, const FolderPanel& panel, const std::filesystem::path& start)
{
    // Qt's own dialog: the desktop's dialogs have no room for a sentence
    // of the application's own.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(title(panel));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
    dialog.setLabelText(QFileDialog::Accept, tx(panel.prompt));
    if (!panel.message.empty()) {
        auto* message = new QLabel(tx(panel.message), &dialog);
        message->setObjectName(QStringLiteral("folderPanelMessage"));
        // Plain text keeps characters such as < in the message from being read as markup.
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        addLabelOnTop(dialog, message);
    }
    dialog.setDirectory(pathText(start));
}

std::optional<std::filesystem::path> FileDialogChooser::chooseFolder(const FolderPanel& panel)
{
    QFileDialog dialog(parent_);
    const std::filesystem::path home(QFile::encodeName(QDir::homePath()).toStdString());
    // Calling an empty std::function throws, so a callback that was not set counts as no open
    // folder, and the start falls back to the home folder unless the panel names one.
    prepare(dialog, panel, startFolder(panel, openFolder_ ? openFolder_() : std::nullopt, home));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(QFile::encodeName(chosen.first()).toStdString());
}

} // namespace qm::views
