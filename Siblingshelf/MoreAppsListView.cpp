/*
 * Builds the scrolling list of rows from a MoreAppsList and opens a row's link when it is clicked
 * or activated by key. The view owns its list: the rows are made once at construction and again
 * each time the list reports changed entries, while showing the view asks the list for a refresh.
 * Each entry passes through rowLink first, and one without an accepted link gets no row. Clicks
 * end in the stored openURL_ function, which is the desktop's opener unless the caller supplied
 * another. The free functions give texts, colours, tile pictures and links, and rebuild() puts
 * most of them together.
 */
#include "Siblingshelf/MoreAppsListView.h"

#include "Siblingshelf/PackageText.h"
#include "Siblingshelf/UriParts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace qm::moreapps {
namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Looks the text up exactly as packageText does; the site's name is already part of the keys
// passed here, so nothing is filled in.
QString withSite(const char* key) { return packageText(key); }

// The desktop theme's icon for a tile's symbol, or a null icon where the
// theme has none.
QIcon tileIcon(const std::string& symbol)
{
    // Symbol names of the feed that the freedesktop theme names otherwise.
    static const std::pair<const char*, const char*> themeNames[] = {
        {"photo.stack", "folder-pictures"}, {"banknote", "accessories-calculator"},
        {"speaker.wave.2", "audio-volume-high"}, {"map", "applications-science"},
        {"square.grid.2x2.fill", "view-grid"}, {"app.fill", "application-x-executable"},
    };
    // A symbol outside the table is tried under its own name, so a feed may also use a theme name
    // directly.
    QString name = QString::fromStdString(symbol);
    for (const auto& [from, to] : themeNames)
        if (symbol == from) name = QString::fromLatin1(to);
    return QIcon::fromTheme(name);
}

// The first character of a name (a whole surrogate pair), upper case.
QString initialOf(const QString& name)
{
    // A blank name gives an empty string, which paintTile takes as the sign to draw the four
    // squares. For example "  mail" gives "M".
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return {};
    const qsizetype length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

// Paints a tile into `area`: the tint's gradient in a rounded square with
// the theme's icon of the symbol; without one, the name's initial, or (for
// the catalogue row, which has no name) four small squares.
void paintTile(QPainter& painter, const QRectF& area, const std::string& symbol, const QString& name,
               const QColor& colour)
{
    // Pairs with the restore at the end, so that the caller's painter keeps its own font, pen and
    // hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, colour.lighter(115));
    gradient.setColorAt(1, colour);
    QPainterPath shape;
    // The corner radius and the margin scale with the tile: at 36 units they are 8 each, which
    // leaves an inner square of 20 for the icon.
    shape.addRoundedRect(area, area.width() * 8 / 36, area.height() * 8 / 36);
    painter.fillPath(shape, gradient);
    const QRectF inner =
        area.adjusted(area.width() * 8 / 36, area.height() * 8 / 36, -area.width() * 8 / 36, -area.height() * 8 / 36);
    const QIcon icon = tileIcon(symbol);
    if (!icon.isNull()) {
        icon.paint(&painter, inner.toAlignedRect());
    } else if (const QString initial = initialOf(name); !initial.isEmpty()) {
        QFont font = painter.font();
        // Half the tile's height, so 18 pixels in a tile of 36. The lower bound of 1 is there
        // because a font's pixel size must be greater than zero.
        font.setPixelSize(std::max(1, int(area.height() * 0.5)));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(area, Qt::AlignCenter, initial);
    } else {
        // With an inner width of 20 the gap is 2.5 and each side (20 - 2.5) / 2 = 8.75, so the
        // second square starts at 11.25 and ends exactly at 20.
        const qreal gap = inner.width() / 8, side = (inner.width() - gap) / 2;
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column) {
                QPainterPath square;
                square.addRoundedRect(
                    QRectF(inner.left() + column * (side + gap), inner.top() + row * (side + gap), side, side),
                    side / 4, side / 4);
                painter.fillPath(square, Qt::white);
            }
    }
    painter.restore();
}

// A 36 × 36 rounded tile.
class Tile final : public QWidget {
public:
    Tile(std::string symbol, QString name, QColor colour)
        : symbol_(std::move(symbol)), name_(std::move(name)), colour_(colour)
    {
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The theme icon is looked up again on each paint, so nothing has to be updated here when
        // the icon theme changes.
        paintTile(painter, QRectF(rect()), symbol_, name_, colour_);
    }

private:
    std::string symbol_;
    QString name_;
    QColor colour_;
};

