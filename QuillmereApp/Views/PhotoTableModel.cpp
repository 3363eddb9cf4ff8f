/*
 * Serves table cells to a Qt view straight from the AppModel and works out what to redraw when
 * that model changes. data() reads the live photos and pending plans on each request, while
 * rememberRows() keeps a snapshot of paths, a key-to-row map and two hashes per row. The model's
 * signals land in photosChanged(), pendingChanged() and datesChanged(). The first two compare live
 * data with the snapshot, update it, and pass the differing rows to emitChangedRuns(). The
 * snapshot's vectors share one row index, so they must be changed together.
 */
#include "QuillmereApp/Views/PhotoTableModel.h"

#include "QuillmereApp/Views/CoreTexts.h"
#include "QuillmereApp/Views/ThumbnailCache.h"

#include <QCoreApplication>

#include <functional>

namespace qm::views {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The English text is the lookup key in the "PhotoTable" context, and it is also what comes back
// when no translation is installed.
QString translated(const char* english) { return QCoreApplication::translate("PhotoTable", english); }

} // namespace

std::string photoSubtitle(const Photo& photo)
{
    if (photo.problem) return *photo.problem;
    std::string subtitle(title(photo.kind));
    // A width of 0 leaves the kind alone. A width of 4000 with a height of 3000 appends " ·
    // 4000×3000".
    if (photo.pixelWidth > 0)
        subtitle += " \u00B7 " + std::to_string(photo.pixelWidth) + "\u00D7" + std::to_string(photo.pixelHeight);
    return subtitle;
}

QString applyMenuTitle(FixKind kind, std::size_t count)
{
    // The way's name is looked up in its own "FixKind" context. The temporary std::string supplies
    // the terminated text that translate() needs and lives until the call has returned.
    const QString way = QCoreApplication::translate("FixKind", std::string(title(kind)).c_str());
    // Only a count of exactly 1 uses the singular: 3 gives "These 3 Photos", and 0 would also take
    // the plural form.
    const QString photos = count == 1 ? translated("This Photo")
                                      : translated("These %1 Photos").arg(QString::number(qulonglong(count)));
    // Both values go into one arg() call, so a percent sequence inside the first is not taken for
    // a placeholder by the second.
    return translated("Apply %1 to %2").arg(way, photos);
}

PhotoTableModel::PhotoTableModel(AppModel& model, QObject* parent) : QAbstractTableModel(parent), model_(model)
{
    // The snapshot must exist before a view asks for rowCount(), and before a signal handler
    // compares against it.
    rememberRows();
    connect(&model_, &AppModel::photosChanged, this, &PhotoTableModel::photosChanged);
    connect(&model_, &AppModel::pendingChanged, this, &PhotoTableModel::pendingChanged);
    connect(&model_, &AppModel::zoneIDChanged, this, &PhotoTableModel::datesChanged);
}

int PhotoTableModel::rowCount(const QModelIndex& parent) const
{
    // Counts the snapshot rather than the live photos, so the view keeps seeing the old number of
    // rows until the reset is announced. A valid parent has no rows because a table has no child
    // levels.
    return parent.isValid() ? 0 : int(rowUrls_.size());
}

int PhotoTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

Qt::ItemFlags PhotoTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant PhotoTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case photoColumn: return translated("Photo");
    case dateNowColumn: return translated("Date now");
    case createdColumn: return translated("File created");
    case nameDateColumn: return translated("Date in name");
    case newDateColumn: return translated("New date");
    }
    return {};
}

const Photo& PhotoTableModel::photo(int row) const { return model_.photos()[std::size_t(row)]; }

// Goes through the same key function that rememberRows() used to fill the map, so both sides agree
// on how a path is spelled.
int PhotoTableModel::rowOf(const std::filesystem::path& url) const { return rowOfKey(ThumbnailCache::keyOf(url)); }

int PhotoTableModel::rowOfKey(const QString& key) const { return rowByKey_.value(key, -1); }

