#pragma once
// The controls of the five ways of setting dates, one widget per way, and the
// step caption that three of them share. Each binds its inputs straight to
// the model and shows what the way will do; nothing is planned here.
//
// Every date edit shows and edits its date as the wall clock of the model's
// zone. Only ShiftControls keeps a value of its own: the real date of the
// reference photo, which lives as long as the widget.
//
// Threads: main thread only, like the model.

#include "QuillmereApp/AppModel.h"
#include "QuillmereApp/Views/FixPanelLogic.h"

#include <QLabel>
#include <QWidget>

#include <array>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qm::views {

class AmountField;
class WrappingCheckBox;
class ZonedDateEdit;

// "Photos that share a date are 5 seconds apart, in file order."
class StepNote : public QLabel {
    Q_OBJECT

public:
    StepNote(AppModel& model, QWidget* parent = nullptr);
};

class ExactControls : public QWidget {
    Q_OBJECT

public:
    ExactControls(AppModel& model, QWidget* parent = nullptr);
    ZonedDateEdit* dateEdit() const { return date_; }

private:
    void refresh();
    AppModel& model_;
    ZonedDateEdit* date_;
};

class RangeControls : public QWidget {
    Q_OBJECT

public:
    RangeControls(AppModel& model, QWidget* parent = nullptr);
    ZonedDateEdit* startEdit() const { return start_; }
    ZonedDateEdit* endEdit() const { return end_; }
    QLabel* spacingNote() const { return note_; }

private:
    void refresh();
    AppModel& model_;
    ZonedDateEdit* start_;
    ZonedDateEdit* end_;
    QLabel* note_;
};

class ShiftControls : public QWidget {
    Q_OBJECT

public:
    ShiftControls(AppModel& model, QWidget* parent = nullptr);
    QPushButton* laterButton() const { return later_; }
    QPushButton* earlierButton() const { return earlier_; }
    AmountField* amountField(FixPanelLogic::OffsetField field) const { return fields_[static_cast<int>(field)]; }
    QLabel* summary() const { return summary_; }
    // The work-out block; hidden without a reference photo.
    QWidget* workOutBlock() const { return block_; }
    QLabel* referenceLabel() const { return reference_; }
    ZonedDateEdit* realDateEdit() const { return realEdit_; }
    QPushButton* useDifferenceButton() const { return use_; }
    Instant realDate() const { return realDate_; }

private:
    void refreshOffset();
    void refreshReference();

    AppModel& model_;
    QPushButton* later_;
    QPushButton* earlier_;
    std::array<AmountField*, 5> fields_{};
    QLabel* summary_;
    QWidget* block_;
    QLabel* reference_;
    ZonedDateEdit* realEdit_;
    QPushButton* use_;
    Instant realDate_;
    // Whether the work-out block was on screen at the last refresh: the real
    // date starts at the photo's date each time the block appears.
    bool blockShown_ = false;
};

class NameControls : public QWidget {
    Q_OBJECT

public:
    NameControls(AppModel& model, QWidget* parent = nullptr);
    QLabel* countLabel() const { return count_; }
    QCheckBox* folderToggle() const;
    QLabel* folderLabel() const { return folder_; }

private:
    void refresh();
    AppModel& model_;
    QLabel* count_;
    WrappingCheckBox* toggle_;
    QLabel* folder_;
};

class ApproximateControls : public QWidget {
    Q_OBJECT

public:
    ApproximateControls(AppModel& model, QWidget* parent = nullptr);
    QLineEdit* textField() const { return field_; }
    // The date line (with its arrow), the note line and the orange hint.
    QWidget* dateRow() const { return dateRow_; }
    QLabel* dateLabel() const { return date_; }
    QLabel* noteLabel() const { return note_; }
    QLabel* hintLabel() const { return hint_; }

private:
    void refresh();
    AppModel& model_;
    QLineEdit* field_;
    QWidget* dateRow_;
    QLabel* date_;
    QLabel* note_;
    QLabel* hint_;
};

// The controls of the way, made afresh.
QWidget* makeKindControls(FixKind kind, AppModel& model, QWidget* parent);

} // namespace qm::views
