/*
 * Draws the update bar and its release-notes popup and passes the user's presses on to the
 * `UpdateBanner` it refers to. A change of offer runs `rebuild`, which closes the popup, makes new
 * labels and buttons and ends in `fitOfferText`. A resize runs just the fitting, which picks the
 * longest offer text that has room beside the buttons. Mouse clicks and shortcuts end in the same
 * button handlers, which read the offer or report a choice to the banner.
 */
#include "Tillerbrook/UpdateBannerView.h"

#include "Tillerbrook/PackageText.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace qm::updates {

int minimumCutWidth(const QFontMetrics& metrics, const QString& text)
{
    // For "Version 2.1" this is the width of "V…" and one pixel more. An empty text is measured as
    // the ellipsis alone.
    return metrics.horizontalAdvance(text.left(1) + QChar(0x2026)) + 1;
}

int compactButtonWidth(const QPushButton& button)
{
    // The title and a small margin, without the style's usual least width.
    return button.fontMetrics().horizontalAdvance(button.text()) + 16;
}

int offerTextChoice(int available, const std::array<int, 3>& widths)
{
    // Expects the widths from widest to narrowest and takes the first that fits. With 300, 180 and
    // 90, a room of 200 gives 1; a room of 50 fits none and gives 2.
    for (int i = 0; i < 3; ++i)
        if (widths[std::size_t(i)] <= available) return i;
    return 2;
}

QString installTitle(UpdateBannerStage stage)
{
    return stage == UpdateBannerStage::installing ? packageText("Restart to Update") : packageText("Install");
}

