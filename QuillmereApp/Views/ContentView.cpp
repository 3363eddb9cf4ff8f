/*
 * Builds the main window and keeps it in step with the model. The constructor creates both pages,
 * the highlight and the toolbar, restores the frame, and only then connects the model's signals to
 * the refresh functions. User input goes the other way: toolbar clicks, drops and dialog answers
 * call the model, whose signals bring the window up to date. The alert, the confirmation and the
 * sheet are held in guarded pointers, so a null pointer means that none is open and a new one may
 * be created.
 */
#include "QuillmereApp/Views/ContentView.h"

#include "QuillmereApp/AppModel.h"
#include "QuillmereApp/Views/DropZone.h"
#include "QuillmereApp/Views/FolderArguments.h"
#include "QuillmereApp/Views/FolderHeader.h"
#include "QuillmereApp/Views/SymbolIcon.h"
#include "QuillmereApp/Views/ViewRules.h"

#include "QuillmereKit/DateGuess.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace qm::views {

namespace fs = std::filesystem;

namespace {

QString tx(const char* text)
{
    return QCoreApplication::translate("ContentView", text);
}

QString brandName()
{
    return QString::fromUtf8(Brand::name.data(), qsizetype(Brand::name.size()));
}

// A plain frame line is drawn in the widget's foreground role, so the Mid role is what gives the
// divider its colour.
QFrame* divider(QFrame::Shape shape, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Qt creates the informative label when the text is set, so the label can be looked up only
// afterwards, by Qt's internal object name. If the lookup finds nothing, the text still shows, but
// without the plain format and the minimum width. Callers that change the message later come
// through here too, so the format is applied again.
void setInformativePlainText(QMessageBox* box, const QString& message)
{
    box->setInformativeText(message);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setMinimumWidth(380);
    }
}

// A message box whose texts are shown as plain text, the model's error text
// included.
QMessageBox* plainMessageBox(QWidget* parent, const QString& title, const QString& message)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(brandName());
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    setInformativePlainText(box, message);
    // The title reads as a heading; the message gets room for a sentence a
    // line instead of a word or two.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}


// Stands in for a sheet whose view has not been supplied: the sheet's name
// and a button that closes it, so that its flag still goes back down.
QDialog* placeholderSheet(SheetKind kind, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("placeholderSheet"));
    const char* name = kind == SheetKind::report    ? "reportSheet"
                       : kind == SheetKind::history ? "historySheet"
                                                    : "importGuideSheet";
    dialog->setWindowTitle(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QString::fromLatin1(name), dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button has the reject role, so it ends the dialog through reject and finished, the
    // same path by which presentSheets lowers the flag of a real sheet.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(420, 240);
    return dialog;
}

// Decides for both drag enter and drag move, so the two give the same answer for the same data;
// null data counts as no files.
bool carriesFiles(const QMimeData* data)
{
    return data && firstDroppedPath(*data).has_value();
}

} // namespace

// The drop highlight: a rounded frame in the accent colour over the whole
// window, which takes neither clicks nor the drop.
class DropHighlight final : public QWidget {
public:
    explicit DropHighlight(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // An explicit hide keeps the highlight hidden when the window is first shown; other child
        // widgets appear along with their parent.
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // With a pen 3 px wide on a rectangle inset by 5.5 px, the stroke covers the band from 4
        // to 7 px inside the edge.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        painter.setBrush(Qt::NoBrush);
        // Stroked inside its bounds, 4 px in from the window's edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(5.5, 5.5, -5.5, -5.5), 12, 12);
    }
};

