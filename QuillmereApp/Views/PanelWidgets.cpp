/*
 * Builds the fix panel's small inputs so that values set by code and edits made by the user stay
 * apart. ZonedDateEdit and AmountField each have a setter that stays silent and a signal for user
 * edits, which lets a model write back what it was just told without starting a loop. The number
 * rules come from FixPanelLogic: the validator, the typed text and the buttons all ask the same
 * functions. WheelGuard and the two wrapper widgets work through event filters on their child or
 * guarded fields.
 */
#include "QuillmereApp/Views/PanelWidgets.h"

#include "QuillmereApp/AppLocale.h"

#include "QuillmereApp/Views/FixPanelLogic.h"

#include "QuillmereKit/Calendar.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm::views {

namespace Logic = FixPanelLogic;

// Meant for a label that has not been styled yet: weight and colour are added to what the label
// has, and neither a later `body` nor a false `secondary` takes them back.
void applyTextStyle(QLabel* label, TextStyle style, bool secondary)
{
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    // A new widget carries the application's default font, so sizes do not depend on the label's
    // current one. A pixel-sized font reports -1, and 10 stands in; callout is then 9.5 and
    // caption 8.5.
    const double base = QWidget().font().pointSizeF() > 0 ? QWidget().font().pointSizeF() : 10;
    switch (style) {
    case TextStyle::body: break;
    case TextStyle::headline: font.setBold(true); break;
    case TextStyle::callout: font.setPointSizeF(base * 0.95); break;
    case TextStyle::calloutMedium:
        font.setPointSizeF(base * 0.95);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::caption: font.setPointSizeF(base * 0.85); break;
    }
    label->setFont(font);
    if (secondary) {
        // Between the text colour and the background, darker than the
        // disabled text so that it stays readable.
        QPalette palette = label->palette();
        const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
        const QColor back = palette.color(QPalette::Active, QPalette::Window);
        // 62 parts text to 38 parts background: black on white gives (0 * 62 + 255 * 38) / 100 =
        // 96 for each channel, and white on black gives 158.
        const auto mix = [](int a, int b) { return (a * 62 + b * 38) / 100; };
        const QColor secondaryColor(mix(text.red(), back.red()), mix(text.green(), back.green()),
                                    mix(text.blue(), back.blue()));
        // The disabled group stays untouched, so a disabled label can still be told from a
        // secondary one.
        palette.setColor(QPalette::Active, QPalette::WindowText, secondaryColor);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, secondaryColor);
        label->setPalette(palette);
    }
}

QLabel* styledLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(parent);
    applyTextStyle(label, style, secondary);
    label->setText(text);
    return label;
}

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent)
    : QWidget(parent), box_(new QCheckBox(this)), label_(new QLabel(text, this))
{
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setBuddy(box_);
    // The box itself has no text, so assistive tools would find it nameless. Changing the label's
    // text later does not update this name.
    box_->setAccessibleName(text);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(box_, 0, Qt::AlignTop);
    layout->addWidget(label_, 1);
    label_->installEventFilter(this);
}

bool WrappingCheckBox::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the text toggles the box, as a check box's own text does.
    if (watched == label_ && event->type() == QEvent::MouseButtonRelease && box_->isEnabled()) {
        // click() emits the box's clicked signal too, which setChecked would not.
        box_->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A spin box or date edit holds an inner line edit that accepts drops by itself, so the children
// need the same setting. Line edits added later are not covered.
void refuseDrops(QWidget* widget)
{
    widget->setAcceptDrops(false);
    for (QLineEdit* edit : widget->findChildren<QLineEdit*>()) edit->setAcceptDrops(false);
}

// --- ZonedDateEdit ------------------------------------------------------------------------

namespace {

QString dateTimeFormat()
{
    // The same form as the model's date texts in the table: the locale's
    // medium date (with a four-digit year, which tells 1987 from 2087) and
    // its short time (hours and minutes; the seconds an edit holds are kept
    // as they are).
    return AppLocale::dateTimeEditFormat(AppLocale::dateLocale());
}

QDateTime wallClock(const Calendar::DateParts& parts)
{
    return QDateTime(QDate(parts.year, parts.month, parts.day), QTime(parts.hour, parts.minute, parts.second),
                     Qt::UTC);
}

} // namespace

ZonedDateEdit::ZonedDateEdit(QWidget* parent) : QDateTimeEdit(parent)
{
    setTimeSpec(Qt::UTC);
    setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC));
    setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
    setDisplayFormat(dateTimeFormat());
    setCalendarPopup(true);
    refuseDrops(this);
    // Connected after the setup above, so changes of range or format are not reported as edits. A
    // wall clock for which the calendar has no instant is not reported either.
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (const std::optional<Instant> value = instant()) emit instantEdited(*value);
    });
}

// With a zone two hours ahead of UTC, the instant 12:00 UTC is held as 14:00, labelled UTC;
// instant() reads 14:00 back in `zone_` and gets 12:00 UTC again.
void ZonedDateEdit::setInstant(Instant value, const ZoneId& zone)
{
    // Stored before the early returns: even when the shown fields do not change, instant() has to
    // read them in the new zone.
    zone_ = zone;
    const std::optional<Calendar::DateParts> parts = Calendar::parts(value, zone);
    if (!parts) return;
    const QDateTime shown = wallClock(*parts);
    // Leaves the edit alone when nothing differs, so a write-back during typing does not disturb
    // it.
    if (shown == dateTime()) return;
    // Blocks dateTimeChanged, from which instantEdited is sent.
    const QSignalBlocker blocker(this);
    setDateTime(shown);
}