QVariant PhotoTableModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the live list, not the snapshot: that list may already be shorter
    // than the row count the view still knows.
    if (!index.isValid() || index.row() >= int(model_.photos().size()) || index.column() >= columnCount_) return {};
    const Photo& photo = this->photo(index.row());
    // Answered before the column is looked at, so each cell of a row gives the same path.
    if (role == pathRole) return ThumbnailCache::keyOf(photo.url);

    switch (index.column()) {
    case photoColumn:
        if (role == Qt::DisplayRole) return text(photo.name());
        if (role == subtitleRole) return coreText(photoSubtitle(photo));
        if (role == Qt::AccessibleTextRole) return text(photo.name());
        // The tool tip is rich text, so name and subtitle are escaped to keep characters such as
        // "<" from being read as markup. The "pre" style stops the lines from wrapping.
        if (role == Qt::ToolTipRole)
            return QStringLiteral("<p style='white-space:pre'>%1<br>%2</p>")
                .arg(text(photo.name()).toHtmlEscaped(), coreText(photoSubtitle(photo)).toHtmlEscaped());
        if (role == toneRole) return int(Tone::normal);
        return {};

    case dateNowColumn: {
        const std::optional<Instant> own = photo.photoDate();
        if (role == Qt::DisplayRole) return own ? text(model_.mediumDateText(own)) : translated("No photo date");
        if (role == toneRole) return int(own ? Tone::normal : Tone::secondary);
        if (role == subtitleRole) {
            // The scan date appears as a second line just when the photo has a digitized date and
            // no taken date.
            if (photo.digitized && !photo.taken)
                return translated("Scanned %1").arg(text(model_.mediumDateText(photo.digitized)));
            return {};
        }
        if (role == Qt::AccessibleTextRole) {
            // Joins both visible lines with a comma, so a screen reader gets the scan date too.
            QString line = own ? text(model_.mediumDateText(own)) : translated("No photo date");
            if (photo.digitized && !photo.taken)
                line += QStringLiteral(", ") + translated("Scanned %1").arg(text(model_.mediumDateText(photo.digitized)));
            return line;
        }
        return {};
    }

    case createdColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return text(model_.shortDateText(photo.created));
        if (role == toneRole) return int(Tone::secondary);
        return {};

    case nameDateColumn:
        if (role == Qt::DisplayRole) {
            // A date in the file name wins over one from the folder. The tone below follows the
            // same order: normal, secondary, then tertiary for neither.
            if (photo.nameDate) return text(photo.nameDate->label);
            if (photo.folderDate) return translated("Folder: %1").arg(text(photo.folderDate->label));
            return QStringLiteral("\u2014");
        }
        if (role == toneRole)
            return int(photo.nameDate ? Tone::normal : photo.folderDate ? Tone::secondary : Tone::tertiary);
        if (role == Qt::AccessibleTextRole) {
            if (photo.nameDate) return text(photo.nameDate->label);
            if (photo.folderDate) return translated("Folder: %1").arg(text(photo.folderDate->label));
            // A spoken word replaces the dash that the display role shows.
            return translated("None");
        }
        return {};

    case newDateColumn: {
        // Three cases follow: no entry means the photo is unchanged, an entry with a skip reason
        // shows that reason as a warning, and what remains is a planned date.
        const auto found = model_.pending().find(photo.url);
        if (found == model_.pending().end()) {
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return translated("Unchanged");
            if (role == toneRole) return int(Tone::tertiary);
            return {};
        }
        if (const auto reason = found->second.skipReason()) {
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return coreText(*reason);
            if (role == Qt::ToolTipRole) return QStringLiteral("<p>%1</p>").arg(coreText(*reason).toHtmlEscaped());
            if (role == toneRole) return int(Tone::warning);
            if (role == symbolRole) return QStringLiteral("exclamationmark.triangle");
            return {};
        }
        // Relies on the outcome holding a plan whenever it has no skip reason, so planned() is
        // dereferenced without a test.
        const Planned planned = *found->second.planned();
        const QString date = text(model_.mediumDateText(planned.date));
        // A note takes the place of the source text, and the same test picks the clock symbol
        // instead of the arrow.
        const QString detail = coreText(planned.note ? *planned.note : planned.source);
        if (role == Qt::DisplayRole) return date;
        if (role == subtitleRole) return detail;
        if (role == toneRole) return int(Tone::accent);
        if (role == symbolRole) return planned.note ? QStringLiteral("calendar.badge.clock") : QStringLiteral("arrow.right");
        if (role == Qt::AccessibleTextRole) return translated("New date %1. %2").arg(date, detail);
        if (role == Qt::ToolTipRole)
            return QStringLiteral("<p style='white-space:pre'>%1<br>%2</p>").arg(date.toHtmlEscaped(), detail.toHtmlEscaped());
        return {};
    }
    }
    return {};
}