ContentView::ContentView(AppModel& model, const ViewFactories& factories, std::shared_ptr<SettingsStore> frameStore,
                         QWidget* parent)
    : QMainWindow(parent), model_(model), factories_(factories), frameStore_(std::move(frameStore))
{
    setObjectName(QStringLiteral("mainWindow"));
    setMinimumSize(minimumWidth, minimumHeight);
    setAcceptDrops(true);
    setWindowIcon(QIcon::fromTheme(QStringLiteral("quillmere"), QIcon(QStringLiteral(":/icons/quillmere.svg"))));

    pages_ = new QStackedWidget(this);
    dropZone_ = new DropZone(
        tx("Drop a folder of scans"), QStringLiteral("photo.stack"),
        tx("Fix the dates on scanned prints and old-camera photos before you import them into your photo manager, so "
           "a family archive sorts by when the pictures were taken, not when they were scanned. %1 writes dated "
           "copies; your originals stay as they are.")
            .arg(brandName()),
        tx("Open Folder\u2026"), [this] { model_.openFolder(); }, pages_);
    // The order of the two pages matters: refreshFolder and showsBrowser use index 0 for the drop
    // zone and index 1 for the browser.
    pages_->addWidget(dropZone_);
    pages_->addWidget(makeBrowser(factories));
    setCentralWidget(pages_);

    // Has to exist before the window gets its size below, because resizeEvent uses highlight_
    // without testing it.
    highlight_ = new DropHighlight(this);
    setupToolbar();

    bool restored = false;
    // The default size applies in three cases: there is no store, the store has no saved frame, or
    // Qt rejects the saved bytes and restoreGeometry returns false.
    if (frameStore_)
        if (auto frame = frameStore_->value(frameKey)) restored = restoreGeometry(frame->toByteArray());
    if (!restored) resize(defaultWidth, defaultHeight);
    // Quitting from the menu ends the application without closing the
    // window first; the frame is kept then too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ContentView::saveFrame);

    connect(&model_, &AppModel::folderChanged, this, &ContentView::refreshFolder);
    connect(&model_, &AppModel::errorChanged, this, &ContentView::refreshError);
    connect(&model_, &AppModel::confirmInPlaceChanged, this, &ContentView::refreshConfirmation);
    // The confirmation names the number of items in its title, so a change of the batch has to
    // reach an open box as well.
    connect(&model_, &AppModel::batchItemsChanged, this, &ContentView::refreshConfirmation);
    // Queued, so that presentSheets runs from the event loop and not inside the model's setter.
    // Flags raised together are then all set by the time one sheet is chosen.
    for (auto signal : {&AppModel::showReportChanged, &AppModel::showHistoryChanged, &AppModel::showImportGuideChanged})
        connect(&model_, signal, this, &ContentView::presentSheets, Qt::QueuedConnection);

    refreshFolder();
    // Whatever the model raised before the window existed is shown once the
    // window is up.
    QTimer::singleShot(0, this, [this] {
        refreshError();
        refreshConfirmation();
        presentSheets();
    });
}

ContentView::~ContentView() = default;

// Falls back to a label when the factory is empty or returns null, so callers get a widget in
// every case. The result has no parent; the caller has to give it one.
QWidget* ContentView::make(const WidgetFactory& factory, const char* placeholder)
{
    if (factory)
        if (QWidget* widget = factory(model_, nullptr)) return widget;
    auto* stand = new QLabel(QString::fromLatin1(placeholder));
    stand->setObjectName(QString::fromLatin1(placeholder));
    stand->setAlignment(Qt::AlignCenter);
    stand->setForegroundRole(QPalette::PlaceholderText);
    return stand;
}

QWidget* ContentView::makeBrowser(const ViewFactories& factories)
{
    auto* browser = new QWidget;
    auto* row = new QHBoxLayout(browser);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // This layout has no parent until addLayout below, so it cannot pass one on to the widgets
    // added to it. That is why they are given `browser` as their parent explicitly.
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    header_ = new FolderHeader(model_, make(factories.timelineStrip, "timelineStripPlaceholder"), browser);
    left->addWidget(header_);
    left->addWidget(divider(QFrame::HLine, browser));
    QWidget* table = make(factories.photoTable, "photoTablePlaceholder");
    table->setParent(browser);
    left->addWidget(table, 1);
    row->addLayout(left, 1);

    row->addWidget(divider(QFrame::VLine, browser));
    QWidget* panel = make(factories.fixPanel, "fixPanelPlaceholder");
    panel->setParent(browser);
    // The panel keeps its width while the left column, with stretch 1, takes up the rest of any
    // change in the window's width.
    panel->setFixedWidth(340);
    row->addWidget(panel);
    return browser;
}