std::optional<Instant> ZonedDateEdit::instant() const
{
    const QDateTime shown = dateTime();
    const QDate date = shown.date();
    const QTime time = shown.time();
    return Calendar::makeInstant({date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()},
                                 zone_);
}

// --- WheelGuard ---------------------------------------------------------------------------

WheelGuard::WheelGuard(QAbstractScrollArea* area) : QObject(area), area_(area) {}

void WheelGuard::guard(QWidget* root)
{
    QList<QWidget*> fields;
    // Date edits are found here as well, since QDateTimeEdit derives from QAbstractSpinBox. `root`
    // itself is not searched, only what lies below it.
    for (QAbstractSpinBox* box : root->findChildren<QAbstractSpinBox*>()) fields.append(box);
    for (QComboBox* box : root->findChildren<QComboBox*>()) fields.append(box);
    for (QWidget* field : fields) {
        // StrongFocus leaves out focus by wheel. With it, turning the wheel would first focus the
        // field and then pass the test in eventFilter.
        field->setFocusPolicy(Qt::StrongFocus);
        // Installing twice would filter twice; removing first keeps one.
        field->removeEventFilter(this);
        field->installEventFilter(this);
    }
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    auto* field = qobject_cast<QWidget*>(watched);
    // Returning false hands the event on to the field, which may then change its value.
    if (!field || field->hasFocus()) return false;
    // The field leaves the value alone; the area scrolls instead.
    QCoreApplication::sendEvent(area_->viewport(), event);
    // Stops the event here; the field would otherwise act on it as well as the area.
    return true;
}

// --- AmountField --------------------------------------------------------------------------

QValidator::State AmountValidator::validate(QString& input, int&) const
{
    const QString trimmed = input.trimmed();
    // These are steps on the way to a number. Calling them invalid would keep the user from
    // clearing the field or typing the sign before the digits.
    if (trimmed.isEmpty() || trimmed == QLatin1String("-") || trimmed == QLatin1String("+") ||
        trimmed == QLocale().negativeSign() || trimmed == QLocale().positiveSign())
        return Intermediate;
    // Invalid makes the line edit refuse the keystroke, so a letter never appears in the field.
    return Logic::parseAmount(trimmed) ? Acceptable : Invalid;
}

AmountField::AmountField(std::int64_t low, std::int64_t high, QWidget* parent)
    : QWidget(parent), low_(low), high_(high), edit_(new QLineEdit(this)), up_(new QToolButton(this)),
      down_(new QToolButton(this))
{
    edit_->setFixedWidth(64);
    edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit_->setValidator(new AmountValidator(edit_));
    edit_->setAcceptDrops(false);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        // Holding a button down keeps clicking it, and each click is a full step with its own
        // signal.
        button->setAutoRepeat(true);
        button->setFixedSize(18, 12);
    }
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(up_);
    buttons->addWidget(down_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(edit_);
    layout->addLayout(buttons);
    layout->addStretch();

    edit_->setText(Logic::amountText(amount_));
    updateButtons();
    // textEdited comes only from the user's typing, so the setText calls in this class do not
    // return here. Text that is no number leaves the last amount in force: clearing a field that
    // held 12 keeps 12.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (const std::optional<std::int64_t> value = Logic::parseAmount(text)) {
            amount_ = *value;
            updateButtons();
            emit amountEdited(amount_);
        }
    });
    // Leaving the field shows the amount the model keeps, in the locale's
    // form; also when the field was left empty or holding only a sign, for
    // which the line edit reports no finished edit.
    connect(edit_, &QLineEdit::editingFinished, this, [this] { edit_->setText(Logic::amountText(amount_)); });
    edit_->installEventFilter(this);
    connect(up_, &QToolButton::clicked, this, [this] { step(true); });
    connect(down_, &QToolButton::clicked, this, [this] { step(false); });
}

bool AmountField::eventFilter(QObject* watched, QEvent* event)
{
    // Falls through to the base class, so the line edit still handles its loss of focus.
    if (watched == edit_ && event->type() == QEvent::FocusOut) edit_->setText(Logic::amountText(amount_));
    return QWidget::eventFilter(watched, event);
}

void AmountField::setAmount(std::int64_t amount)
{
    amount_ = amount;
    updateButtons();
    // Compares numbers, not text: with "+5" typed and 5 written back, the text and cursor stay. An
    // empty or unfinished field equals no number and is rewritten.
    if (Logic::parseAmount(edit_->text()) == amount) return;
    edit_->setText(Logic::amountText(amount));
}

void AmountField::step(bool up)
{
    // Starts from the stored amount, not the text. With a range ending at 50 and 80 typed, down
    // gives 79 and up gives nothing.
    const std::optional<std::int64_t> next = Logic::stepped(amount_, {low_, high_}, up);
    if (!next) return;
    amount_ = *next;
    edit_->setText(Logic::amountText(amount_));
    updateButtons();
    // Sent last, when field, text and buttons already agree, so a receiver may call setAmount at
    // once.
    emit amountEdited(amount_);
}

void AmountField::updateButtons()
{
    // Asks the same rule as step, so a button is enabled exactly when pressing it would change the
    // amount. Every change of `amount_` has to be followed by this call.
    up_->setEnabled(Logic::stepped(amount_, {low_, high_}, true).has_value());
    down_->setEnabled(Logic::stepped(amount_, {low_, high_}, false).has_value());
}

} // namespace qm::views
