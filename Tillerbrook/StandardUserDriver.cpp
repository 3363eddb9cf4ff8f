/*
 * Shows the updater's windows and hands the user's answers back through the callbacks passed in. A
 * check or download keeps its dialog in progress_, a question about an update keeps its box in
 * question_, and later steps close or replace them. No method waits for the user: the answer comes
 * later, from the window's finished or canceled signal. Notices and the permission request are
 * kept in neither field, so closing or focusing the current window leaves them alone.
 */
#include "Tillerbrook/StandardUserDriver.h"

#include "Tillerbrook/PackageText.h"
#include "Tillerbrook/UpdateBanner.h"
#include "Tillerbrook/UpdateBannerLogic.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace qm::updates {

namespace {

QString title() { return packageText("Software Update"); }

// The box has no parent and deletes itself when closed, so callers connect to its signals and
// never delete it.
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& text)
{
    auto* box = new QMessageBox(icon, title(), text);
    // The main text can hold strings from outside, such as an update's version; as plain text,
    // markup in them is shown and not rendered.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    markAsUpdaterWindow(*box);
    return box;
}

// Opens a box at least wide enough for its title: a message box is only as
// wide as its texts, and a window manager cuts a longer title ("Softw…date").
void openWide(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (grid) {
        QFont titleFont = box->font();
        titleFont.setBold(true);
        const int least = messageBoxLeastWidth(QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()));
        // A message box takes its size from its layout, so the width is forced by an empty spacer
        // in a new last row across all columns. Setting texts can rebuild that layout, which is
        // why this comes after the box is filled.
        grid->addItem(new QSpacerItem(least, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    box->open();
}

} // namespace

// The product is taken before the division, so the quarter is not lost to integer arithmetic. A
// title 200 wide gives 250 + 180 = 430; up to 144 the result stays at 360.
int messageBoxLeastWidth(int titleWidth)
{
    // Room for the title in a larger title-bar font, the window menu and
    // the window's buttons on either side.
    return std::max(360, titleWidth * 5 / 4 + 180);
}

StandardUserDriver::StandardUserDriver(QObject* parent) : QObject(parent) {}

// A question still open here is answered with "dismiss" through closeQuestion().
StandardUserDriver::~StandardUserDriver()
{
    closeProgress();
    closeQuestion();
}

// An open question comes before a progress dialog; null when there is neither.
QWidget* StandardUserDriver::currentWindow() const
{
    if (question_) return question_;
    return progress_;
}

// Uses deleteLater() because this also runs inside the dialog's own canceled signal, where
// deleting it at once would destroy the sender. Calling close() instead would emit canceled and so
// run the cancellation.
void StandardUserDriver::closeProgress()
{
    if (progress_) progress_->deleteLater();
    progress_ = nullptr;
}

void StandardUserDriver::closeQuestion()
{
    if (question_) {
        // Closing without an answer: the reply's own guard answers "dismiss".
        question_->close();
    }
    question_ = nullptr;
}

// The acknowledgement runs when the box closes, whichever way that happens, and may be empty.
void StandardUserDriver::inform(const QString& heading, const QString& text, bool warning, Acknowledgement acknowledgement)
{
    closeProgress();
    QMessageBox* box = makeBox(warning ? QMessageBox::Warning : QMessageBox::Information, heading);
    box->setInformativeText(text);
    box->addButton(QMessageBox::Ok);
    connect(box, &QMessageBox::finished, box, [acknowledgement = std::move(acknowledgement)] {
        if (acknowledgement) acknowledgement();
    });
    openWide(box);
}

// Replies true only for a click on the first button; Escape or closing the window counts as no.
void StandardUserDriver::showUpdatePermissionRequest(std::function<void(bool)> reply)
{
    QMessageBox* box = makeBox(QMessageBox::Question, packageText("Check for updates automatically?"));
    box->setInformativeText(packageText("%1 can look for a new version about once a day. You can also check at any "
                                        "time with Help \u25b8 Check for Updates\u2026")
                                .arg(UpdateBanner::appDisplayName()));
    QPushButton* yes = box->addButton(packageText("Check Automatically"), QMessageBox::AcceptRole);
    box->addButton(packageText("Don\u2019t Check"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, box, [box, yes, reply = std::move(reply)] {
        if (reply) reply(box->clickedButton() == yes);
    });
    openWide(box);
}

void StandardUserDriver::showUserInitiatedUpdateCheck(Cancellation cancellation)
{
    closeProgress();
    // A range of 0 to 0 shows a busy indicator, as a check has no measurable length.
    progress_ = new QProgressDialog(packageText("Checking for updates\u2026"), packageText("Cancel"), 0, 0);
    progress_->setWindowTitle(title());
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    markAsUpdaterWindow(*progress_);
    connect(progress_, &QProgressDialog::canceled, this, [this, cancellation = std::move(cancellation)] {
        // The dialog is let go first, so the cancellation finds progress_ already null and may
        // lead to a new window.
        closeProgress();
        if (cancellation) cancellation();
    });
    progress_->show();
}

void StandardUserDriver::showUpdateFound(const AppcastItem& item, const UserUpdateState&, UpdateReply reply)
{
    closeProgress();
    // An earlier question still open is answered with "dismiss" before the new one appears.
    closeQuestion();
    const QString name = UpdateBanner::appDisplayName();
    QMessageBox* box = makeBox(QMessageBox::Information,
                               packageText("%1 %2 is available").arg(name, item.displayVersionString));
    QString current = QCoreApplication::applicationVersion();
    box->setInformativeText(current.isEmpty() ? QString()
                                              : packageText("You have version %1.").arg(current));
    // Release notes as plain text: nothing remote is loaded.
    const QString notes = UpdateBannerLogic::notesText(item.itemDescription, item.itemDescriptionFormat);
    if (!notes.isEmpty()) box->setDetailedText(notes);
    QPushButton* install = nullptr;
    QPushButton* skip = nullptr;
    if (!item.isInformationOnlyUpdate) {
        install = box->addButton(packageText("Install Update"), QMessageBox::AcceptRole);
        skip = box->addButton(packageText("Skip This Version"), QMessageBox::DestructiveRole);
    }
    // The reject role also makes this the button that Escape and the window's close button stand
    // for; a box with several buttons and no such button ignores both.
    box->addButton(packageText("Remind Me Later"), QMessageBox::RejectRole);
    if (install) box->setDefaultButton(install);
    // Exactly one reply, whichever way the window closes.
    auto once = std::make_shared<UpdateReply>(std::move(reply));
    connect(box, &QMessageBox::finished, box, [box, install, skip, once] {
        if (!*once) return;
        // The reply is moved out and the shared one emptied before the call, so a second finished
        // signal while the answer runs finds nothing to call. The explicit null is needed because
        // a moved-from function need not be empty.
        UpdateReply answer = std::move(*once);
        *once = nullptr;
        // For an information-only update both pointers are null, and clickedButton() can be null
        // too; without the null checks such a close could count as "install".
        if (install && box->clickedButton() == install) answer(UserUpdateChoice::install);
        else if (skip && box->clickedButton() == skip) answer(UserUpdateChoice::skip);
        else answer(UserUpdateChoice::dismiss);
    });
    question_ = box;
    openWide(box);
}

void StandardUserDriver::showUpdateNotFound(const QString& error, Acknowledgement acknowledgement)
{
    inform(packageText("You\u2019re up to date"), error, false, std::move(acknowledgement));
}

void StandardUserDriver::showUpdaterError(const QString& error, Acknowledgement acknowledgement)
{
    inform(packageText("Update failed"), error, true, std::move(acknowledgement));
}

void StandardUserDriver::showDownloadInitiated(Cancellation cancellation)
{
    closeProgress();
    // Starts the count afresh for each download; an expected_ of 0 means the length is not known
    // yet.
    expected_ = received_ = 0;
    progress_ = new QProgressDialog(packageText("Downloading the update\u2026"), packageText("Cancel"), 0, 0);
    progress_->setWindowTitle(title());
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    progress_->setMinimumDuration(0);
    markAsUpdaterWindow(*progress_);
    connect(progress_, &QProgressDialog::canceled, this, [this, cancellation = std::move(cancellation)] {
        closeProgress();
        if (cancellation) cancellation();
    });
    progress_->show();
}

// Turns the busy indicator into a bar of thousandths, since the dialog takes int values and byte
// counts can be larger.
void StandardUserDriver::showDownloadDidReceiveExpectedContentLength(std::uint64_t length)
{
    expected_ = length;
    if (progress_) progress_->setRange(0, 1000);
}

// `length` is the size of the newly arrived piece, not the total. With 12,000,000 bytes expected,
// 3,000,000 received sets the bar to 250; more data than announced stays at 1000. Pieces arriving
// before the length is known still count.
void StandardUserDriver::showDownloadDidReceiveDataOfLength(std::uint64_t length)
{
    received_ += length;
    if (progress_ && expected_ > 0) progress_->setValue(int(std::min<std::uint64_t>(1000, received_ * 1000 / expected_)));
}

void StandardUserDriver::showDownloadDidStartExtractingUpdate()
{
    if (progress_) progress_->setLabelText(packageText("Checking the update\u2026"));
}

void StandardUserDriver::showReadyToInstallAndRelaunch(UpdateReply reply)
{
    closeProgress();
    QMessageBox* box = makeBox(QMessageBox::Information, packageText("The update is ready to install."));
    box->setInformativeText(packageText("Its signature has been checked. %1 restarts to finish.")
                                .arg(UpdateBanner::appDisplayName()));
    QPushButton* install = box->addButton(packageText("Install and Restart"), QMessageBox::AcceptRole);
    box->addButton(packageText("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(install);
    auto once = std::make_shared<UpdateReply>(std::move(reply));
    connect(box, &QMessageBox::finished, box, [box, install, once] {
        if (!*once) return;
        UpdateReply answer = std::move(*once);
        *once = nullptr;
        // Skipping is not offered at this stage: whatever is not a click on the install button is
        // "dismiss".
        answer(box->clickedButton() == install ? UserUpdateChoice::install : UserUpdateChoice::dismiss);
    });
    question_ = box;
    openWide(box);
}

void StandardUserDriver::showInstallingUpdate(bool, std::function<void()>)
{
    closeProgress();
}

// Opens no window, so the acknowledgement is given at once.
void StandardUserDriver::showUpdateInstalledAndRelaunched(bool, Acknowledgement acknowledgement)
{
    if (acknowledgement) acknowledgement();
}

void StandardUserDriver::showUpdateInFocus()
{
    if (QWidget* window = currentWindow()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

// Notices opened by inform() stay until the user closes them.
void StandardUserDriver::dismissUpdateInstallation()
{
    closeProgress();
    closeQuestion();
}

void StandardUserDriver::showUpdateSavedForManualInstall(const QString& file)
{
    // Both values go into one arg() call, which fills each %1 and %2 in a single pass, so a
    // percent sign followed by a digit in the file's path is left as it is.
    inform(packageText("The update is downloaded and checked."),
           packageText("This copy of %1 can\u2019t be replaced from here. The new version is in %2, shown in the file "
                       "manager; install it the way you installed %1, for example with your package manager.")
               .arg(UpdateBanner::appDisplayName(), QDir::toNativeSeparators(file)),
           false, {});
}

} // namespace qm::updates
