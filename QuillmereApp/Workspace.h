#pragma once
// The desktop around the application: showing a file in the file manager and
// starting another application by its identifier.
//
// The model reaches the desktop only through this interface; the program
// hands it the real one (DesktopWorkspace, in its own library with D-Bus),
// and a model given none uses `NoWorkspace`, which shows and starts nothing.
//
// Threads: main thread only. Nothing here waits for the file manager or the
// started program.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Shows the files or folders selected in the file manager; nothing for an
    // empty list.
    virtual void reveal(const std::vector<std::filesystem::path>& items) = 0;
    // Shows one file or folder selected.
    void reveal(const std::filesystem::path& item) { reveal(std::vector<std::filesystem::path>{item}); }
    // The application with the identifier, or nothing when none is installed.
    virtual std::optional<std::filesystem::path> applicationURL(std::string_view identifier) = 0;
    // Starts the application found by `applicationURL`; what happens then is
    // not looked at.
    virtual void openApplication(const std::filesystem::path& application) = 0;

    // Called with the items when a reveal could show none of them: no file
    // manager answered and none could be started. It may come later, from
    // the event loop.
    std::function<void(const std::vector<std::filesystem::path>& items)> revealFailed;
};

// A desktop without a file manager or applications: reveals show nothing
// (and report no failure), no application is installed.
class NoWorkspace final : public Workspace {
public:
    using Workspace::reveal;
    void reveal(const std::vector<std::filesystem::path>&) override {}
    std::optional<std::filesystem::path> applicationURL(std::string_view) override { return std::nullopt; }
    void openApplication(const std::filesystem::path&) override {}
};

} // namespace qm
