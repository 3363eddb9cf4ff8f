#pragma once
// The photo table's rows and cells: an item model over `AppModel.photos`,
// one row per photo in the model's order, five columns (the photo with its
// thumbnail, the date it carries now, its file's creation date, the date its
// name suggests, the new date planned for it). The rows cannot be sorted.
//
// Every cell is read from the AppModel when the view asks for it; the item
// model keeps only the rows' identities and a fingerprint of each row's
// planned outcome, to tell the view exactly which rows changed: a re-read of
// the folder with the same files and a new plan touch only the cells that
// differ (dataChanged), a different list of files resets the rows.
//
// Threads: main thread only.

#include "QuillmereApp/AppModel.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::views {

class PhotoTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { photoColumn, dateNowColumn, createdColumn, nameDateColumn, newDateColumn, columnCount_ };

    // How a line of a cell is drawn.
    enum class Tone { normal, secondary, tertiary, accent, warning };

    enum Role {
        // The cell's second line (QString; absent for one-line cells).
        subtitleRole = Qt::UserRole + 1,
        // Tone of the first line (int of Tone).
        toneRole,
        // The symbol name of the cell's icon (QString; absent for none).
        symbolRole,
        // The row's file path (QString).
        pathRole,
    };

    explicit PhotoTableModel(AppModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    AppModel& appModel() const { return model_; }
    // The row of the photo with this file, or -1.
    int rowOf(const std::filesystem::path& url) const;
    int rowOfKey(const QString& key) const;
    // The photo of a row; the row must exist.
    const Photo& photo(int row) const;

private:
    void photosChanged();
    void pendingChanged();
    void datesChanged();
    void rememberRows();
    std::size_t outcomeFingerprint(const Photo& photo) const;
    void emitChangedRuns(const std::vector<int>& rows, int firstColumn, int lastColumn);

    AppModel& model_;
    // Identities of the rows the view was last told about.
    std::vector<std::filesystem::path> rowUrls_;
    QHash<QString, int> rowByKey_;
    std::vector<std::size_t> outcomes_;
    std::vector<std::size_t> photoPrints_;
};

// The Photo column's second line: the kind and the pixel size joined by
// " · ", or the photo's problem text alone.
std::string photoSubtitle(const Photo& photo);

// The first item of the context menu: "Apply <way> to This Photo" or "...to
// These <n> Photos".
QString applyMenuTitle(FixKind kind, std::size_t count);

} // namespace qm::views