std::size_t PhotoTableModel::outcomeFingerprint(const Photo& photo) const
{
    const auto found = model_.pending().find(photo.url);
    // A fixed value stands for "no entry", so gaining or losing a plan changes the fingerprint
    // just as a different plan does.
    if (found == model_.pending().end()) return 0x9e3779b97f4a7c15ull;
    return std::hash<PlanOutcome>{}(found->second);
}

void PhotoTableModel::rememberRows()
{
    const auto& photos = model_.photos();
    rowUrls_.clear();
    rowByKey_.clear();
    outcomes_.clear();
    photoPrints_.clear();
    rowUrls_.reserve(photos.size());
    rowByKey_.reserve(qsizetype(photos.size()));
    outcomes_.reserve(photos.size());
    photoPrints_.reserve(photos.size());
    for (std::size_t row = 0; row < photos.size(); ++row) {
        rowUrls_.push_back(photos[row].url);
        // If two photos had the same key, the later row would replace the earlier one in the map.
        rowByKey_.insert(ThumbnailCache::keyOf(photos[row].url), int(row));
        outcomes_.push_back(outcomeFingerprint(photos[row]));
        photoPrints_.push_back(std::hash<Photo>{}(photos[row]));
    }
}

// Expects rows in ascending order, as both callers build them. Rows 2, 3, 4 and 7 give two
// signals, one for 2 to 4 and one for 7 alone; an empty list gives none.
void PhotoTableModel::emitChangedRuns(const std::vector<int>& rows, int firstColumn, int lastColumn)
{
    // One signal per run of neighbouring rows.
    std::size_t i = 0;
    while (i < rows.size()) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        emit dataChanged(index(rows[i], firstColumn), index(rows[j], lastColumn));
        i = j + 1;
    }
}

void PhotoTableModel::photosChanged()
{
    const auto& photos = model_.photos();
    bool sameRows = photos.size() == rowUrls_.size();
    // Stops at the first path that differs. A changed order therefore counts as a different list,
    // even with the same files.
    for (std::size_t row = 0; sameRows && row < photos.size(); ++row) sameRows = photos[row].url == rowUrls_[row];
    if (!sameRows) {
        // The snapshot is replaced between the begin and end calls because rowCount() reads it,
        // and Qt requires the change to happen inside that pair.
        beginResetModel();
        rememberRows();
        endResetModel();
        return;
    }
    // The same files in the same order: only the rows whose photo or plan
    // differs are drawn again.
    std::vector<int> changed;
    for (std::size_t row = 0; row < photos.size(); ++row) {
        const std::size_t print = std::hash<Photo>{}(photos[row]);
        const std::size_t outcome = outcomeFingerprint(photos[row]);
        if (print != photoPrints_[row] || outcome != outcomes_[row]) changed.push_back(int(row));
        // Both hashes are stored here, so a pendingChanged() that follows does not report the same
        // plan again.
        photoPrints_[row] = print;
        outcomes_[row] = outcome;
    }
    emitChangedRuns(changed, photoColumn, newDateColumn);
}

void PhotoTableModel::pendingChanged()
{
    std::vector<int> changed;
    const auto& photos = model_.photos();
    if (photos.size() != rowUrls_.size()) return; // the photos' own signal follows
    for (std::size_t row = 0; row < photos.size(); ++row) {
        // Only the plan is compared here, so the photo hashes stay as they are and just the last
        // column is announced.
        const std::size_t outcome = outcomeFingerprint(photos[row]);
        if (outcome != outcomes_[row]) {
            changed.push_back(int(row));
            outcomes_[row] = outcome;
        }
    }
    emitChangedRuns(changed, newDateColumn, newDateColumn);
}

void PhotoTableModel::datesChanged()
{
    // With no rows, the last row below would be -1, which gives no valid index.
    if (rowUrls_.empty()) return;
    // A new zone alters how dates are written but not the hashes, so nothing is compared and each
    // row is announced from the "Date now" column to the last.
    emit dataChanged(index(0, dateNowColumn), index(int(rowUrls_.size()) - 1, newDateColumn));
}

} // namespace qm::views
