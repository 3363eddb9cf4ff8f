#include "QuillmereApp/Views/FileDialogChooser.h"

#include <QFile>
#include <QFileDialog>

namespace qm::views {

std::optional<std::filesystem::path> FileDialogChooser::chooseFolder(const FolderPanel& panel)
{
    QFileDialog dialog(parent_);
    // The dialog has no room for a message of its own; its title carries it.
    dialog.setWindowTitle(QString::fromStdString(panel.message.empty() ? panel.prompt : panel.message));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
    if (panel.directory) dialog.setDirectory(QFile::decodeName(panel.directory->c_str()));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(QFile::encodeName(chosen.first()).toStdString());
}

} // namespace qm::views