// A whole-row button: a click anywhere on it runs its action.
class RowButton final : public QWidget {
public:
    explicit RowButton(std::function<void()> action) : action_(std::move(action))
    {
        setCursor(Qt::PointingHandCursor);
        // Strong focus lets the row be reached with Tab as well as by click, without which the key
        // handling below would be out of reach for keyboard users.
        setFocusPolicy(Qt::StrongFocus);
    }
    void click() { action_(); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The action runs on release and only inside the row, so a user can press, drag off the
        // row and let go without opening anything.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) action_();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            action_();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> action_;
};

// Lays out one row: tile, then title with optional detail, then arrow. The row's layout makes the
// tile and labels children of the row, so deleting the row deletes them too, and the caller hands
// over `tile`.
QWidget* rowOf(QWidget* tile, const QString& title, const QString& detail, std::function<void()> action)
{
    auto* row = new RowButton(std::move(action));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(12);
    layout->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(title);
    // Titles and details can come from the feed. A label left on automatic format would render
    // text that looks like markup as rich text.
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    name->setWordWrap(true);
    texts->addWidget(name);
    // Without a detail no second label is made, so the title is not pushed off centre by an empty
    // line.
    if (!detail.isEmpty()) {
        auto* text = new QLabel(detail);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        text->setPalette(palette);
        texts->addWidget(text);
    }
    // The stretch of 1 gives the texts all spare width, which keeps the arrow at the right edge.
    layout->addLayout(texts, 1);
    auto* arrow = new QLabel;
    arrow->setPixmap(QIcon::fromTheme(QStringLiteral("go-jump"), QApplication::style()->standardIcon(QStyle::SP_ArrowRight))
                         .pixmap(16, 16));
    layout->addWidget(arrow);
    return row;
}

} // namespace

// Uses the same painting as the Tile widget, so the picture matches what a row shows.
QImage tileImage(const std::string& symbol, const QString& name, const QColor& colour)
{
    QImage image(36, 36, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill the area outside the rounded corners
    // would show them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintTile(painter, QRectF(image.rect()), symbol, name, colour);
    return image;
}

QString moreAppsTitle() { return packageText("More Apps"); }
QString moreAppsMenuTitle() { return packageText("More Apps\u2026"); }
QString madeBy(const QString& applicationName)
{
    return packageText("%1 is made by Larkspurhill, who also make other small apps.").arg(applicationName);
}

QString footerText(bool isDirect)
{
    return isDirect ? withSite("Flathub apps open on Flathub; the others open on larkspurhill.com.")
                    : packageText("Each one opens on Flathub.");
}

// Serves as the row's accessible name, since the visible texts do not say where the link opens.
// The store test comes first, then the maker's site, and whatever is left is described as opening
// in the browser.
QString openLabel(const MoreAppsEntry& entry, const QString& language)
{
    const QString name = fromUtf8(entry.nameFor(language.toStdString()));
    if (entry.isAppStore()) return packageText("Opens %1 on Flathub").arg(name);
    if (entry.isMakerSiteLink()) return withSite("Opens %1 on larkspurhill.com").arg(name);
    return packageText("Opens %1 in your browser").arg(name);
}

// The match is exact and case-sensitive, so "Red" gets the fallback. "blue" is not in the table
// either and gets its colour from that same final return.
QColor tintColor(const std::string& tint)
{
    static const std::pair<const char*, QColor> table[] = {
        {"red", QColor(0xFF, 0x3B, 0x30)},    {"orange", QColor(0xFF, 0x95, 0x00)}, {"yellow", QColor(0xFF, 0xCC, 0x00)},
        {"green", QColor(0x34, 0xC7, 0x59)},  {"mint", QColor(0x00, 0xC7, 0xBE)},   {"teal", QColor(0x30, 0xB0, 0xC7)},
        {"cyan", QColor(0x32, 0xAD, 0xE6)},   {"indigo", QColor(0x58, 0x56, 0xD6)}, {"purple", QColor(0xAF, 0x52, 0xDE)},
        {"pink", QColor(0xFF, 0x2D, 0x55)},   {"brown", QColor(0xA2, 0x84, 0x5E)},  {"gray", QColor(0x8E, 0x8E, 0x93)},
    };
    for (const auto& [name, colour] : table)
        if (tint == name) return colour;
    return QColor(0x00, 0x7A, 0xFF);
}

QUrl seeAllURL(const std::string& utmSource)
{
    // The tag is joined into the query as it stands, without escaping, so its shape must be
    // checked before it is used.
    const std::string tag = MoreAppsValidator::isIdShaped(utmSource) ? utmSource : "mac-app";
    return QUrl(QString::fromStdString("https://" + std::string(Sites::makerSite) + "/mac?utm_source=" + tag +
                                       "&utm_medium=mac-app&utm_campaign=more-apps&utm_content=all"),
                QUrl::StrictMode);
}

// Checks the link at three points: the entry's own URL against the feed's rules, the tagged link
// for being present, and the parsed result for being valid https. Failing one gives nothing, and
// rebuild() then leaves the entry out.
std::optional<QUrl> rowLink(const MoreAppsEntry& entry, const std::string& utmSource)
{
    if (!MoreAppsValidator::isAllowedLink(entry.url)) return std::nullopt;
    const auto link = entry.link(utmSource);
    if (!link) return std::nullopt;
    QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
    return url;
}

MoreAppsListView::MoreAppsListView(const MoreAppsConfig& config, QWidget* parent)
    : MoreAppsListView(std::make_unique<MoreAppsList>(config, MoreAppsLoader::standard(), true),
                       [](const QUrl& url) { QDesktopServices::openUrl(url); }, parent)
{
}

// The view takes ownership of the list. The connection is made before the first rebuild, which
// shows whatever the list already holds.
MoreAppsListView::MoreAppsListView(std::unique_ptr<MoreAppsList> list, OpenURL openURL, QWidget* parent)
    : QWidget(parent), list_(std::move(list)), openURL_(std::move(openURL))
{
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Rows wrap their texts to the window's width; only the list scrolls.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(12, 12, 12, 12);
    // The content's layout has to exist before setWidget is called, as QScrollArea requires; rows
    // added later then resize the content.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    connect(list_.get(), &MoreAppsList::appsChanged, this, &MoreAppsListView::rebuild);
    rebuild();
}

// Runs on every show, not just the first; the list itself decides whether a fetch is due. A view
// that is never shown starts no refresh.
void MoreAppsListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    list_->refresh();
}

