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

int offerTextChoice(int available, const std::array<int, 3>& widths)
{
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
    UpdateBannerNotes(UpdateBannerView& bar, UpdateBanner& banner, const UpdateBanner::Offer& offer)
        : QFrame(&bar, Qt::Popup)
    {
        setObjectName(QStringLiteral("UpdateBannerNotes"));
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
        text->setMaximumHeight(320);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        column->addWidget(text);
        auto* buttons = new QHBoxLayout;
        if (offer.notesURL) {
            auto* open = new QPushButton(packageText("Open Release Notes"));
            open->setObjectName(QStringLiteral("OpenReleaseNotes"));
            open->setFlat(true);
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
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            install_->click();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    QPushButton* install_ = nullptr;
};

UpdateBannerView::UpdateBannerView(UpdateBanner& banner, QWidget* parent) : QFrame(parent), banner_(banner)
{
    setObjectName(QStringLiteral("UpdateBanner"));
    setAccessibleName(packageText("Update available"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setMinimumHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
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
            if (QPushButton* shown = button(action); shown && shown->isVisible()) shown->click();
        });
    }
    rebuild();
}

QWidget* UpdateBannerView::notesPopup() const { return notes_; }

bool UpdateBannerView::showNotes() const { return notes_ && notes_->isVisible(); }

QPushButton* UpdateBannerView::button(UpdateBannerAction action) const { return buttons_[std::size_t(action)]; }

void UpdateBannerView::rebuild()
{
    closeNotes();
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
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
    primary_->setMinimumWidth(0);
    primary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    secondary_ = new QLabel;
    secondary_->setObjectName(QStringLiteral("UpdateBannerCurrent"));
    secondary_->setTextFormat(Qt::PlainText);
    secondary_->setForegroundRole(QPalette::PlaceholderText);
    auto* text = new QHBoxLayout;
    text->setSpacing(4);
    text->addWidget(primary_, 1);
    text->addWidget(secondary_);
    row_->addLayout(text, 1);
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
            pressed->setToolTip(QKeySequence(barKeyModifiers | Qt::Key_I).toString(QKeySequence::NativeText));
            pressed->setAccessibleDescription(packageText("Downloads the update, then restarts %1.").arg(appName));
            connect(pressed, &QPushButton::clicked, this, [this] { banner_.choose(UpdateBannerChoice::install); });
            break;
        }
        pressed->setAutoDefault(false);
        buttons_[std::size_t(action)] = pressed;
        row_->addWidget(pressed);
    }
    fitOfferText();
}

void UpdateBannerView::fitOfferText()
{
    const auto& offer = banner_.offer();
    if (!offer || !primary_) return;
    const QString available = packageText("%1 %2 is available").arg(offer->appName, offer->version);
    const QString current = packageText("You have version %1.").arg(offer->currentVersion);
    const QString versionOnly = packageText("Version %1").arg(offer->version);
    const QFontMetrics medium(primary_->font());
    const QFontMetrics plain(secondary_->font());
    // The room the row leaves for the text: its width less everything else.
    int others = row_->contentsMargins().left() + row_->contentsMargins().right() + 6 + 8;
    if (icon_) others += icon_->sizeHint().width() + 8;
    for (QPushButton* pressed : buttons_)
        if (pressed) others += pressed->sizeHint().width() + 8;
    const int room = width() - others;
    const std::array<int, 3> widths = {medium.horizontalAdvance(available) + 4 + plain.horizontalAdvance(current),
                                       medium.horizontalAdvance(available), medium.horizontalAdvance(versionOnly)};
    shownText_ = offerTextChoice(room, widths);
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
        primary_->setText(medium.elidedText(versionOnly, Qt::ElideRight, std::max(room, 0)));
        secondary_->hide();
        break;
    }
    primary_->setAccessibleName(shownText_ == 0 ? available + QLatin1Char(' ') + current : primary_->text());
}

void UpdateBannerView::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    fitOfferText();
}

void UpdateBannerView::whatsNewTapped()
{
    const auto& offer = banner_.offer();
    if (!offer) return;
    if (offer->notes.isEmpty() && offer->notesURL) {
        banner_.openNotesURL(*offer->notesURL);
        return;
    }
    if (showNotes()) return;
    notes_ = new UpdateBannerNotes(*this, banner_, *offer);
    QPushButton* anchor = button(UpdateBannerAction::whatsNew);
    const QPoint below = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(0, height()));
    notes_->move(below);
    notes_->show();
}

void UpdateBannerView::closeNotes()
{
    if (notes_) notes_->close();
    notes_ = nullptr;
}

} // namespace qm::updates
