#pragma once
// The three sheets of the main window: the report of the last write batch,
// the undo history of in-place batches, and the guide to importing the dated
// photos into a photo manager. Each is a window-modal dialog over the main
// window that reads the model live and calls its operations; none keeps
// photo state of its own.
//
// Threads: main thread only, like the model they show.

#include <QDialog>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qm {
class AppModel;
}

namespace qm::views {

// What a write batch did: counts, where the results are, what failed.
// Closing it sets the model's `showReport` back to false.
class ReportSheet final : public QDialog {
    Q_OBJECT
public:
    ReportSheet(AppModel& model, QWidget* parent = nullptr);

private:
    void rebuild();

    AppModel& model_;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

// The past in-place batches, newest first, with Restore and Forget. Done
// clears the last restore's message; closing sets `showHistory` back.
class HistorySheet final : public QDialog {
    Q_OBJECT
public:
    HistorySheet(AppModel& model, QWidget* parent = nullptr);

private:
    void rebuildRows();
    void showMessage();

    AppModel& model_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* message_ = nullptr;
    QLabel* messageText_ = nullptr;
};

// The three import steps and the note, without buttons.
class ImportGuide final : public QWidget {
    Q_OBJECT
public:
    explicit ImportGuide(QWidget* parent = nullptr);
};

// The import guide with a button that opens the user's photo manager, which
// is disabled, with a line saying so, when none is installed. Closing sets
// `showImportGuide` back to false.
class ImportGuideSheet final : public QDialog {
    Q_OBJECT
public:
    ImportGuideSheet(AppModel& model, QWidget* parent = nullptr);
};

} // namespace qm::views
