/*
 * Builds the panel's widgets once and then keeps them in step with the model. Clicks go out to the
 * model as setKind or preview, and the model's signals come back to refreshKind, which swaps the
 * controls of the chosen way, or to refreshApply, which updates the button and its hint. The
 * constructor also runs both refreshes once, after the widgets they fill have been made.
 */
#include "QuillmereApp/Views/FixPanel.h"

#include "QuillmereApp/Views/DateWayControls.h"
#include "QuillmereApp/Views/FixPanelLogic.h"
#include "QuillmereApp/Views/PanelWidgets.h"
#include "QuillmereApp/Views/SymbolIcon.h"
#include "QuillmereApp/Views/WriteSection.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qm::views {

namespace Logic = FixPanelLogic;

FixPanel::FixPanel(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), scroll_(new QScrollArea(this)), description_(nullptr), group_(nullptr),
      apply_(nullptr), hint_(nullptr), write_(new WriteSection(model, this))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    // The plan section scrolls; the write section stays at the foot.
    auto* plan = new QWidget;
    plan->setBackgroundRole(QPalette::Window);
    auto* planLayout = new QVBoxLayout(plan);
    planLayout->setContentsMargins(16, 16, 16, 16);
    planLayout->setSpacing(14);

    planLayout->addWidget(
        styledLabel(QCoreApplication::translate("FixPanel", "Set dates"), TextStyle::headline, false, plan));

    auto* picker = new QWidget(plan);
    picker->setAccessibleName(QCoreApplication::translate("FixPanel", "Fix"));
    auto* pickerLayout = new QVBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(4);
    auto* kinds = new QButtonGroup(this);
    for (const FixKind kind : allFixKinds) {
        auto* button = new QRadioButton(Logic::kindTitle(kind), picker);
        button->setIcon(symbolIcon(Logic::kindSymbol(kind)));
        kinds->addButton(button, static_cast<int>(kind));
        pickerLayout->addWidget(button);
        // The kind's numeric value is both the button's id and its index here, so the values have
        // to stay within 0 to 4, the five places of kindButtons_.
        kindButtons_[static_cast<int>(kind)] = button;
        // The signal is clicked, not toggled: setChecked in refreshKind does not emit clicked, so
        // a change that comes from the model is not sent back to it.
        connect(button, &QRadioButton::clicked, this, [this, kind] { model_.setKind(kind); });
    }
    planLayout->addWidget(picker);

    description_ = styledLabel({}, TextStyle::callout, true, plan);
    description_->setWordWrap(true);
    planLayout->addWidget(description_);

    group_ = new QGroupBox(plan);
    auto* groupLayout = new QVBoxLayout(group_);
    groupLayout->setContentsMargins(6 + 4, 6 + 4, 6 + 4, 6 + 4);
    groupLayout->setSpacing(10);
    planLayout->addWidget(group_);

    apply_ = new QPushButton(plan);
    apply_->setToolTip(Logic::applyHelpText());
    apply_->setMinimumHeight(apply_->sizeHint().height() + 8);
    planLayout->addWidget(apply_);

    hint_ = styledLabel({}, TextStyle::caption, true, plan);
    hint_->setWordWrap(true);
    planLayout->addWidget(hint_);
    // The stretch takes up spare height, so the plan's widgets stay together at the top.
    planLayout->addStretch(1);

    // The scroll area takes ownership of plan, which was made without a parent.
    scroll_->setWidget(plan);
    // A resizable widget follows the width of the view, so the long labels wrap and no horizontal
    // bar is needed.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // This has to exist before refreshKind runs below, since that passes the new controls to
    // guard.
    wheelGuard_ = new WheelGuard(scroll_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto* foot = new QWidget(this);
    auto* footLayout = new QVBoxLayout(foot);
    footLayout->setContentsMargins(16, 16, 16, 16);
    footLayout->addWidget(write_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch factor gives extra height to the scroll area, while the divider and the foot
    // keep their own.
    layout->addWidget(scroll_, 1);
    layout->addWidget(divider);
    layout->addWidget(foot);

    refreshKind();
    refreshApply();
    wheelGuard_->guard(plan);

    connect(apply_, &QPushButton::clicked, this, [this] { model_.preview(); });
    connect(&model, &AppModel::kindChanged, this, &FixPanel::refreshKind);
    // Each of these signals stands for something refreshApply reads: the mode, the number of
    // photos or the selection.
    for (auto signal : {&AppModel::modeChanged, &AppModel::photosChanged, &AppModel::selectionChanged})
        connect(&model, signal, this, &FixPanel::refreshApply);
}

void FixPanel::refreshKind()
{
    const FixKind kind = model_.kind();
    kindButtons_[static_cast<int>(kind)]->setChecked(true);
    description_->setText(Logic::kindDescription(kind));
    // The old way's controls go with whatever they held.
    if (controls_) {
        // deleteLater frees the widget only once control is back in the event loop, so the old
        // controls are hidden at once to keep them from showing beside the new ones. The delay
        // also lets a handler that is still running in one of them finish.
        controls_->hide();
        controls_->deleteLater();
    }
    controls_ = makeKindControls(kind, model_, group_);
    group_->layout()->addWidget(controls_);
    wheelGuard_->guard(controls_);
    // A child made after its parent is on screen starts out invisible, so it is shown explicitly.
    controls_->show();
}

void FixPanel::refreshApply()
{
    const std::size_t photos = model_.photos().size();
    apply_->setText(Logic::applyButtonTitle(model_.selection().size(), photos));
    apply_->setEnabled(Logic::applyEnabled(model_.mode().has_value(), photos));
    hint_->setText(Logic::selectionHint(model_.selection().empty()));
}

} // namespace qm::views
