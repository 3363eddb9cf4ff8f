#pragma once
// The zone that fills the main window while no folder is open: a large
// symbol, a title, a detail text, one prominent button and a note on the file
// kinds, inside a dashed rounded frame. Its texts are shown as handed in.
//
// Threads: main thread only.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace qm::views {

class DropZone final : public QWidget {
    Q_OBJECT

public:
    DropZone(const QString& title, const QString& symbol, const QString& detail, const QString& button,
             std::function<void()> action, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }
    QString title() const;
    QString detail() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace qm::views
