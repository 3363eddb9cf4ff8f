#pragma once
// The main window's list of the open folder's photos: a table over
// `PhotoTableModel`, whose selection is `AppModel.selection` (several rows
// with Shift and Ctrl), with a context menu that plans, clears or shows the
// clicked photos, thumbnails for the rows on screen, and a notice over an
// open folder without photos.
//
// The table keeps no photo state: it reads and changes the AppModel.
//
// Threads: main thread only.

#include "QuillmereApp/AppModel.h"

#include <QTableView>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

class QMenu;
class QLabel;

namespace qm::views {

class PhotoTableModel;
class ThumbnailCache;

// What the column layout needs of one column, in pixels: the width that
// shows its texts whole, and the narrowest width it is given.
struct ColumnNeed {
    int whole = 0;
    int least = 0;
};
using ColumnWidths = std::array<int, 5>;

// The widths of the five columns for a viewport this wide. Photo, Date now
// and New date come first: they are whole whenever the viewport holds them
// whole with File created and Date in name at their narrowest; what is left
// over goes to File created and Date in name up to their whole widths, and
// then to the Photo column (its file names). In a narrower viewport the two
// other columns keep their narrowest widths; the two dates are made whole
// before the Photo column grows (a file name shortened in its middle still
// reads), each growing in proportion to what it lacks, so that all three
// stay on screen. Below the sum of the narrowest widths every column is at
// its narrowest.
ColumnWidths photoColumnWidths(int viewportWidth, const std::array<ColumnNeed, 5>& needs);

class PhotoTable : public QTableView {
    Q_OBJECT

public:
    using Urls = std::set<std::filesystem::path>;

    // Widths of the five columns in pixels: minimum and initial. The layout
    // gives Date in name and File created less than their minimum, down to
    // `narrowestColumn`, where the window is too narrow for all five.
    static constexpr int minimumWidths[5] = {190, 140, 110, 100, 200};
    static constexpr int idealWidths[5] = {230, 165, 130, 120, 260};
    static constexpr int narrowestColumn = 64;
    // Height of a row: the 38-pixel thumbnail frame and its margins.
    static constexpr int rowHeight = 46;

    // `cache` defaults to ThumbnailCache::shared().
    explicit PhotoTable(AppModel& model, QWidget* parent = nullptr, ThumbnailCache* cache = nullptr);
    ~PhotoTable() override;

    PhotoTableModel& tableModel() const { return *tableModel_; }
    // The photos the context menu applies to when opened on `row`: the whole
    // selection when the row is part of it, else the row alone.
    Urls menuTargets(int row) const;
    // The context menu for these photos (owned by the caller).
    QMenu* makeContextMenu(const Urls& urls, QWidget* parent);

    // The menu's actions.
    void applyPlan(const Urls& urls);
    void clearPlan(const Urls& urls);
    void showInFileManager(const Urls& urls);

    // What each column needs for the table's fonts, the model's date texts
    // and the folder's date label.
    std::array<ColumnNeed, 5> columnNeeds() const;

    // Whether the empty-folder notice is shown.
    bool emptyNoticeShown() const;
    // The width of the empty-folder notice's sentence in a viewport this wide.
    static int emptyNoticeTextWidth(int viewportWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void selectionFromView();
    void selectionFromModel();
    void updateEmptyNotice();
    void fitEmptyDetail();
    void scheduleThumbnails();
    void requestThumbnails();
    void thumbnailReady(const QString& key);
    void keepMinimumWidth(int section, int oldSize, int newSize);
    void layoutColumns();

    AppModel& model_;
    PhotoTableModel* tableModel_;
    ThumbnailCache* cache_;
    QWidget* emptyNotice_;
    QLabel* emptyDetail_ = nullptr;
    // The folder whose photos the table was last scrolled for.
    std::optional<std::filesystem::path> scrolledFolder_;
    // The widths the layout last gave; a column dragged narrower stops at
    // the smaller of this and its minimum.
    ColumnWidths laidOut_{};
    bool layingOut_ = false;
    bool syncingSelection_ = false;
    bool thumbnailsScheduled_ = false;
};

} // namespace qm::views
