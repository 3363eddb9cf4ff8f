#pragma once
// The update banner's decisions as pure functions over plain values: where a
// found update is offered, which buttons the bar shows, the launcher-badge
// rules, which windows may hold the bar and which one gets it, where in the
// window it goes, and how release notes become plain text. Nothing here
// touches a window, the launcher or the update engine.
//
// Threads: any; every function is free of side effects.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qm::updates {

enum class UpdateBannerRoute { banner, standard };
enum class UpdateBannerStage { notDownloaded, downloaded, installing };
enum class UpdateBannerAction { whatsNew, skip, later, install };
enum class UpdateBannerChoice { install, later, skip, showFullWindow };
// `titlebarAccessory` is a row of its own above the window's content;
// `overlay` covers the top of the content.
enum class UpdateBannerPlacement { titlebarAccessory, overlay };

// A snapshot of one window of ours, taken by the window host.
struct UpdateWindowCandidate {
    std::int64_t id = 0;
    bool isVisible = true;
    bool isMiniaturized = false;
    bool isKey = false;
    bool isMain = false;
    bool canBecomeMain = true;
    bool isNormalLevel = true;
    bool isSheet = false;
    bool isPanel = false;
    bool isUpdaterWindow = false;
    bool hasTitleBar = true;
    double width = 800;
    double height = 600;
    bool operator==(const UpdateWindowCandidate&) const = default;
};

namespace UpdateBannerLogic {

inline constexpr double minWindowWidth = 360;
inline constexpr double minWindowHeight = 160;

UpdateBannerRoute route(bool userInitiated, bool critical, bool informationOnly, bool bannerEnabled, bool hasWindow);
std::vector<UpdateBannerAction> actions(UpdateBannerStage stage, bool hasNotes);
// The badge to show, or nothing when somebody else's badge is to be left alone.
std::optional<QString> badgeToSet(const std::optional<QString>& current, const QString& ours);
bool mayClearBadge(const std::optional<QString>& current, const QString& ours, bool weSetIt);
// Release notes from a feed item's description as plain text: HTML (no
// format, or "html" in any case) loses its tags, other formats are trimmed.
QString notesText(const std::optional<QString>& description, const std::optional<QString>& format);
bool isEligible(const UpdateWindowCandidate& window);
// `windows` front-most first; the id of the window that gets the bar: the
// first eligible main window, else the first eligible key window, else the
// first eligible one.
std::optional<std::int64_t> pickWindow(const std::vector<UpdateWindowCandidate>& windows);
UpdateBannerPlacement placement(bool hasTitleBar);
// Named and numeric character references. A numeric one that names a
// control character (other than tab and line feed) is dropped, so that feed
// text cannot put invisible controls into the notes.
QString decodeEntities(const QString& text);

} // namespace UpdateBannerLogic
} // namespace qm::updates
