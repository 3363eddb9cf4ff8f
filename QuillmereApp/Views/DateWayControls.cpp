/*
 * Builds the input widgets for each way of setting dates; makeKindControls picks the one for a
 * FixKind. The constructors lay out the widgets, fill them from the model, and only then connect
 * the signals. From there an edit goes to a setter of the model, and the model's change signals
 * lead to a refresh that reads the values back. Handlers therefore change the model and leave the
 * display to the refresh, which keeps the widgets right when the change comes from elsewhere.
 */
#include "QuillmereApp/Views/DateWayControls.h"

#include "QuillmereApp/Views/PanelWidgets.h"
#include "QuillmereApp/Views/SymbolIcon.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::views {

namespace Logic = FixPanelLogic;

namespace {

// Makes the layout the top-level one of the widget, so it is called once per widget. ShiftControls
// uses it twice, for itself and for its inner block.
QVBoxLayout* column(QWidget* widget)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return layout;
}

// Hands the label back so that the call can stand in an initialiser list or inside addWidget.
QLabel* wrapping(QLabel* label)
{
    label->setWordWrap(true);
    return label;
}

} // namespace

// --- StepNote -----------------------------------------------------------------------------

StepNote::StepNote(AppModel& model, QWidget* parent) : QLabel(parent)
{
    applyTextStyle(this, TextStyle::caption, true);
    setWordWrap(true);
    setText(Logic::stepNoteText(model.step()));
    // The connection ends when either the note or the model is destroyed, so the captured
    // reference is not used after the model is gone.
    connect(&model, &AppModel::stepChanged, this, [this, &model] { setText(Logic::stepNoteText(model.step())); });
}

// --- ExactControls ------------------------------------------------------------------------

ExactControls::ExactControls(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), date_(new ZonedDateEdit(this))
{
    auto* layout = column(this);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QCoreApplication::translate("ExactControls", "Date"), date_);
    layout->addLayout(form);
    layout->addWidget(new StepNote(model, this));

    refresh();
    connect(date_, &ZonedDateEdit::instantEdited, this, [this](Instant value) { model_.setExactDate(value); });
    connect(&model, &AppModel::exactDateChanged, this, &ExactControls::refresh);
    connect(&model, &AppModel::zoneIDChanged, this, &ExactControls::refresh);
}

// Sets date and zone together, because the wall clock shown depends on both: a new zone shows the
// same instant at another local time.
void ExactControls::refresh() { date_->setInstant(model_.exactDate(), model_.zone()); }

// --- RangeControls ------------------------------------------------------------------------

RangeControls::RangeControls(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), start_(new ZonedDateEdit(this)), end_(new ZonedDateEdit(this)),
      note_(wrapping(styledLabel({}, TextStyle::caption, true, this)))
{
    auto* layout = column(this);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QCoreApplication::translate("RangeControls", "First photo"), start_);
    form->addRow(QCoreApplication::translate("RangeControls", "Last photo"), end_);
    layout->addLayout(form);
    layout->addWidget(note_);

    refresh();
    connect(start_, &ZonedDateEdit::instantEdited, this, [this](Instant value) { model_.setRangeStart(value); });
    connect(end_, &ZonedDateEdit::instantEdited, this, [this](Instant value) { model_.setRangeEnd(value); });
    // The signals must all have the same member pointer type, or the braced list can't be deduced.
    // The targets are among them because the note below depends on how many there are.
    for (auto signal : {&AppModel::rangeStartChanged, &AppModel::rangeEndChanged, &AppModel::targetsChanged,
                        &AppModel::zoneIDChanged})
        connect(&model, signal, this, &RangeControls::refresh);
}

void RangeControls::refresh()
{
    start_->setInstant(model_.rangeStart(), model_.zone());
    end_->setInstant(model_.rangeEnd(), model_.zone());
    const std::optional<QString> note = Logic::rangeNote(model_.rangeStart(), model_.rangeEnd(), model_.targets().size());
    note_->setText(note.value_or(QString()));
    // The label is hidden and not merely emptied, since a visible empty label would still take up
    // a row and its spacing in the column.
    note_->setVisible(note.has_value());
}

// --- ShiftControls ------------------------------------------------------------------------

