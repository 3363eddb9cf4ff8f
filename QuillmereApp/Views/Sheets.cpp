/*
 * Builds the sheets for the batch report, the undo history and the import guide. The report and
 * history sheets read their content from the AppModel and rebuild it when the model signals a
 * change; the import sheet is filled once, when it is made. Buttons call the model directly or
 * through a queued call, and a finished dialog tells the model to turn off its show flag.
 * Rebuilding relies on retire(), because the widget being replaced may contain the button whose
 * click is still being handled.
 */
#include "QuillmereApp/Views/Sheets.h"

#include "QuillmereApp/AppModel.h"
#include "QuillmereApp/Views/FailureText.h"
#include "QuillmereApp/Views/SheetsLogic.h"
#include "QuillmereApp/Views/SymbolIcon.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm::views {
namespace {

// Passes pointer and length, because a string_view need not end in a zero byte.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A label that shows its text as typed, never as rich text: file names and
// reasons come from outside.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* wrappingLabel(const QString& text)
{
    auto* label = plainLabel(text);
    label->setWordWrap(true);
    // With the vertical policy Minimum, the size hint is the least height the label accepts, so a
    // layout does not squeeze wrapped lines.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// Font roles relative to the application's font, as a desktop shows them.
QFont fontOf(QWidget* widget, qreal pointDelta, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    // A font sized in pixels reports a point size of -1 and keeps its size. Otherwise the delta is
    // added: 10 points with a delta of 3 gives 13.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + pointDelta);
    font.setWeight(weight);
    return font;
}

void useSecondaryColour(QWidget* widget)
{
    // Works on a copy of the palette and puts the placeholder colour in the WindowText role, which
    // a label draws its text with. The colour is read once, at the time of the call.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

QLabel* iconLabel(const char* symbol, int size)
{
    auto* label = new QLabel;
    label->setPixmap(symbolIcon(QString::fromLatin1(symbol)).pixmap(size, size));
    // The icon is decoration beside a text that says the same, so it gets no name of its own for
    // screen readers.
    label->setAccessibleName(QString());
    label->setFixedSize(size, size);
    return label;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Takes a widget out of the sheet and deletes it once the event that led
// here has been handled (it may hold the button that was just clicked).
void retire(QWidget* widget)
{
    widget->hide();
    // Detaching takes effect at once, so the sheet no longer counts the widget among its children.
    // The object itself lives until control returns to the event loop, and its pointer must not be
    // kept.
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Expects the layout of the inner content widget, not the dialog's own: the size constraint set
// here acts on the widget that owns the layout. Window modality blocks the parent window and
// leaves unrelated windows usable.
void makeSheet(QDialog* dialog, int width, int spacing, QVBoxLayout* layout)
{
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedWidth(width);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(spacing);
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
}

// The content of a sheet of fixed width. The content's layout follows its
// wrapped texts' heights (minimum and maximum size); on the dialog itself that
// would also set its width to the content's narrowest, so the content sits in
// a widget of its own and the dialog keeps the width.
QVBoxLayout* sheetContent(QDialog* dialog, int width, int spacing)
{
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(dialog);
    outer->addWidget(content);
    auto* layout = new QVBoxLayout(content);
    makeSheet(dialog, width, spacing, layout);
    return layout;
}

} // namespace

// --- Report ------------------------------------------------------------------

ReportSheet::ReportSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model)
{
    // Sets up the same two levels as sheetContent(), but keeps the content widget and its layout
    // in members so that rebuild() can empty and refill them.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    layout_ = new QVBoxLayout(content_);
    makeSheet(this, 580, 14, layout_);
    setWindowTitle(tr("Report"));
    connect(&model_, &AppModel::reportChanged, this, &ReportSheet::rebuild);
    // `finished` is sent for Done and also when the dialog is rejected, for example with Escape,
    // so the model's flag is turned off either way. The model is the context object, so the call
    // is dropped if the model goes first.
    connect(this, &QDialog::finished, &model_, [this] { model_.setShowReport(false); });
    // The signal covers later changes only, so the first content is built here.
    rebuild();
}

// Empties the layout and builds the sheet again from the model's current report, so no widget
// pointer from an earlier run may be used afterwards. Without a report, a lone Done button remains
// so that the sheet can still be closed.
void ReportSheet::rebuild()
{
    while (QLayoutItem* item = layout_->takeAt(0)) {
        // takeAt() hands over the layout item, and deleting that item does not delete the widget
        // it refers to. The widget therefore needs its own removal.
        if (QWidget* widget = item->widget()) retire(widget);
        delete item;
    }
    const auto& report = model_.report();
    if (!report) {
        // The model cleared the report while the sheet was open: only Done.
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* done = new QPushButton(tr("Done"));
        done->setDefault(true);
        connect(done, &QPushButton::clicked, this, &QDialog::accept);
        row->addWidget(done);
        // The row is wrapped in a widget because the loop at the top retires widgets only. Buttons
        // in a bare nested layout would stay on the sheet after the next rebuild. The header and
        // the button row below are wrapped for the same reason.
        auto* holder = new QWidget;
        holder->setLayout(row);
        layout_->addWidget(holder);
        return;
    }

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    headerRow->setAlignment(Qt::AlignTop);
    auto* icon = iconLabel(reportSymbol(*report), 34);
    icon->setObjectName(QStringLiteral("reportIcon"));
    // Keeps the symbol's name on the label, since a pixmap does not tell which symbol it was drawn
    // from.
    icon->setProperty("symbol", QString::fromLatin1(reportSymbol(*report)));
    headerRow->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = plainLabel(reportTitle(*report));
    title->setObjectName(QStringLiteral("reportTitle"));
    title->setFont(fontOf(title, 3, QFont::DemiBold));
    auto* detail = wrappingLabel(reportDetail(*report));
    detail->setObjectName(QStringLiteral("reportDetail"));
    useSecondaryColour(detail);
    texts->addWidget(title);
    texts->addWidget(detail);
    headerRow->addLayout(texts, 1);
    layout_->addWidget(header);

    // The box is left out altogether when each photo was written.
    if (!report->failures.empty()) {
        auto* box = new QGroupBox(tr("Not written"));
        box->setObjectName(QStringLiteral("notWritten"));
        auto* boxLayout = new QVBoxLayout(box);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* lines = new QWidget;
        auto* linesLayout = new QVBoxLayout(lines);
        linesLayout->setContentsMargins(0, 0, 0, 0);
        linesLayout->setSpacing(4);
        for (const Failure& failure : report->failures) {
            // Name and reason are filled in by one arg() call, so a file name containing "%2" is
            // shown as it is and not replaced by the reason.
            auto* line = wrappingLabel(tr("%1: %2").arg(fromUtf8(failure.name), failureText(failure.cause)));
            line->setFont(fontOf(line, -1));
            linesLayout->addWidget(line);
        }
        // Takes up spare height, so a short list stays at the top.
        linesLayout->addStretch();
        scroll->setWidget(lines);
        // Grows with the list up to 90 points, then scrolls.
        scroll->setMaximumHeight(90);
        // Read after the lines were added, as the hint depends on them. A hint of 40 gives a
        // minimum of 40. A hint of 200 gives 90, equal to the maximum, so the area stays at 90 and
        // scrolls.
        scroll->setMinimumHeight(std::min(90, lines->sizeHint().height()));
        boxLayout->addWidget(scroll);
        layout_->addWidget(box);
    }

    layout_->addWidget(divider());

    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto* reveal = new QPushButton(tr(revealButtonKey(report->destination)));
    reveal->setObjectName(QStringLiteral("reveal"));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take the Enter key from Done.
    reveal->setAutoDefault(false);
    // Goes straight to the model and does not close the sheet.
    connect(reveal, &QPushButton::clicked, &model_, &AppModel::revealInFinder);
    // Without a photo manager the button is off and a line says why.
    const bool photoManagerInstalled = model_.photoManager().has_value();
    if (!photoManagerInstalled) {
        auto* none = wrappingLabel(
            tr("No photo manager is installed. Shotwell, digiKam, gThumb and darktable can import these photos."));
        none->setObjectName(QStringLiteral("noPhotoManager"));
        none->setFont(fontOf(none, -1));
        // Added to the sheet's layout before the button row, which puts the line between the
        // divider and the buttons.
        layout_->addWidget(none);
    }
    auto* photos = new QPushButton(tr("Open Photo Manager"));
    photos->setObjectName(QStringLiteral("openPhotoManager"));
    photos->setAutoDefault(false);
    photos->setEnabled(photoManagerInstalled);
    connect(photos, &QPushButton::clicked, &model_, &AppModel::openPhotos);
    auto* done = new QPushButton(tr("Done"));
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(reveal);
    buttonRow->addWidget(photos);
    buttonRow->addStretch();
    buttonRow->addWidget(done);
    layout_->addWidget(buttons);
    // A rebuild removes whichever widget had the focus, so it is given to the new Done button.
    done->setFocus();
}

// --- Undo history ------------------------------------------------------------

HistorySheet::HistorySheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model)
{
    // The frame is built once here: title, list, empty-state panel, message line and Done. Later
    // changes touch only the rows, through rebuildRows(), and the message line, through
    // showMessage().
    auto* layout = sheetContent(this, 560, 12);
    setWindowTitle(tr("Undo History"));

    auto* title = plainLabel(tr("Undo History"));
    title->setFont(fontOf(title, 3, QFont::DemiBold));
    layout->addWidget(title);
    auto* explanation = wrappingLabel(
        tr("Each batch written to the originals keeps what its photos said before. Restore puts the dates, notes, "
           "keywords and file dates back; the pictures themselves were never changed."));
    useSecondaryColour(explanation);
    layout->addWidget(explanation);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("historyList"));
    // The rows widget follows the width of the scroll area, so the buttons at the right end of a
    // row stay in view.
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(220);
    rows_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(8, 4, 8, 4);
    rowsLayout_->setSpacing(0);
    scroll->setWidget(rows_);
    list_ = scroll;
    layout->addWidget(list_);

    // Stands in the same layout as the list. rebuildRows() shows one of the two and hides the
    // other.
    empty_ = new QWidget;
    empty_->setObjectName(QStringLiteral("historyEmpty"));
    empty_->setFixedHeight(180);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setAlignment(Qt::AlignCenter);
    auto* emptyIcon = iconLabel("clock.arrow.circlepath", 40);
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    auto* emptyTitle = plainLabel(tr("No in-place batches yet"));
    emptyTitle->setFont(fontOf(emptyTitle, 2, QFont::DemiBold));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    auto* emptyText = wrappingLabel(tr("Batches written to copies don\u2019t need undoing: the originals are untouched."));
    emptyText->setAlignment(Qt::AlignCenter);
    useSecondaryColour(emptyText);
    emptyLayout->addWidget(emptyText);
    layout->addWidget(empty_);

    message_ = new QWidget;
    auto* messageRow = new QHBoxLayout(message_);
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->addWidget(iconLabel("checkmark.circle", 16), 0, Qt::AlignTop);
    // Starts empty; showMessage() fills in the text and decides whether the whole line is visible.
    messageText_ = wrappingLabel(QString());
    messageText_->setObjectName(QStringLiteral("restoreMessage"));
    messageText_->setFont(fontOf(messageText_, -1));
    messageRow->addWidget(messageText_, 1);
    layout->addWidget(message_);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    auto* done = new QPushButton(tr("Done"));
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this] {
        // Done also clears the message of the last restore, so it is not shown when the sheet is
        // next opened. The handler for `finished` below turns off the show flag and nothing else.
        model_.setRestoreMessage(std::nullopt);
        accept();
    });
    buttonRow->addWidget(done);
    layout->addLayout(buttonRow);

    connect(&model_, &AppModel::historyChanged, this, &HistorySheet::rebuildRows);
    // The rows depend on the running restore as well as on the history: it decides which row shows
    // progress and whether the Restore buttons are enabled.
    connect(&model_, &AppModel::restoringChanged, this, &HistorySheet::rebuildRows);
    connect(&model_, &AppModel::restoreMessageChanged, this, &HistorySheet::showMessage);
    connect(this, &QDialog::finished, &model_, [this] { model_.setShowHistory(false); });
    // Both are called once by hand, since the signals connected above report later changes only.
    rebuildRows();
    showMessage();
}

