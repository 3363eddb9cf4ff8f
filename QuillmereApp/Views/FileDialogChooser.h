#pragma once
// The folder chooser of the windows: the desktop's folder dialog (through
// QFileDialog, which uses the GNOME or KDE dialog where one is available),
// modal to the main window.
//
// Threads: main thread only.

#include "QuillmereApp/FolderChooser.h"

#include <QPointer>
#include <QWidget>

namespace qm::views {

class FileDialogChooser final : public FolderChooser {
public:
    // The window the dialog belongs to; set once the main window exists.
    void setParentWindow(QWidget* window) { parent_ = window; }

    std::optional<std::filesystem::path> chooseFolder(const FolderPanel& panel) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace qm::views