ShiftControls::ShiftControls(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model),
      later_(new QPushButton(QCoreApplication::translate("ShiftControls", "Later"), this)),
      earlier_(new QPushButton(QCoreApplication::translate("ShiftControls", "Earlier"), this)),
      summary_(styledLabel({}, TextStyle::calloutMedium, false, this)), block_(new QWidget(this)),
      reference_(wrapping(styledLabel({}, TextStyle::caption, false, block_))), realEdit_(new ZonedDateEdit(block_)),
      use_(new QPushButton(QCoreApplication::translate("ShiftControls", "Use This Difference"), block_)),
      realDate_(AppModel::defaultDate())
{
    // Members are initialised in the order the class declares them. block_ has to stay declared
    // before reference_, realEdit_ and use_, which take it as their parent.
    auto* layout = column(this);

    // The direction, as two joined toggle buttons.
    auto* direction = new QHBoxLayout;
    direction->setSpacing(0);
    // A button group is exclusive by default: checking one button unchecks the other, and a click
    // on the checked one leaves it checked.
    auto* group = new QButtonGroup(this);
    for (QPushButton* button : {later_, earlier_}) {
        button->setCheckable(true);
        group->addButton(button);
        direction->addWidget(button);
    }
    direction->addStretch();
    later_->setAccessibleDescription(QCoreApplication::translate("ShiftControls", "Direction"));
    earlier_->setAccessibleDescription(QCoreApplication::translate("ShiftControls", "Direction"));
    layout->addLayout(direction);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(6);
    int row = 0;
    for (const Logic::OffsetField field : Logic::allOffsetFields) {
        const Logic::StepperRange range = Logic::stepperRange(field);
        auto* amount = new AmountField(range.low, range.high, this);
        amount->lineEdit()->setAccessibleName(Logic::offsetFieldName(field));
        // The enum value of the field is its index in fields_, so it must lie between 0 and 4.
        // amountField() and refreshOffset() find the widget the same way, and refreshOffset()
        // needs every slot it visits to be filled.
        fields_[static_cast<int>(field)] = amount;
        auto* name = new QLabel(Logic::offsetFieldName(field), this);
        name->setTextFormat(Qt::PlainText);
        name->setBuddy(amount->lineEdit());
        grid->addWidget(name, row, 0);
        grid->addWidget(amount, row, 1);
        ++row;
        // Starts from the model's offset at the time of the edit, not from one remembered at
        // construction, so earlier changes to the direction and the other amounts are carried
        // along. The field is captured by value, as the loop variable is gone by then.
        connect(amount, &AmountField::amountEdited, this, [this, field](std::int64_t value) {
            model_.setOffset(Logic::withOffsetAmount(model_.offset(), field, value));
        });
    }
    // The empty third column takes the spare width, which keeps names and amounts together at the
    // left.
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    layout->addWidget(summary_);

    auto* blockLayout = column(block_);
    auto* divider = new QFrame(block_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    blockLayout->addWidget(divider);
    blockLayout->addWidget(wrapping(styledLabel(
        QCoreApplication::translate("ShiftControls", "Or work it out from one photo you know the date of:"),
        TextStyle::caption, true, block_)));
    blockLayout->addWidget(reference_);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QCoreApplication::translate("ShiftControls", "It was really"), realEdit_);
    blockLayout->addLayout(form);
    auto* useRow = new QHBoxLayout;
    useRow->addWidget(use_);
    useRow->addStretch();
    blockLayout->addLayout(useRow);
    layout->addWidget(block_);

    refreshOffset();
    refreshReference();

    // Connected to clicked and not to toggled: setChecked() in refreshOffset() emits toggled but
    // not clicked, so showing the model's direction doesn't write an offset back.
    connect(later_, &QPushButton::clicked, this, [this] {
        DateOffset offset = model_.offset();
        offset.earlier = false;
        model_.setOffset(offset);
    });
    connect(earlier_, &QPushButton::clicked, this, [this] {
        DateOffset offset = model_.offset();
        offset.earlier = true;
        model_.setOffset(offset);
    });
    // Only remembers the date. The model's offset stays as it is until the button below is
    // pressed.
    connect(realEdit_, &ZonedDateEdit::instantEdited, this, [this](Instant value) { realDate_ = value; });
    connect(use_, &QPushButton::clicked, this, [this] {
        // Looked up again at each click, because the targets may have changed since the block was
        // drawn. The dereference below relies on referencePhoto() choosing only photos that have a
        // current date.
        const std::optional<Photo> photo = Logic::referencePhoto(model_.targets());
        if (!photo) return;
        model_.setOffset(DateOffset::between(*photo->currentDate(), realDate_));
    });
    connect(&model, &AppModel::offsetChanged, this, &ShiftControls::refreshOffset);
    connect(&model, &AppModel::targetsChanged, this, &ShiftControls::refreshReference);
    connect(&model, &AppModel::zoneIDChanged, this, &ShiftControls::refreshReference);
}