void HistorySheet::rebuildRows()
{
    // The old rows go later: a row's own button may be the one whose click
    // changed the history.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        // The last item is the stretch, which has no widget and is simply deleted.
        if (QWidget* widget = item->widget()) retire(widget);
        delete item;
    }
    const auto& history = model_.history();
    list_->setVisible(!history.empty());
    empty_->setVisible(history.empty());
    // Holds the ID of the batch being restored, or nothing when no restore is running.
    const auto& restoring = model_.restoring();
    for (const HistoryLog& log : history) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("historyRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        const QString folderName = fromUtf8(log.folderName);
        auto* name = plainLabel(folderName);
        name->setFont(fontOf(name, 0, QFont::DemiBold));
        texts->addWidget(name);
        const std::size_t count = log.entryCount;
        // The count fills %1 first, then the ending and the date fill %2 and %3 in one call. The
        // ending is a separate value, so the word "photo" in the text stays the same for any
        // count.
        auto* countLine = plainLabel(tr("%1 photo%2 \u00B7 %3")
                                         .arg(static_cast<qulonglong>(count))
                                         .arg(fromUtf8(pluralEnding(count)), fromUtf8(historyDateText(log.created))));
        countLine->setObjectName(QStringLiteral("countLine"));
        countLine->setFont(fontOf(countLine, -2));
        useSecondaryColour(countLine);
        texts->addWidget(countLine);
        // A batch that was put back keeps its row and gains this line with the date.
        if (log.restored) {
            auto* restored = plainLabel(tr("Put back %1").arg(fromUtf8(historyDateText(*log.restored))));
            restored->setObjectName(QStringLiteral("restoredLine"));
            restored->setFont(fontOf(restored, -2));
            restored->setStyleSheet(QStringLiteral("color: #2e9e44;"));
            texts->addWidget(restored);
        }
        rowLayout->addLayout(texts);
        rowLayout->addStretch();
        // The batch being restored shows a bar in place of its two buttons, so it can be neither
        // restored again nor forgotten from here meanwhile.
        if (restoring && *restoring == log.id) {
            auto* busy = new QProgressBar;
            busy->setObjectName(QStringLiteral("restoreProgress"));
            // An equal minimum and maximum of 0 makes Qt show a busy bar without a percentage.
            busy->setRange(0, 0);
            busy->setTextVisible(false);
            busy->setFixedWidth(80);
            rowLayout->addWidget(busy);
        } else {
            auto* restore = new QPushButton(tr("Restore"));
            restore->setObjectName(QStringLiteral("restore"));
            restore->setAutoDefault(false);
            // While one batch is being restored, the Restore buttons of the other rows are off, so
            // a second restore cannot be started from this sheet.
            restore->setEnabled(!restoring.has_value());
            // The model may show a folder panel and change the history:
            // run it after this click has been handled.
            connect(restore, &QPushButton::clicked, this, [this, log] {
                // The log is captured by value. The model's list may change and this row may be
                // retired before the queued call runs, so a reference could point to an entry that
                // no longer exists. With the sheet as context, a call still waiting when the sheet
                // is destroyed is dropped.
                QMetaObject::invokeMethod(this, [this, log] { model_.restore(log); }, Qt::QueuedConnection);
            });
            auto* forget = new QToolButton;
            forget->setObjectName(QStringLiteral("forget"));
            forget->setAutoRaise(true);
            forget->setIcon(symbolIcon(QStringLiteral("trash")));
            forget->setToolTip(tr("Forget this batch (the photos keep their new dates)"));
            // The button shows just an icon, so it needs a name, and the folder in it tells the
            // rows apart for a screen reader.
            forget->setAccessibleName(tr("Forget %1").arg(folderName));
            connect(forget, &QToolButton::clicked, this, [this, log] {
                QMetaObject::invokeMethod(this, [this, log] { model_.forget(log); }, Qt::QueuedConnection);
            });
            rowLayout->addWidget(restore);
            rowLayout->addWidget(forget);
        }
        row->setAccessibleName(folderName);
        rowsLayout_->addWidget(row);
    }
    // Keeps a few rows at the top of the list. It is a layout item like the rows and is removed by
    // the next rebuild.
    rowsLayout_->addStretch();
}

