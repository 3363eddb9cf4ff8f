#pragma once
// The foot of the fix panel: where the planned dates are written (dated
// copies or the originals), the copies folder, whether file dates are set,
// and the write button, which gives way to a progress bar and a Stop button
// while a batch runs. Everything is the model's: the section binds its
// properties, calls its operations and cancels its running task.
//
// Nothing here is disabled during a batch: the model takes a batch's
// destination and options when the batch starts, so a change applies to the
// next batch. The write button has no shortcut of its own; Ctrl+S belongs to
// the write command of the window's menu, which does the same.
//
// Progress arrives from the model after every photo; the section shows it at
// most every `progressInterval` milliseconds, so that a batch of thousands of
// small photos costs the main thread next to nothing.
//
// Threads: main thread only, like the model.

#include "QuillmereApp/AppModel.h"

#include <QElapsedTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;

namespace qm::views {

class WriteSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int progressInterval = 100;

    WriteSection(AppModel& model, QWidget* parent = nullptr);

    QRadioButton* copiesButton() const { return copies_; }
    QRadioButton* originalsButton() const { return originals_; }
    QWidget* copiesFolderRow() const { return folderRow_; }
    QLabel* copiesFolderLabel() const { return folderName_; }
    QPushButton* chooseButton() const { return choose_; }
    QLabel* undoLine() const { return undoLine_; }
    QCheckBox* fileDatesToggle() const { return fileDates_; }
    QPushButton* writeButton() const { return write_; }
    QWidget* progressBlock() const { return progressBlock_; }
    QProgressBar* progressBar() const { return bar_; }
    QPushButton* stopButton() const { return stop_; }

private:
    void refreshOutput();
    void refreshWriteButton();
    void refreshRunning();
    void refreshProgress();

    AppModel& model_;
    QRadioButton* copies_;
    QRadioButton* originals_;
    QWidget* folderRow_;
    QLabel* folderName_;
    QPushButton* choose_;
    QLabel* undoLine_;
    QCheckBox* fileDates_;
    QPushButton* write_;
    QStackedWidget* swap_;
    QWidget* progressBlock_;
    QProgressBar* bar_;
    QPushButton* stop_;
    QTimer* progressTimer_;
    // Since the bar last showed a step; invalid before the first one.
    QElapsedTimer sinceShown_;
};

} // namespace qm::views
