/*
 * Builds the controls that choose where the planned dates go and that start or stop a batch, and
 * keeps them in step with the model. A click calls the model or its running task; the model's
 * change signal then leads to a refresh method, which reads the model again and sets the widgets.
 * Progress steps also pass a single-shot timer and the clock `sinceShown_`, which decide whether a
 * step shows now or later.
 */
#include "QuillmereApp/Views/WriteSection.h"

#include "QuillmereApp/Views/FixPanelLogic.h"
#include "QuillmereApp/Views/PanelWidgets.h"
#include "QuillmereApp/Views/SymbolIcon.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace qm::views {

namespace Logic = FixPanelLogic;

namespace {

QString localized(const char* text) { return QCoreApplication::translate("WriteSection", text); }

// A one-line label that shortens its text in the middle when it is too long;
// `text()` keeps the whole text.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // QLabel would ask for the width of the whole text, so a long name could widen the panel. Six
    // average characters let the layout squeeze the label.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 6, QLabel::minimumSizeHint().height()}; }

protected:
    // Replaces QLabel's own painting, so only plain text on one line appears; it is shortened
    // afresh for the current width at each paint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
};

} // namespace

// The initialisers rely on the header's declaration order: `folderRow_` and `progressBlock_` must
// be made before the widgets that take them as parent.
WriteSection::WriteSection(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), copies_(new QRadioButton(localized("Write to copies"), this)),
      originals_(new QRadioButton(localized("Change the originals"), this)), folderRow_(new QWidget(this)),
      folderName_(new MiddleElidedLabel(folderRow_)), choose_(new QPushButton(localized("Choose\u2026"), folderRow_)),
      undoLine_(styledLabel(localized("An undo log keeps what each photo said, so the batch can be put back."),
                            TextStyle::caption, true, this)),
      fileDates_(new QCheckBox(localized("Also set file created and modified dates"), this)),
      write_(new QPushButton(this)), progressBlock_(new QWidget(this)), bar_(new QProgressBar(progressBlock_)),
      stop_(new QPushButton(localized("Stop"), progressBlock_)), progressTimer_(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* outputGroup = new QButtonGroup(this);
    outputGroup->addButton(copies_);
    outputGroup->addButton(originals_);
    copies_->setAccessibleDescription(localized("Write"));
    layout->addWidget(copies_);
    layout->addWidget(originals_);

    auto* rowLayout = new QHBoxLayout(folderRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* folderIcon = new QLabel(folderRow_);
    applyTextStyle(folderName_, TextStyle::callout, false);
    const int iconSize = folderName_->fontMetrics().height();
    folderIcon->setPixmap(symbolIcon(QStringLiteral("folder")).pixmap(iconSize, iconSize));
    rowLayout->addWidget(folderIcon);
    rowLayout->addWidget(folderName_, 1);
    choose_->setAttribute(Qt::WA_MacSmallSize);
    rowLayout->addWidget(choose_);
    layout->addWidget(folderRow_);

    undoLine_->setWordWrap(true);
    layout->addWidget(undoLine_);
    layout->addWidget(fileDates_);

    QFont big = write_->font();
    big.setPointSizeF(big.pointSizeF() * 1.1);
    write_->setFont(big);
    // Measured after setFont, so that the height fits the larger font.
    write_->setMinimumHeight(write_->sizeHint().height() + 8);
    write_->setDefault(true);
    // The button and the progress share one place of a fixed height, so a
    // batch starting or ending repaints only this place, not the column.
    swap_ = new QStackedWidget(this);
    swap_->addWidget(write_);

    auto* progressLayout = new QVBoxLayout(progressBlock_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    bar_->setTextVisible(true);
    bar_->setAlignment(Qt::AlignCenter);
    progressLayout->addWidget(bar_);
    auto* stopRow = new QHBoxLayout;
    stopRow->addWidget(stop_);
    stopRow->addStretch();
    progressLayout->addLayout(stopRow);
    swap_->addWidget(progressBlock_);
    layout->addWidget(swap_);

    progressTimer_->setSingleShot(true);

    refreshOutput();
    refreshWriteButton();
    refreshRunning();

    // The radio buttons use `clicked`, which setChecked does not emit, so refreshOutput cannot
    // call back into the model through them. The check box uses `toggled`, which setChecked does
    // emit; refreshOutput therefore blocks its signals.
    connect(copies_, &QRadioButton::clicked, this, [this] { model_.setOutput(OutputMode::copies); });
    connect(originals_, &QRadioButton::clicked, this, [this] { model_.setOutput(OutputMode::inPlace); });
    connect(choose_, &QPushButton::clicked, this, [this] { model_.chooseCopiesFolder(); });
    connect(fileDates_, &QCheckBox::toggled, this, [this](bool on) { model_.setSetFileDates(on); });
    connect(write_, &QPushButton::clicked, this, [this] { model_.requestWrite(); });
    connect(stop_, &QPushButton::clicked, this, [this] {
        // The task may be null when no batch runs. Cancelling only asks: the progress stays in
        // place until `runningChanged` arrives.
        if (const std::shared_ptr<WriteTask>& task = model_.runTask()) task->cancel();
    });
    connect(progressTimer_, &QTimer::timeout, this, &WriteSection::refreshProgress);

    connect(&model, &AppModel::outputChanged, this, [this] {
        refreshOutput();
        refreshWriteButton();
    });
    connect(&model, &AppModel::copiesDestinationChanged, this, &WriteSection::refreshOutput);
    connect(&model, &AppModel::setFileDatesChanged, this, &WriteSection::refreshOutput);
    connect(&model, &AppModel::batchItemsChanged, this, &WriteSection::refreshWriteButton);
    connect(&model, &AppModel::runningChanged, this, &WriteSection::refreshRunning);
    // Coalesced: a step after a quiet spell shows at once; steps that follow
    // closer than the interval wait for the timer, which then shows the
    // newest progress.
    connect(&model, &AppModel::progressChanged, this, [this] {
        if (progressTimer_->isActive()) return;
        // With the interval of 100 ms, a step 30 ms after the last one shown starts the timer for
        // 70 ms; one at 60 ms finds it active and returns, and at about 100 ms the timer shows the
        // newest state. An invalid clock counts as a full interval, so that step shows at once.
        const qint64 since = sinceShown_.isValid() ? sinceShown_.elapsed() : progressInterval;
        if (since >= progressInterval) refreshProgress();
        else progressTimer_->start(static_cast<int>(progressInterval - since));
    });
}

void WriteSection::refreshOutput()
{
    const bool toCopies = model_.output() == OutputMode::copies;
    // In an exclusive group the checked button ignores setChecked(false). On a change to the
    // originals it is the second call that moves the mark and clears `copies_`.
    copies_->setChecked(toCopies);
    originals_->setChecked(!toCopies);
    folderRow_->setVisible(toCopies);
    undoLine_->setVisible(!toCopies);
    const QString name = Logic::copiesFolderName(model_.copiesDestination());
    folderName_->setText(name);
    folderName_->setToolTip(model_.copiesDestination() ? QString::fromStdString(model_.copiesDestination()->string())
                                                       : QString());
    folderName_->update();
    // Without the blocker, setChecked would emit `toggled` and hand the model's own value back to
    // it as if the user had chosen it.
    const QSignalBlocker blocker(fileDates_);
    fileDates_->setChecked(model_.setFileDates());
}

void WriteSection::refreshWriteButton()
{
    // Only the count is needed; with nothing planned (as after every batch)
    // it is known without building the items.
    const std::size_t count = model_.pending().empty() ? 0 : model_.batchItems().size();
    write_->setText(Logic::writeButtonTitle(count, model_.output()));
    write_->setEnabled(count > 0);
}

void WriteSection::refreshRunning()
{
    const bool running = model_.running();
    swap_->setCurrentWidget(running ? progressBlock_ : write_);
    // Drops a refresh still waiting from earlier steps. A timer left active would also make the
    // progress handler skip the first steps of a new batch.
    progressTimer_->stop();
    // Must come before the clock is invalidated: refreshProgress starts the clock, and in the
    // other order the first step could wait up to 100 ms.
    refreshProgress();
    // The first step of a new batch shows at once.
    sinceShown_.invalidate();
}

void WriteSection::refreshProgress()
{
    const AppModel::Progress& progress = model_.progress();
    // One repaint for the value and the text together, made with the
    // window's next paint: QProgressBar would otherwise paint itself at once
    // for the value and again later for the text.
    bar_->setUpdatesEnabled(false);
    // The range goes first, because QProgressBar ignores a value outside its range.
    bar_->setRange(0, Logic::progressMaximum(progress.total));
    // Limited to the maximum while still a std::size_t, so the cast to int cannot overflow: a
    // `done` of 12 with a maximum of 10 shows 10.
    bar_->setValue(static_cast<int>(std::min<std::size_t>(progress.done, static_cast<std::size_t>(bar_->maximum()))));
    bar_->setFormat(Logic::progressLabel(progress.done, progress.total));
    bar_->setUpdatesEnabled(true);
    sinceShown_.start();
}

} // namespace qm::views
