/*
 * Takes an offer from the driver, shows it through the window host, the launcher badge and an
 * announcement, and turns one choice into one call of the stored handler. present() stores offer
 * and handler before the host builds a bar. choose() undoes all of it before it calls the handler.
 * The host is created on demand and refers back to this object, which owns it.
 */
#include "Tillerbrook/UpdateBanner.h"

#include "Tillerbrook/DockBadge.h"
#include "Tillerbrook/PackageText.h"
#include "Tillerbrook/UpdateBannerHost.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QWidget>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QAccessibleAnnouncementEvent>
#endif

namespace qm::updates {

void postAccessibilityAnnouncement([[maybe_unused]] const QString& text)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (QWidget* window = QApplication::activeWindow()) {
        QAccessibleAnnouncementEvent event(window, text);
        event.setPoliteness(QAccessible::AnnouncementPoliteness::Assertive);
        QAccessible::updateAccessibility(&event);
    }
#endif
}

// Null services are replaced here, because later code calls them without a check.
UpdateBanner::UpdateBanner(Services services, QObject* parent) : QObject(parent), services_(std::move(services))
{
    if (!services_.dockTile) services_.dockTile = std::make_shared<LauncherEntryDockTile>();
    if (!services_.announce) services_.announce = &postAccessibilityAnnouncement;
    if (!services_.openURL) services_.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

// Defined here because the header only forward-declares the host, and unique_ptr needs the
// complete type to delete it.
UpdateBanner::~UpdateBanner() = default;

UpdateBanner& UpdateBanner::shared()
{
    // Made on first use and kept for the life of the process.
    static UpdateBanner* const banner = new UpdateBanner;
    return *banner;
}

// The comparison must come before the move, which empties the argument. The signal comes after the
// store, so a slot that reads offer() sees the new value.
void UpdateBanner::setOffer(std::optional<Offer> offer)
{
    const bool changed = offer != offer_;
    offer_ = std::move(offer);
    if (changed) emit offerChanged();
}

UpdateBannerHost& UpdateBanner::host()
{
    if (!host_) host_ = std::make_unique<UpdateBannerHost>(*this);
    return *host_;
}

void UpdateBanner::present(Offer offer, std::function<void(UpdateBannerChoice)> newHandler)
{
    // Copied first, since the offer is moved away on the next line and the announcement still
    // needs both strings.
    const QString appName = offer.appName, version = offer.version;
    setOffer(std::move(offer));
    handler = std::move(newHandler);
    setDockBadge();
    if (attachesToWindows) {
        UpdateBannerHost& bannerHost = host();
        // An earlier bar must go before attach(), which overwrites the host's pointers. The
        // observers are installed even if no window qualifies now, so a later window activation
        // can still bring the bar in.
        bannerHost.detach();
        bannerHost.installObservers();
        if (QWidget* window = bannerHost.bestWindow()) bannerHost.attach(*window);
    }
    if (usesDockBadge)
        announceOffer(packageText("%1 %2 is available. The update bar is at the top of the window.").arg(appName, version));
}

void UpdateBanner::choose(UpdateBannerChoice choice)
{
    // Taking the handler out first means a second choose() finds none and reports nothing.
    auto taken = std::move(handler);
    handler = nullptr;
    // The frame has to be read before teardown(), which forgets the window.
    QWidget* window = host().window();
    if (!window) window = host().bestWindow();
    lastFrame = window ? std::optional<QRectF>(QRectF(window->frameGeometry())) : std::nullopt;
    setOffer(std::nullopt);
    host().teardown();
    clearDockBadge();
    // Called last, so a handler that presents a new offer does not have it torn down again.
    if (taken) taken(choice);
}

void UpdateBanner::setDockBadge()
{
    if (!usesDockBadge) return;
    if (const auto badge = UpdateBannerLogic::badgeToSet(dockTile().badge(), ourBadge)) {
        dockTile().setBadge(*badge);
        // Set only when a badge was really written, so that clearDockBadge() can tell it from one
        // set elsewhere.
        badgeIsOurs = true;
    }
}

void UpdateBanner::clearDockBadge()
{
    if (!usesDockBadge) return;
    if (UpdateBannerLogic::mayClearBadge(dockTile().badge(), ourBadge, badgeIsOurs)) dockTile().setBadge(std::nullopt);
    badgeIsOurs = false;
}

void UpdateBanner::announceOffer(const QString& text) { services_.announce(text); }

void UpdateBanner::openNotesURL(const QUrl& url)
{
    // A feed may name any address; only web pages are handed to the desktop.
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) services_.openURL(url);
}

QString UpdateBanner::appDisplayName()
{
    if (const QString name = QGuiApplication::applicationDisplayName(); !name.isEmpty()) return name;
    if (const QString name = QCoreApplication::applicationName(); !name.isEmpty()) return name;
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

void UpdateBanner::showcase(const QString& version, const QString& notes)
{
    QString current = QCoreApplication::applicationVersion();
    if (current.isEmpty()) current = QStringLiteral("1.0");
    // The empty handler means a choice merely takes the bar down; no engine is involved.
    present(Offer{appDisplayName(), version, current, notes, std::nullopt, UpdateBannerStage::notDownloaded},
            [](UpdateBannerChoice) {});
}

} // namespace qm::updates