// The release-notes popup under the "What's New" button.
class UpdateBannerNotes final : public QFrame {
public:
    // The offer is read during construction and not kept: its texts are copied into the widgets
    // and its address into the click handler. `banner` is kept by reference in the handlers, so it
    // must outlive the popup.
    UpdateBannerNotes(UpdateBannerView& bar, UpdateBanner& banner, const UpdateBanner::Offer& offer)
        : QFrame(&bar, Qt::Popup)
    {
        setObjectName(QStringLiteral("UpdateBannerNotes"));
        // Closing also deletes the popup, a little later from the event loop; the bar watches it
        // through a `QPointer`, which then turns null.
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameShape(QFrame::StyledPanel);
        setFixedWidth(380);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(10);
        auto* heading = new QLabel(packageText("What\u2019s New in %1 %2").arg(offer.appName, offer.version));
        heading->setTextFormat(Qt::PlainText);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
        auto* text = new QPlainTextEdit;
        text->setObjectName(QStringLiteral("UpdateBannerNotesText"));
        text->setReadOnly(true);
        text->setPlainText(offer.notes);
        // Longer notes scroll inside the box, so the popup's buttons stay within reach.
        text->setMaximumHeight(320);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        column->addWidget(text);
        auto* buttons = new QHBoxLayout;
        if (offer.notesURL) {
            auto* open = new QPushButton(packageText("Open Release Notes"));
            open->setObjectName(QStringLiteral("OpenReleaseNotes"));
            open->setFlat(true);
            // The address is copied into the handler, which therefore does not depend on the offer
            // still being there.
            connect(open, &QPushButton::clicked, this, [&banner, url = *offer.notesURL] { banner.openNotesURL(url); });
            buttons->addWidget(open);
        }
        buttons->addStretch(1);
        auto* closeButton = new QPushButton(packageText("Close"));
        closeButton->setObjectName(QStringLiteral("CloseNotes"));
        connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
        buttons->addWidget(closeButton);
        auto* install = new QPushButton(installTitle(offer.stage));
        install->setObjectName(QStringLiteral("InstallFromNotes"));
        install->setDefault(true);
        // The popup closes before the choice is reported, as the choice may change the offer and
        // rebuild the bar underneath. Deletion on close is deferred, so the handler can still use
        // `banner` after `close()`.
        connect(install, &QPushButton::clicked, this, [this, &banner] {
            close();
            banner.choose(UpdateBannerChoice::install);
        });
        buttons->addWidget(install);
        column->addLayout(buttons);
        install_ = install;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        // Qt acts on a default button by itself just inside a dialog, and this is a plain frame,
        // so Return and Enter are handled here. `click()` takes the same path as the mouse.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            install_->click();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    // Owned by the popup through its layout; kept for the Return key.
    QPushButton* install_ = nullptr;
};

// `banner` is held by reference and must outlive the bar. The frame and the shortcuts are set up
// once here, while the content is made anew by `rebuild`.
UpdateBannerView::UpdateBannerView(UpdateBanner& banner, QWidget* parent) : QFrame(parent), banner_(banner)
{
    setObjectName(QStringLiteral("UpdateBanner"));
    setAccessibleName(packageText("Update available"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setMinimumHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A bar, not a dialog: its text and buttons a point smaller than the
    // window's.
    QFont small = font();
    // A font sized in pixels reports a point size of -1; the test leaves it alone and also keeps
    // the reduced size above 1.
    if (small.pointSizeF() > 2) small.setPointSizeF(small.pointSizeF() - 1);
    setFont(small);
    row_ = new QHBoxLayout(this);
    // The bar takes the width it is given and fits its text to it.
    row_->setSizeConstraint(QLayout::SetNoConstraint);
    row_->setContentsMargins(12, 5, 12, 5);
    row_->setSpacing(8);
    connect(&banner_, &UpdateBanner::offerChanged, this, &UpdateBannerView::rebuild);

    // Each key is bound once, for as long as the bar lives; a key whose
    // button is not shown does nothing.
    const std::pair<Qt::Key, UpdateBannerAction> keys[] = {{Qt::Key_N, UpdateBannerAction::whatsNew},
                                                            {Qt::Key_S, UpdateBannerAction::skip},
                                                            {Qt::Key_L, UpdateBannerAction::later},
                                                            {Qt::Key_I, UpdateBannerAction::install}};
    for (const auto& [key, action] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(barKeyModifiers | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action = action] {
            // The button is looked up at the moment of the key press, since `rebuild` replaces the
            // buttons and a pointer stored here would go stale.
            if (QPushButton* shown = button(action); shown && shown->isVisible()) shown->click();
        });
    }
    // An offer made before the bar was built sends no signal to it, so it is picked up here.
    rebuild();
}

QWidget* UpdateBannerView::notesPopup() const { return notes_; }

// A popup closed with Escape remains in `notes_` until its deferred deletion, so the pointer alone
// does not tell that it is open.
bool UpdateBannerView::showNotes() const { return notes_ && notes_->isVisible(); }

// The array is indexed by the value of the action and has four places, one for each enumerator; a
// new action needs a larger array. Null means that the offer does not show that button.
QPushButton* UpdateBannerView::button(UpdateBannerAction action) const { return buttons_[std::size_t(action)]; }

void UpdateBannerView::rebuild()
{
    // The popup shows the notes and the stage of the offer it was opened for, so it must not stay
    // open over a new one.
    closeNotes();
    while (QLayoutItem* item = row_->takeAt(0)) {
        // A click handler can lead here through the banner, so the button that is still delivering
        // its click is deleted later, not at once.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // Cleared before the early return, so that with no offer the shortcuts find no button and
    // `fitOfferText` stops at the missing label.
    buttons_ = {};
    icon_ = primary_ = secondary_ = nullptr;
    const auto& offer = banner_.offer();
    if (!offer) return;

    icon_ = new QLabel;
    icon_->setPixmap(QIcon::fromTheme(QStringLiteral("software-update-available"),
                                      style()->standardIcon(QStyle::SP_ArrowDown))
                         .pixmap(16, 16));
    icon_->setAccessibleName(QString());
    row_->addWidget(icon_);
    primary_ = new QLabel;
    primary_->setObjectName(QStringLiteral("UpdateBannerOffer"));
    primary_->setTextFormat(Qt::PlainText);
    QFont medium = primary_->font();
    medium.setWeight(QFont::Medium);
    primary_->setFont(medium);
    // The text is fitted by `fitOfferText`; the layout never widens the bar
    // for it.
    primary_->setMinimumWidth(1);
    primary_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    secondary_ = new QLabel;
    secondary_->setObjectName(QStringLiteral("UpdateBannerCurrent"));
    secondary_->setTextFormat(Qt::PlainText);
    secondary_->setForegroundRole(QPalette::PlaceholderText);
    // "You have version …" follows the first sentence; the room left over
    // lies after both.
    auto* text = new QHBoxLayout;
    // This gap is also the 4 in the first width in `fitOfferText`; the two must change together.
    text->setSpacing(4);
    text->addWidget(primary_);
    text->addWidget(secondary_);
    text->addStretch(1);
    // The text area alone has a stretch factor, so spare width in the row goes to it and the
    // buttons stay at the far end.
    row_->addLayout(text, 1);
    // These 6 pixels are counted again in `roomFor`, which has to match the row as it is built
    // here.
    row_->addSpacing(6);

    const QString version = offer->version, appName = offer->appName;
    for (const UpdateBannerAction action : offer->actions()) {
        auto* pressed = new QPushButton;
        switch (action) {
        case UpdateBannerAction::whatsNew:
            pressed->setText(packageText("What\u2019s New"));
            pressed->setObjectName(QStringLiteral("WhatsNew"));
            pressed->setFlat(true);
            pressed->setToolTip(QKeySequence(barKeyModifiers | Qt::Key_N).toString(QKeySequence::NativeText));
            pressed->setAccessibleDescription(packageText("Shows what changed in version %1.").arg(version));
            connect(pressed, &QPushButton::clicked, this, &UpdateBannerView::whatsNewTapped);
            break;
        case UpdateBannerAction::skip:
            pressed->setText(packageText("Skip This Version"));
            pressed->setObjectName(QStringLiteral("Skip"));
            pressed->setToolTip(QKeySequence(barKeyModifiers | Qt::Key_S).toString(QKeySequence::NativeText));
            pressed->setAccessibleDescription(
                packageText("Won\u2019t offer version %1 again. Later versions still show here.").arg(version));
            connect(pressed, &QPushButton::clicked, this, [this] { banner_.choose(UpdateBannerChoice::skip); });
            break;
        case UpdateBannerAction::later:
            pressed->setText(packageText("Later"));
            pressed->setObjectName(QStringLiteral("Later"));
            pressed->setToolTip(QKeySequence(barKeyModifiers | Qt::Key_L).toString(QKeySequence::NativeText));
            pressed->setAccessibleDescription(packageText("Hides this until the next check."));
            connect(pressed, &QPushButton::clicked, this, [this] { banner_.choose(UpdateBannerChoice::later); });
            break;
        case UpdateBannerAction::install:
            pressed->setText(installTitle(offer->stage));
            pressed->setObjectName(QStringLiteral("Install"));
            pressed->setDefault(true);
            {
                // Prominent: filled with the accent colour.
                QPalette accent = pressed->palette();
                // The button borrows the selection colours, so it follows the user's theme and
                // keeps a matching text colour.
                accent.setColor(QPalette::Button, accent.color(QPalette::Highlight));
                accent.setColor(QPalette::ButtonText, accent.color(QPalette::HighlightedText));
                pressed->setPalette(accent);
            }
            pressed->setToolTip(QKeySequence(barKeyModifiers | Qt::Key_I).toString(QKeySequence::NativeText));
            pressed->setAccessibleDescription(packageText("Downloads the update, then restarts %1.").arg(appName));
            connect(pressed, &QPushButton::clicked, this, [this] { banner_.choose(UpdateBannerChoice::install); });
            break;
        }
        // A bar's button is never a dialog's default through focus; Install
        // is the default by `setDefault` above.
        if (action != UpdateBannerAction::install) pressed->setAutoDefault(false);
        buttons_[std::size_t(action)] = pressed;
        row_->addWidget(pressed);
    }
    // Comes last, because the fitting measures the icon and the buttons made above.
    fitOfferText();
}

// Works in three steps: measure the candidate texts, decide whether the buttons must be narrowed,
// then set the text and the fixed width of its label. It runs after a rebuild and on each resize,
// so it sets widths, margins and spacing afresh both ways.
void UpdateBannerView::fitOfferText()
{
    const auto& offer = banner_.offer();
    if (!offer || !primary_) return;
    const QString available = packageText("%1 %2 is available").arg(offer->appName, offer->version);
    const QString current = packageText("You have version %1.").arg(offer->currentVersion);
    const QString versionOnly = packageText("Version %1").arg(offer->version);
    const QFontMetrics medium(primary_->font());
    const QFontMetrics plain(secondary_->font());
    const std::array<int, 3> widths = {medium.horizontalAdvance(available) + 4 + plain.horizontalAdvance(current),
                                       medium.horizontalAdvance(available), medium.horizontalAdvance(versionOnly)};
    // The room the row leaves for the text: its width less everything else,
    // with the buttons at their usual widths or, when even "Version …" would
    // not fit beside those, as narrow as their titles allow.
    // Usual: margins of 12 and spacing of 8; narrow: 8 and 4.
    const auto roomFor = [&](bool compact) {
        const int margin = compact ? 8 : 12, spacing = compact ? 4 : 8;
        // With the usual sizes and an icon 16 wide this is 24 + 6 + 8 + 24 = 62 before the
        // buttons. Three buttons of 100 add 324, so a bar of 460 leaves 74 for the text.
        int used = 2 * margin + 6 + spacing + (icon_ ? icon_->sizeHint().width() + spacing : 0);
        for (QPushButton* pressed : buttons_)
            if (pressed) used += (compact ? compactButtonWidth(*pressed) : pressed->sizeHint().width()) + spacing;
        return width() - used;
    };
    // In that example a "Version …" of 90 does not fit in 74, so the buttons are narrowed. At 76
    // each, the used width falls to 46 + 240 = 286 and the room grows to 174.
    const bool narrow = roomFor(false) < widths[2];
    const int margin = narrow ? 8 : 12;
    row_->setContentsMargins(margin, 5, margin, 5);
    row_->setSpacing(narrow ? 4 : 8);
    // The size hint does not depend on the fixed width set here, so the usual width comes back
    // when the bar gets wider.
    for (QPushButton* pressed : buttons_)
        if (pressed) pressed->setFixedWidth(narrow ? compactButtonWidth(*pressed) : pressed->sizeHint().width());
    const int room = roomFor(narrow);
    // Once the buttons are narrowed, "Version …" stays, so that narrowing the
    // window never brings a longer text back.
    shownText_ = narrow ? 2 : offerTextChoice(room, widths);
    switch (shownText_) {
    case 0:
        primary_->setText(available);
        secondary_->setText(current);
        secondary_->show();
        break;
    case 1:
        primary_->setText(available);
        secondary_->hide();
        break;
    default:
        // Cut, never dropped: at least its first letter and the ellipsis.
        primary_->setText(medium.elidedText(versionOnly, Qt::ElideRight,
                                            std::max(room, minimumCutWidth(medium, versionOnly))));
        secondary_->hide();
        break;
    }
    const int textWidth = medium.horizontalAdvance(primary_->text()) + 2;
    // The first two texts get no more than they need, which keeps the second sentence right behind
    // the first. The short text takes the whole room, 174 for a text of 92, or its own width when
    // the room is smaller or even negative.
    primary_->setFixedWidth(std::max(1, shownText_ == 2 ? std::max(room, textWidth) : std::min(room, textWidth)));
    // With both sentences shown, the first label speaks for both to a screen reader.
    primary_->setAccessibleName(shownText_ == 0 ? available + QLatin1Char(' ') + current : primary_->text());
}

void UpdateBannerView::resizeEvent(QResizeEvent* event)
{
    // The base class goes first; the fitting then works from the new `width()`.
    QFrame::resizeEvent(event);
    fitOfferText();
}

void UpdateBannerView::whatsNewTapped()
{
    const auto& offer = banner_.offer();
    if (!offer) return;
    // With an address but no text there is nothing to put into a popup, so the page opens straight
    // away.
    if (offer->notes.isEmpty() && offer->notesURL) {
        banner_.openNotesURL(*offer->notesURL);
        return;
    }
    // A second press while the popup is open leaves it as it is instead of stacking another on
    // top.
    if (showNotes()) return;
    notes_ = new UpdateBannerNotes(*this, banner_, *offer);
    QPushButton* anchor = button(UpdateBannerAction::whatsNew);
    // The popup hangs from the lower left corner of its button, or of the bar when the button is
    // missing.
    const QPoint below = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(0, height()));
    notes_->move(below);
    notes_->show();
}

void UpdateBannerView::closeNotes()
{
    if (notes_) notes_->close();
    // Set to null at once, since the deletion started by `close()` comes later and `notesPopup`
    // would go on returning the closed popup until then.
    notes_ = nullptr;
}

} // namespace qm::updates