// Shows the offset whole, whichever control changed it: after "Use This Difference", for instance,
// the direction, the amounts and the summary all follow from here.
void ShiftControls::refreshOffset()
{
    const DateOffset& offset = model_.offset();
    later_->setChecked(!offset.earlier);
    earlier_->setChecked(offset.earlier);
    for (const Logic::OffsetField field : Logic::allOffsetFields)
        fields_[static_cast<int>(field)]->setAmount(Logic::offsetAmount(offset, field));
    summary_->setText(Logic::offsetSummary(offset));
}

void ShiftControls::refreshReference()
{
    const std::optional<Photo> photo = Logic::referencePhoto(model_.targets());
    if (!photo) {
        block_->setVisible(false);
        // Forgets that the block was shown, so that the next reference photo starts the real date
        // afresh.
        blockShown_ = false;
        return;
    }
    const Instant current = *photo->currentDate();
    // A date already entered survives a change of reference photo while the block stays visible.
    // Say the photo has 10:00 and the user enters 12:00: another dated photo taking its place
    // keeps 12:00, but if the targets have no reference photo in between, the edit starts at the
    // new photo's date.
    if (!blockShown_) realDate_ = current;
    blockShown_ = true;
    reference_->setText(Logic::referenceText(*photo, model_.mediumDateText(current)));
    // Set from realDate_, not from the photo's date, so a change of zone shows the entered instant
    // again in the new wall clock.
    realEdit_->setInstant(realDate_, model_.zone());
    block_->setVisible(true);
}

// --- NameControls -------------------------------------------------------------------------

NameControls::NameControls(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), count_(styledLabel({}, TextStyle::callout, false, this)),
      toggle_(new WrappingCheckBox(
          QCoreApplication::translate("NameControls", "Use the folder\u2019s name when a file\u2019s name has none"),
          this)),
      folder_(styledLabel({}, TextStyle::caption, true, this))
{
    auto* layout = column(this);
    layout->addWidget(count_);
    layout->addWidget(toggle_);
    layout->addWidget(folder_);
    layout->addWidget(wrapping(styledLabel(
        QCoreApplication::translate("NameControls",
                                    "Approximate names (June 1987, Summer 1992) get the middle of that time and a note."),
        TextStyle::caption, true, this)));
    layout->addWidget(new StepNote(model, this));

    refresh();
    connect(toggle_->checkBox(), &QCheckBox::toggled, this, [this](bool on) { model_.setUseFolderName(on); });
    connect(&model, &AppModel::useFolderNameChanged, this, &NameControls::refresh);
    connect(&model, &AppModel::targetsChanged, this, &NameControls::refresh);
    connect(&model, &AppModel::photosChanged, this, &NameControls::refresh);
}

QCheckBox* NameControls::folderToggle() const { return toggle_->checkBox(); }

void NameControls::refresh()
{
    count_->setText(Logic::nameCountText(model_.targets()));
    {
        // setChecked() emits toggled, which the constructor connects to setUseFolderName(). The
        // blocker keeps a refresh from writing back to the model, and its scope ends at once so
        // that the user's next click is reported.
        const QSignalBlocker blocker(toggle_->checkBox());
        toggle_->checkBox()->setChecked(model_.useFolderName());
    }
    // The folder line is worked out from all the photos, the count above from the targets alone,
    // which is why both photosChanged and targetsChanged lead here.
    const std::optional<QString> folder = Logic::folderLine(model_.photos());
    folder_->setText(folder.value_or(QString()));
    folder_->setVisible(folder.has_value());
}

