#pragma once
// The header above the photo table: the folder's name, a busy indicator
// while the folder is read, the folder's summary, and the timeline strip
// below them.
//
// Threads: main thread only.

#include <QWidget>

class QLabel;
class QProgressBar;

namespace qm {
class AppModel;
}

namespace qm::views {

class FolderHeader final : public QWidget {
    Q_OBJECT

public:
    // `timeline` is placed below the name and summary, 46 px high.
    FolderHeader(AppModel& model, QWidget* timeline, QWidget* parent = nullptr);

    QString name() const;
    QString summary() const;
    bool busyShown() const;

private:
    void refresh();

    AppModel& model_;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* summary_ = nullptr;
};

} // namespace qm::views
