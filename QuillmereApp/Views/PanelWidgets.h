#pragma once
// Small widgets and text styles shared by the fix panel, its date-way
// controls and its write section.
//
// Threads: main thread only.

#include "QuillmereKit/Platform/Instant.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QValidator>
#include <QWidget>

#include <cstdint>
#include <optional>

class QAbstractScrollArea;
class QCheckBox;
class QLineEdit;
class QToolButton;

namespace qm::views {

// Text styles: the caption and callout sizes, the headline weight, the
// secondary colour. Each makes a label plain text: what it shows may come
// from outside (file names, typed text).
enum class TextStyle { body, headline, callout, calloutMedium, caption };
QLabel* styledLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent = nullptr);
void applyTextStyle(QLabel* label, TextStyle style, bool secondary);

// Keeps folder drops for the window: a field that took a file drop would
// paste the folder's path as text instead of opening it.
void refuseDrops(QWidget* widget);

// Keeps the mouse wheel for scrolling the area while the pointer passes over
// a field: spin boxes, date edits and combo boxes under `root` take focus only
// by click or Tab and take the wheel only while they have focus; otherwise the
// wheel scrolls `area`. Fields added under `root` later need another call.
class WheelGuard : public QObject {
    Q_OBJECT

public:
    explicit WheelGuard(QAbstractScrollArea* area);
    void guard(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* area_;
};

// A check box whose text wraps over as many lines as the width needs.
class WrappingCheckBox : public QWidget {
    Q_OBJECT

public:
    WrappingCheckBox(const QString& text, QWidget* parent = nullptr);
    QCheckBox* checkBox() const { return box_; }
    QLabel* label() const { return label_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCheckBox* box_;
    QLabel* label_;
};

// A date and time edit that shows and edits an instant as the wall clock of
// an explicit zone, whatever the machine's own zone. The edit holds the
// wall-clock fields (in UTC, so that no clock change of the machine's zone
// bends them); the core's calendar turns them into the instant in the zone.
class ZonedDateEdit : public QDateTimeEdit {
    Q_OBJECT

public:
    explicit ZonedDateEdit(QWidget* parent = nullptr);

    // Shows the instant in the zone. Signals nothing.
    void setInstant(Instant instant, const ZoneId& zone);
    // The instant that the shown wall clock stands for in the zone; nothing
    // when the calendar cannot make one.
    std::optional<Instant> instant() const;
    const ZoneId& zone() const { return zone_; }

signals:
    // The user changed the date or time.
    void instantEdited(qm::Instant instant);

private:
    ZoneId zone_ = "UTC";
};

// Takes any whole number in the user's locale that fits 64 bits, with or
// without its group separators and sign.
class AmountValidator : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// An integer text field with up and down buttons. The field keeps whatever
// whole number is typed, beyond the buttons' range too; the buttons step by
// one within their range.
class AmountField : public QWidget {
    Q_OBJECT

public:
    AmountField(std::int64_t low, std::int64_t high, QWidget* parent = nullptr);

    // Shows the amount unless the field already holds that number. Signals
    // nothing.
    void setAmount(std::int64_t amount);
    std::int64_t amount() const { return amount_; }
    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    // The user typed a whole number or pressed a button.
    void amountEdited(std::int64_t amount);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step(bool up);
    void updateButtons();

    std::int64_t low_;
    std::int64_t high_;
    std::int64_t amount_ = 0;
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
};

} // namespace qm::views
