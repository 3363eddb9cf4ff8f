#pragma once
// The update bar: one line across the top of a window that says which
// version is available, with the buttons of the current offer and a popup
// with the release notes. Release notes and versions come from the feed and
// are shown as plain text; nothing remote is loaded.
//
// Keys: Ctrl+Alt+Shift with N (What's New), S (Skip), L (Later) and I
// (Install) press the buttons while the bar's window is active.
//
// Threads: main thread only.

#include "Tillerbrook/UpdateBanner.h"

#include <QFrame>
#include <QPointer>

#include <array>

class QFontMetrics;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace qm::updates {

// Which of the offer texts fits: 0 both sentences, 1 the first sentence,
// 2 "Version …". The narrowest is shown (cut) when none fits.
int offerTextChoice(int available, const std::array<int, 3>& widths);

// The least width a cut text is given: its first character and "…".
int minimumCutWidth(const QFontMetrics& metrics, const QString& text);
// A button of the bar as narrow as its title allows.
int compactButtonWidth(const QPushButton& button);

// The modifiers of the bar's keys.
inline constexpr Qt::KeyboardModifiers barKeyModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

// "Restart to Update" while installing, else "Install".
QString installTitle(UpdateBannerStage stage);

class UpdateBannerNotes;

class UpdateBannerView final : public QFrame {
    Q_OBJECT

public:
    explicit UpdateBannerView(UpdateBanner& banner, QWidget* parent = nullptr);

    bool showNotes() const;
    // The popup while it is open.
    QWidget* notesPopup() const;
    QPushButton* button(UpdateBannerAction action) const;
    // The offer text now shown (0, 1 or 2 as `offerTextChoice`).
    int offerTextShown() const { return shownText_; }

    void whatsNewTapped();
    void closeNotes();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void fitOfferText();

    UpdateBanner& banner_;
    QHBoxLayout* row_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* primary_ = nullptr;
    QLabel* secondary_ = nullptr;
    std::array<QPushButton*, 4> buttons_{};
    int shownText_ = 0;
    QPointer<QWidget> notes_;
};

} // namespace qm::updates