// --- ApproximateControls ------------------------------------------------------------------

ApproximateControls::ApproximateControls(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), field_(new QLineEdit(this)), dateRow_(new QWidget(this)),
      date_(styledLabel({}, TextStyle::calloutMedium, false, dateRow_)),
      note_(wrapping(styledLabel({}, TextStyle::caption, true, this))),
      hint_(wrapping(styledLabel({}, TextStyle::caption, false, this)))
{
    field_->setPlaceholderText(
        QCoreApplication::translate("ApproximateControls", "1980s, Summer 1992, June 1987, 1975"));
    field_->setAccessibleName(QCoreApplication::translate("ApproximateControls", "Approximate date"));
    field_->setClearButtonEnabled(true);
    refuseDrops(field_);

    auto* rowLayout = new QHBoxLayout(dateRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* arrow = new QLabel(dateRow_);
    // Taken from the date label's font, so the arrow is as high as the text beside it: a font
    // height of 18 gives a pixmap of 18 by 18.
    const int size = date_->fontMetrics().height();
    arrow->setPixmap(symbolIcon(QStringLiteral("arrow.right")).pixmap(size, size));
    rowLayout->addWidget(arrow);
    rowLayout->addWidget(date_, 1);

    // Changes a copy of the palette and sets it on the hint alone, so the other labels keep their
    // colour. A label draws its text in the WindowText role.
    QPalette palette = hint_->palette();
    palette.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x00));
    hint_->setPalette(palette);

    auto* layout = column(this);
    layout->addWidget(field_);
    layout->addWidget(dateRow_);
    layout->addWidget(note_);
    layout->addWidget(hint_);
    layout->addWidget(new StepNote(model, this));

    // Filled before textChanged is connected, so opening the controls doesn't send the text back
    // to the model.
    field_->setText(QString::fromStdString(model.approxText()));
    refresh();
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setApproxText(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.preview(); });
    connect(&model, &AppModel::approxTextChanged, this, [this] {
        const QString text = QString::fromStdString(model_.approxText());
        // Typing comes back here through setApproxText() and approxTextChanged. Setting the same
        // text again would move the cursor to the end, in the middle of a word being corrected, so
        // the field is only written when the model's text really differs.
        if (field_->text() != text) field_->setText(text);
        refresh();
    });
    // The text stays the same when the zone changes, but the date worked out from it may not, so
    // the preview is made again.
    connect(&model, &AppModel::zoneIDChanged, this, &ApproximateControls::refresh);
}

void ApproximateControls::refresh()
{
    const ZoneId zone = model_.zone();
    // The formatting of dates is passed in as a function, so the preview words its date the way
    // the model does elsewhere.
    const Logic::ApproxPreview preview = Logic::approxPreview(
        model_.approxText(), zone, [this](Instant date) { return model_.mediumDateText(date); },
        model_.dateWords());
    // The preview has one detail text, and its kind decides where it goes: to the note beside a
    // found date, or to the hint. For a kind that is neither, all three lines are hidden.
    const bool found = preview.kind == Logic::ApproxPreview::Kind::found;
    date_->setText(found ? preview.dateText : QString());
    note_->setText(found ? preview.detail : QString());
    hint_->setText(preview.kind == Logic::ApproxPreview::Kind::hint ? preview.detail : QString());
    dateRow_->setVisible(found);
    note_->setVisible(found);
    hint_->setVisible(preview.kind == Logic::ApproxPreview::Kind::hint);
}

// --- The controls of a way ----------------------------------------------------------------

QWidget* makeKindControls(FixKind kind, AppModel& model, QWidget* parent)
{
    switch (kind) {
    case FixKind::exact: return new ExactControls(model, parent);
    case FixKind::range: return new RangeControls(model, parent);
    case FixKind::shift: return new ShiftControls(model, parent);
    case FixKind::fromName: return new NameControls(model, parent);
    case FixKind::approximate: return new ApproximateControls(model, parent);
    }
    // Reached only by a value outside the cases above; the caller still gets a widget and not
    // null. There is no default case, so a compiler that checks enum switches can point out a new
    // FixKind.
    return new QWidget(parent);
}

} // namespace qm::views