void HistorySheet::showMessage()
{
    const auto& message = model_.restoreMessage();
    // Hides the icon together with the text, so an absent message leaves no lone check mark.
    message_->setVisible(message.has_value());
    messageText_->setText(message ? fromUtf8(*message) : QString());
}

// --- Import guide ------------------------------------------------------------

ImportGuide::ImportGuide(QWidget* parent) : QWidget(parent)
{
    // Needs no model: the steps and the note are fixed texts, laid out once. The margins are zero
    // because the surrounding sheet supplies its own.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* title = plainLabel(tr("Import into Your Photo Manager"));
    title->setFont(fontOf(title, 0, QFont::DemiBold));
    layout->addWidget(title);
    int number = 0;
    for (const char* step : importSteps) {
        // Counted up before use, so the first step is number 1.
        ++number;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("step"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        auto* badge = plainLabel(tr("%1").arg(number));
        badge->setFixedSize(20, 20);
        badge->setAlignment(Qt::AlignCenter);
        QFont badgeFont = fontOf(badge, -1, QFont::Bold);
        badge->setFont(badgeFont);
        const QColor accent = palette().color(QPalette::Highlight);
        // A radius of 10 on a badge of 20 by 20 makes a circle. An alpha of 46 out of 255, about
        // 18 percent, leaves the highlight colour as a light tint behind the number.
        badge->setStyleSheet(QStringLiteral("background-color: rgba(%1, %2, %3, 46); border-radius: 10px;")
                                 .arg(accent.red())
                                 .arg(accent.green())
                                 .arg(accent.blue()));
        // The number is left out here because the row's own name below speaks it together with the
        // step's text.
        badge->setAccessibleName(QString());
        const QString stepText = tr(step);
        auto* text = wrappingLabel(stepText);
        // A step of several lines starts beside its number, however much
        // height the sheet's layout gives the row.
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        rowLayout->addWidget(badge, 0, Qt::AlignTop);
        rowLayout->addWidget(text, 1);
        // The number is filled in before the text, so a percent sign in the step's text cannot be
        // taken for a placeholder.
        row->setAccessibleName(tr("Step %1. %2").arg(number).arg(stepText));
        layout->addWidget(row);
    }
    auto* note = wrappingLabel(tr("Already imported the undated scans? Delete those from your photo manager first, or "
                                  "you\u2019ll have two of each. %1 never opens or changes your photo library.")
                                   .arg(QStringLiteral("Quillmere")));
    note->setObjectName(QStringLiteral("note"));
    note->setFont(fontOf(note, -1));
    useSecondaryColour(note);
    layout->addWidget(note);
}

ImportGuideSheet::ImportGuideSheet(AppModel& model, QWidget* parent) : QDialog(parent)
{
    auto* layout = sheetContent(this, 520, 16);
    setWindowTitle(tr("Import into Your Photo Manager"));
    // Made without a parent; adding it to the layout gives it to the content widget, which then
    // owns it.
    layout->addWidget(new ImportGuide);

    // Asked once, when the sheet is made. Both the line below and the button's state stay as they
    // are for as long as this sheet exists.
    const bool installed = model.photoManager().has_value();
    if (!installed) {
        auto* none = wrappingLabel(
            tr("No photo manager is installed. Shotwell, digiKam, gThumb and darktable can import these photos."));
        none->setObjectName(QStringLiteral("noPhotoManager"));
        none->setFont(fontOf(none, -1));
        layout->addWidget(none);
    }
    auto* buttonRow = new QHBoxLayout;
    auto* open = new QPushButton(tr("Open Photo Manager"));
    open->setObjectName(QStringLiteral("openPhotoManager"));
    open->setAutoDefault(false);
    open->setEnabled(installed);
    // Opening the photo manager leaves the sheet up, so the steps can still be read.
    connect(open, &QPushButton::clicked, &model, &AppModel::openPhotos);
    auto* done = new QPushButton(tr("Done"));
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(open);
    buttonRow->addStretch();
    buttonRow->addWidget(done);
    layout->addLayout(buttonRow);
    // The sheet keeps no member for the model, so the lambda holds a reference to it. Naming the
    // model as context drops the connection if the model is destroyed first.
    connect(this, &QDialog::finished, &model, [&model] { model.setShowImportGuide(false); });
}

} // namespace qm::views
