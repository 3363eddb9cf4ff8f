#pragma once
// The folder chooser: a modal panel in which the user picks one folder.
//
// The model asks for a folder when one is opened, when a copies folder is
// chosen and when a restore cannot find its folder. The window layer passes
// in a chooser built on its file dialog; tests pass a fake that answers from
// a script.
//
// Threads: called on the main thread only; `chooseFolder` runs the panel
// modally and returns when the user has answered.

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// What the panel shows. Only folders can be chosen, one at a time.
struct FolderPanel {
    // The folder the panel starts in; the chooser's own choice when absent.
    std::optional<std::filesystem::path> directory;
    // The text of the confirming button.
    std::string prompt;
    // The text shown above the list.
    std::string message;
    // Whether the user may make a new folder in the panel.
    bool canCreateDirectories = false;

    bool operator==(const FolderPanel&) const = default;
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The folder the user confirmed, or nothing when the panel was cancelled
    // or ended without a folder.
    virtual std::optional<std::filesystem::path> chooseFolder(const FolderPanel& panel) = 0;
};

// A chooser that never chooses: every panel ends as if cancelled. The model
// uses it until the window layer passes in a real one.
class NoFolderChooser final : public FolderChooser {
public:
    std::optional<std::filesystem::path> chooseFolder(const FolderPanel&) override { return std::nullopt; }
};

} // namespace qm