void ContentView::setupToolbar()
{
    auto* bar = addToolBar(tx("Toolbar"));
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Together with the context menu policy below, this keeps the user from hiding the toolbar,
    // since the window's own context menu would offer the same toggle.
    bar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    // The shortcuts named in the help texts belong to the menu commands; a
    // second binding here would make both ambiguous.
    toolbar_.openFolder = bar->addAction(symbolIcon(QStringLiteral("folder")), tx("Open Folder"));
    // The tooltips only name the shortcuts. The key sequences are written out a second time here,
    // so a change in AppCommands has to be made in this function too.
    toolbar_.openFolder->setToolTip(tx("Open a folder of photos (%1)").arg(shortcutText(QKeySequence(Qt::CTRL | Qt::Key_O))));
    connect(toolbar_.openFolder, &QAction::triggered, this, [this] { model_.openFolder(); });

    toolbar_.undoHistory = bar->addAction(symbolIcon(QStringLiteral("clock.arrow.circlepath")), tx("Undo History"));
    toolbar_.undoHistory->setToolTip(tx("Put an in-place batch back (%1)").arg(shortcutText(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Y))));
    connect(toolbar_.undoHistory, &QAction::triggered, this, [this] { model_.setShowHistory(true); });

    toolbar_.importGuide =
        bar->addAction(symbolIcon(QStringLiteral("photo.on.rectangle.angled")), tx("Import into a Photo Manager"));
    toolbar_.importGuide->setToolTip(tx("How to bring the dated photos into your photo manager (%1)")
                                        .arg(shortcutText(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I))));
    connect(toolbar_.importGuide, &QAction::triggered, this, [this] { model_.setShowImportGuide(true); });
}

bool ContentView::showsBrowser() const
{
    return pages_->currentIndex() == 1;
}

// Visibility in Qt includes the ancestors, so this is false while the window itself is hidden.
bool ContentView::dropHighlighted() const
{
    return highlight_->isVisible();
}

// sheetKind_ keeps its last value after a sheet has closed, so it means something only while
// sheet_ is set.
std::optional<SheetKind> ContentView::currentSheetKind() const
{
    if (!sheet_) return std::nullopt;
    return sheetKind_;
}

QString ContentView::stateText() const
{
    if (!showsBrowser()) return windowTitle();
    return windowTitle() + QStringLiteral(" | ") + header_->summary();
}

void ContentView::refreshFolder()
{
    // The qualifier is needed: inside this class a plain windowTitle would find the QWidget
    // getter.
    setWindowTitle(views::windowTitle(model_.folder()));
    pages_->setCurrentIndex(model_.folder() ? 1 : 0);
}

// Brings the alert in line with the model's error: none closes it, a new text replaces the message
// of an open alert, and otherwise an alert is created. Errors in quick succession therefore share
// one box.
void ContentView::refreshError()
{
    const auto& error = model_.error();
    if (!error) {
        if (alert_) alert_->close();
        return;
    }
    const QString message = QString::fromStdString(*error);
    if (alert_) {
        setInformativePlainText(alert_, message);
        return;
    }
    alert_ = plainMessageBox(this, tx("Something went wrong"), message);
    alert_->setObjectName(QStringLiteral("errorAlert"));
    alert_->setIcon(QMessageBox::Warning);
    alert_->addButton(tx("OK"), QMessageBox::AcceptRole);
    // However the alert ends (its button, Escape, the close button), the
    // error has been seen.
    connect(alert_, &QMessageBox::finished, this, [this] { model_.setError(std::nullopt); });
    alert_->open();
}