void MoreAppsListView::rebuild()
{
    // takeAt hands over the layout item but not its widget, so both are disposed of. Detaching the
    // widget removes it from the content at once, while deleteLater keeps it alive until control
    // is back in the event loop, in case one of its own handlers is still running. The trailing
    // stretch is an item without a widget.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const MoreAppsConfig& config = list_->config();
    const QString language = packageLanguage();
    for (const MoreAppsEntry& entry : list_->apps()) {
        const auto link = rowLink(entry, config.utmSource);
        if (!link) continue;
        const QString name = fromUtf8(entry.nameFor(language.toStdString()));
        // The action holds its own copies of the opener and the URL, so the row does not depend on
        // `entry`, whose vector may be replaced later.
        QWidget* row = rowOf(new Tile(entry.symbol, name, tintColor(entry.tint)), name,
                             fromUtf8(entry.detailFor(language.toStdString())),
                             [open = openURL_, url = *link] { open(url); });
        row->setObjectName(QStringLiteral("moreAppsRow"));
        row->setAccessibleName(openLabel(entry, language));
        row->setAccessibleDescription(fromUtf8(entry.detailFor(language.toStdString())));
        rows_->addWidget(row);
    }
    if (config.isDirect) {
        // The empty name makes the tile fall back to the four squares when the theme has no grid
        // icon.
        QWidget* row = rowOf(new Tile("square.grid.2x2.fill", QString(), tintColor("gray")),
                             withSite("See all apps on larkspurhill.com"), QString(),
                             [open = openURL_, url = seeAllURL(config.utmSource)] { open(url); });
        row->setObjectName(QStringLiteral("seeAllRow"));
        row->setAccessibleName(withSite("See all apps on larkspurhill.com"));
        rows_->addWidget(row);
    }
    auto* footer = new QLabel(footerText(config.isDirect));
    footer->setObjectName(QStringLiteral("moreAppsFooter"));
    footer->setTextFormat(Qt::PlainText);
    footer->setWordWrap(true);
    QFont small = footer->font();
    // The point size is -1 when the font was set in pixels; the footer then keeps its size.
    // Otherwise it becomes one point smaller, 10 giving 9.
    if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() - 1);
    footer->setFont(small);
    rows_->addWidget(footer);
    // Takes up the spare height so that few rows stay at the top instead of spreading out.
    rows_->addStretch();
}

} // namespace qm::moreapps
