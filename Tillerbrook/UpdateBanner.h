#pragma once
// The update bar's model: the one offer on show, the callback that receives
// the user's choice, the window host that puts the bar into a window, the
// frame of the window in which the user last chose, and the launcher badge
// it set. One shared instance per process; tests make their own with fake
// services.
//
// Threads: main thread only.

#include "Tillerbrook/UpdateBannerLogic.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm::updates {

class DockTile;
class UpdateBannerHost;

class UpdateBanner final : public QObject {
    Q_OBJECT

public:
    struct Offer {
        QString appName;
        QString version;
        QString currentVersion;
        QString notes;
        std::optional<QUrl> notesURL;
        UpdateBannerStage stage = UpdateBannerStage::notDownloaded;

        bool hasNotes() const { return !notes.isEmpty() || notesURL.has_value(); }
        std::vector<UpdateBannerAction> actions() const { return UpdateBannerLogic::actions(stage, hasNotes()); }
        bool operator==(const Offer&) const = default;
    };

    // What the banner reaches outside itself; each has a default.
    struct Services {
        std::shared_ptr<DockTile> dockTile;
        // Posts an announcement for assistive technology.
        std::function<void(const QString&)> announce;
        // Opens a release-notes web page.
        std::function<void(const QUrl&)> openURL;
    };

    static inline const QString ourBadge = QStringLiteral("1");

    explicit UpdateBanner(Services services = {}, QObject* parent = nullptr);
    ~UpdateBanner() override;

    static UpdateBanner& shared();

    const std::optional<Offer>& offer() const { return offer_; }
    // Notifies `offerChanged` only when the value differs.
    void setOffer(std::optional<Offer> offer);

    bool isEnabled = true;
    bool attachesToWindows = true;
    std::function<void(UpdateBannerChoice)> handler;
    std::optional<QRectF> lastFrame;
    bool badgeIsOurs = false;
    bool usesDockBadge = true;

    UpdateBannerHost& host();
    DockTile& dockTile() { return *services_.dockTile; }

    void present(Offer offer, std::function<void(UpdateBannerChoice)> handler);
    void choose(UpdateBannerChoice choice);
    void setDockBadge();
    void clearDockBadge();
    void announceOffer(const QString& text);
    // Opens a notes page; only web addresses are opened.
    void openNotesURL(const QUrl& url);
    static QString appDisplayName();
    void showcase(const QString& version, const QString& notes);

signals:
    void offerChanged();

private:
    Services services_;
    std::optional<Offer> offer_;
    std::unique_ptr<UpdateBannerHost> host_;
};

// The announcement through Qt's accessibility layer. Qt 6.4 has no
// announcement event, so there it posts nothing; newer Qt posts one.
void postAccessibilityAnnouncement(const QString& text);

} // namespace qm::updates