// Follows the same pattern as the error alert. It also runs on each change of the batch, which
// does nothing while the flag is down and no box is open, and updates the count in the title when
// one is.
void ContentView::refreshConfirmation()
{
    if (!model_.confirmInPlace()) {
        if (confirm_) confirm_->close();
        return;
    }
    const QString title = confirmTitle(model_.batchItems().size());
    if (confirm_) {
        confirm_->setText(title);
        return;
    }
    confirm_ = plainMessageBox(this, title,
                               tx("The new dates are written into the files themselves. The picture isn\u2019t "
                                  "touched, and %1 keeps an undo log so you can put this batch back from Undo History.")
                                   .arg(brandName()));
    confirm_->setObjectName(QStringLiteral("confirmInPlace"));
    confirm_->setIcon(QMessageBox::Question);
    QPushButton* change = confirm_->addButton(tx("Change Originals"), QMessageBox::AcceptRole);
    QPushButton* cancel = confirm_->addButton(tx("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so neither Enter nor Escape on the fresh
    // box starts changing the originals.
    confirm_->setDefaultButton(cancel);
    confirm_->setEscapeButton(cancel);
    connect(confirm_, &QMessageBox::finished, this, [this, box = confirm_.data(), change] {
        // The answer is read before the flag is lowered, because lowering it can lead
        // refreshConfirmation to close this same box, and closing counts as a click on the escape
        // button. For the same reason, a box closed because the flag went down elsewhere ends as
        // Cancel and writes nothing.
        const bool confirmed = box->clickedButton() == change;
        model_.setConfirmInPlace(false);
        if (confirmed) model_.write();
    });
    confirm_->open();
}

// Shows at most one sheet at a time. With the report and history flags both raised, one sheet
// opens and the other flag simply stays up; when the first sheet finishes, its own flag goes down
// and this function runs again and finds the second. Extra calls do no harm, since it returns
// early while a wanted sheet is open or no flag is raised.
void ContentView::presentSheets()
{
    auto raised = [this](SheetKind kind) {
        switch (kind) {
        case SheetKind::report: return model_.showReport();
        case SheetKind::history: return model_.showHistory();
        case SheetKind::importGuide: return model_.showImportGuide();
        }
        return false;
    };
    if (sheet_) {
        // A flag lowered from elsewhere closes its sheet; others wait.
        if (!raised(sheetKind_)) sheet_->reject();
        return;
    }
    const auto next = nextSheet(model_.showReport(), model_.showHistory(), model_.showImportGuide());
    if (!next) return;
    const SheetFactory& factory = *next == SheetKind::report    ? factories_.reportSheet
                                  : *next == SheetKind::history ? factories_.historySheet
                                                                : factories_.importGuideSheet;
    // An empty factory and one that returns null both lead to the placeholder, so a raised flag
    // can still be lowered by the user.
    QDialog* dialog = factory ? factory(model_, this) : nullptr;
    if (!dialog) dialog = placeholderSheet(*next, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Recorded before the dialog opens, so that a call arriving while it is up sees it and does
    // not open a second one.
    sheet_ = dialog;
    sheetKind_ = *next;
    connect(dialog, &QDialog::finished, this, [this, dialog, kind = *next] {
        // Cleared before the flag is lowered, so that the next presentSheets does not take the
        // finished dialog for an open one. The comparison leaves a newer sheet's pointer alone.
        if (sheet_ == dialog) sheet_ = nullptr;
        switch (kind) {
        case SheetKind::report: model_.setShowReport(false); break;
        case SheetKind::history: model_.setShowHistory(false); break;
        case SheetKind::importGuide: model_.setShowImportGuide(false); break;
        }
        // The next raised flag, if any, is shown once this sheet has gone.
        QTimer::singleShot(0, this, &ContentView::presentSheets);
    });
    dialog->open();
}

bool ContentView::handleFolderDrop(const QMimeData& data)
{
    const auto path = firstDroppedPath(data);
    if (!path) return false;
    // The drop is answered at once; the folder opens from the event loop.
    QTimer::singleShot(0, this, [this, folder = *path] { model_.open(folder); });
    return true;
}

// The geometry is set and the highlight raised each time it is shown, so that it lies above the
// toolbar and the current page.
void ContentView::setDropHighlight(bool on)
{
    if (on) {
        highlight_->setGeometry(rect());
        highlight_->raise();
        highlight_->show();
    } else {
        highlight_->hide();
    }
}

void ContentView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    // Qt sends the later move and drop events only to a widget that has accepted the enter event.
    event->acceptProposedAction();
    setDropHighlight(true);
}

void ContentView::dragMoveEvent(QDragMoveEvent* event)
{
    if (carriesFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ContentView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropHighlight(false);
    event->accept();
}

void ContentView::dropEvent(QDropEvent* event)
{
    // No leave event follows a drop, so the highlight has to be taken down here, whether or not
    // the drop is accepted.
    setDropHighlight(false);
    if (event->mimeData() && handleFolderDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The highlight belongs to no layout, so it has to follow the window's size by hand.
    highlight_->setGeometry(rect());
}

// Runs from closeEvent and again from aboutToQuit. After a close the window is already hidden, so
// the visibility test keeps the second call from replacing the frame saved by the first.
void ContentView::saveFrame()
{
    if (frameStore_ && isVisible()) frameStore_->setValue(frameKey, saveGeometry());
}

void ContentView::closeEvent(QCloseEvent* event)
{
    // Saved first, while the window is still visible, as saveFrame requires.
    saveFrame();
    QMainWindow::closeEvent(event);
}

} // namespace qm::views
