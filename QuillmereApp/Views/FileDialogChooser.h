#pragma once
// The folder chooser of the windows: Qt's own folder dialog, modal to the
// main window, with a short title, the model's sentence as a label over the
// list, and the opened folder (else the home folder) as its start.
//
// Threads: main thread only.

#include "QuillmereApp/FolderChooser.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QFileDialog;

namespace qm::views {

class FileDialogChooser final : public FolderChooser {
public:
    using StartFolder = std::function<std::optional<std::filesystem::path>()>;

    // The window the dialog belongs to; set once the main window exists.
    void setParentWindow(QWidget* window) { parent_ = window; }
    // The folder open in the window, asked each time a dialog opens.
    void setOpenFolder(StartFolder openFolder) { openFolder_ = std::move(openFolder); }

    std::optional<std::filesystem::path> chooseFolder(const FolderPanel& panel) override;

    // The dialog's short title for a panel with this confirming button
    // ("Open Folder" or "Choose Folder"), translated.
    static QString title(const FolderPanel& panel);
    // Where the dialog starts: the panel's folder, else the open folder, else
    // `home`.
    static std::filesystem::path startFolder(const FolderPanel& panel,
                                             const std::optional<std::filesystem::path>& openFolder,
                                             const std::filesystem::path& home);
    // Sets up the dialog for the panel: title, label, buttons, start folder.
    static void prepare(QFileDialog& dialog, const FolderPanel& panel, const std::filesystem::path& start);

private:
    QPointer<QWidget> parent_;
    StartFolder openFolder_;
};

} // namespace qm::views
