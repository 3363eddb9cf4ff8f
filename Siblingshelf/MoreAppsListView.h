#pragma once
// The ready-made view of the maker's other applications: one row per visible
// entry, a row that links to the maker's whole catalogue for a direct build,
// and a footer that says where the links open. A row opens its link through
// the desktop, and only a link that passed the feed's rules.
//
// Threads: main thread only.

#include "Siblingshelf/MoreAppsList.h"

#include <QColor>
#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace qm::moreapps {

// Texts of the view in the package language.
QString moreAppsTitle();
QString moreAppsMenuTitle();
QString madeBy(const QString& applicationName);
QString footerText(bool isDirect);
QString openLabel(const MoreAppsEntry& entry, const QString& language);
// The tile colour of a tint name; blue for any other text.
QColor tintColor(const std::string& tint);
// The picture of a row's 36 × 36 tile: the tint's gradient with the desktop
// theme's icon for the symbol; where the theme has none, the name's initial
// in white (four small squares for a tile without a name), so that the rows
// stay apart on a desktop without an icon theme.
QImage tileImage(const std::string& symbol, const QString& name, const QColor& colour);
// The link to the maker's whole catalogue with the campaign tag (or
// "mac-app" when the tag is not valid for links).
QUrl seeAllURL(const std::string& utmSource);
// The URL a row opens, or nothing when it has no link or the link is not one
// that passed the feed's rules.
std::optional<QUrl> rowLink(const MoreAppsEntry& entry, const std::string& utmSource);

class MoreAppsListView final : public QWidget {
    Q_OBJECT
public:
    using OpenURL = std::function<void(const QUrl&)>;

    // A view with its own list, made from the standard loader.
    explicit MoreAppsListView(const MoreAppsConfig& config, QWidget* parent = nullptr);
    // A view of a list made by the caller; `openURL` replaces the desktop's
    // opener (tests).
    MoreAppsListView(std::unique_ptr<MoreAppsList> list, OpenURL openURL, QWidget* parent = nullptr);

    MoreAppsList& list() { return *list_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::unique_ptr<MoreAppsList> list_;
    OpenURL openURL_;
    QVBoxLayout* rows_ = nullptr;
};

} // namespace qm::moreapps
