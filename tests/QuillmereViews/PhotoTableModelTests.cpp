// The photo table's cells per column and role, its fixed order, and the
// change signals that a re-plan and a re-read send.

#include "QuillmereApp/Views/PhotoTableModel.h"

#include "TableTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;
using qm::views::PhotoTableModel;
using Tone = PhotoTableModel::Tone;

namespace {

// The year is 1992 whatever the label says. The cases compare the label, which is the text the
// Date in name cells are expected to show, and the precision tells a day from a season.
DateGuess guess(const std::string& label, DateGuess::Precision precision = DateGuess::Precision::day)
{
    DateGuess g;
    g.year = 1992;
    g.precision = precision;
    g.label = label;
    return g;
}

// Five instants on different days, the nearest two (700'000'000 and 710'000'000) about 115 days
// apart, so a cell that reads the wrong date field shows a different text and fails its case.
const Instant taken = instantFromUnix(700'000'000);
const Instant digitized = instantFromUnix(1'500'000'000);
const Instant sidecar = instantFromUnix(710'000'000);
const Instant created = instantFromUnix(1'600'000'000);
const Instant plannedDate = instantFromUnix(650'000'000);

// The rows of the cases below, by name.
std::vector<Photo> casePhotos()
{
    // The position in this vector is the row number used in the cell cases and in the plan built
    // from photos[0], photos[1] and photos[3], so a new photo belongs at the end. Assigning p from
    // plainPhoto() before each further row drops the fields set for the row before.
    std::vector<Photo> photos;
    Photo p = plainPhoto("taken.jpg"); // taken and digitized, both name dates, a plan with a note
    p.pixelWidth = 4032;
    p.pixelHeight = 3024;
    p.taken = taken;
    p.digitized = digitized;
    p.created = created;
    // Both dates are set on purpose: the cell has to show this label and not the folder's, while
    // the next row has a folder date alone.
    p.nameDate = guess("1992-06-14");
    p.folderDate = guess("Summer 1992", DateGuess::Precision::season);
    photos.push_back(p);

    p = plainPhoto("scan.tif"); // only digitized, folder date, a plan without a note
    p.kind = PhotoKind::tiff;
    // Zero width means the size isn't known, and the subtitle then has to be "TIFF" with no
    // separator or numbers after it.
    p.pixelWidth = 0;
    p.digitized = digitized;
    p.folderDate = guess("Summer 1992", DateGuess::Precision::season);
    photos.push_back(p);

    p = plainPhoto("raw.nef"); // sidecar and digitized, no name dates, nothing planned
    p.kind = PhotoKind::raw;
    // There is no date taken here, so Date now has to fall back to the sidecar date and still
    // carry the scan date on its second line.
    p.sidecarDate = sidecar;
    p.digitized = digitized;
    photos.push_back(p);

    p = plainPhoto("<b>broken<i>.png"); // unreadable, skipped by the plan
    p.kind = PhotoKind::png;
    // The test dereferences this value for the skip outcome, so the row needs a problem. The same
    // sentence is then expected in two places: under the name and in the New date cell.
    p.problem = "The file isn\u2019t a picture that can be read.";
    photos.push_back(p);
    return photos;
}

struct CellCase {
    int row;
    int column;
    int role;
    // An invalid QVariant is compared like any other value: it means that the cell has to answer
    // nothing for that role, as with the symbol of an unplanned row.
    QVariant expected; // a function of the model below when invalid
    const char* what;
};

} // namespace

// Photos and plan are in the model before the table is built, so this checks what the table reads
// from the model's state; the signals for later changes have their own test below.
TEST(PhotoTableModel, EveryCellShowsWhatItsColumnSays)
{
    TableHarness harness;
    AppModel& model = *harness.model;
    AppModelTestAccess::setPhotos(model, casePhotos());
    const auto& photos = model.photos();
    // The second member is the note and the last one the source. The subtitle prefers the note, so
    // the first plan shows "Approximate date: Summer 1992" and the second, which has none, falls
    // back to "From name: 1992-06-14".
    Planned withNote{plannedDate, std::string("Approximate date: Summer 1992"), std::nullopt, "From folder: Summer 1992"};
    Planned withoutNote{plannedDate, std::nullopt, std::nullopt, "From name: 1992-06-14"};
    model.setPending({{photos[0].url, PlanOutcome::change(withNote)},
                      {photos[1].url, PlanOutcome::change(withoutNote)},
                      {photos[3].url, PlanOutcome::skip(*photos[3].problem)}});
    PhotoTableModel table(model);

    // Expected dates are formatted by the same model, so the cases check which instant a cell
    // picks and don't depend on how the date is spelled.
    const auto med = [&](Instant date) { return QString::fromStdString(model.mediumDateText(date)); };
    const QString dash = QStringLiteral("\u2014");
    const int display = Qt::DisplayRole, subtitle = PhotoTableModel::subtitleRole, tone = PhotoTableModel::toneRole,
              symbol = PhotoTableModel::symbolRole, accessible = Qt::AccessibleTextRole;
    const CellCase cases[] = {
        // Photo: name and subtitle.
        {0, 0, display, QStringLiteral("taken.jpg"), "file name"},
        {0, 0, subtitle, QStringLiteral("JPEG \u00B7 4032\u00D74024").replace("4024", "3024"), "kind and size"},
        {1, 0, subtitle, QStringLiteral("TIFF"), "width 0: the kind alone"},
        {3, 0, display, QStringLiteral("<b>broken<i>.png"), "name as it stands"},
        {3, 0, subtitle, QString::fromUtf8("The file isn\u2019t a picture that can be read."), "problem alone"},
        // Date now.
        {0, 1, display, med(taken), "date taken"},
        {0, 1, subtitle, QVariant(), "taken: no scanned line"},
        {0, 1, tone, int(Tone::normal), "normal"},
        {1, 1, display, QStringLiteral("No photo date"), "no own date"},
        {1, 1, tone, int(Tone::secondary), "secondary"},
        {1, 1, subtitle, QStringLiteral("Scanned ") + med(digitized), "scan date"},
        {2, 1, display, med(sidecar), "sidecar date"},
        {2, 1, subtitle, QStringLiteral("Scanned ") + med(digitized), "sidecar and scan"},
        // File created.
        {0, 2, display, QString::fromStdString(model.shortDateText(created)), "created"},
        {1, 2, display, dash, "no creation date"},
        {0, 2, tone, int(Tone::secondary), "secondary"},
        // Date in name.
        {0, 3, display, QStringLiteral("1992-06-14"), "name date wins"},
        {0, 3, tone, int(Tone::normal), "normal"},
        {1, 3, display, QStringLiteral("Folder: Summer 1992"), "folder date"},
        {1, 3, tone, int(Tone::secondary), "secondary"},
        {2, 3, display, dash, "none"},
        {2, 3, tone, int(Tone::tertiary), "tertiary"},
        {2, 3, accessible, QStringLiteral("None"), "spoken as None"},
        // New date.
        {0, 4, display, med(plannedDate), "planned date"},
        {0, 4, subtitle, QStringLiteral("Approximate date: Summer 1992"), "note"},
        {0, 4, symbol, QStringLiteral("calendar.badge.clock"), "with a note"},
        {0, 4, tone, int(Tone::accent), "accent"},
        {0, 4, accessible, QStringLiteral("New date %1. Approximate date: Summer 1992").arg(med(plannedDate)), "spoken"},
        {1, 4, subtitle, QStringLiteral("From name: 1992-06-14"), "source without a note"},
        {1, 4, symbol, QStringLiteral("arrow.right"), "without a note"},
        {2, 4, display, QStringLiteral("Unchanged"), "nothing planned"},
        {2, 4, tone, int(Tone::tertiary), "tertiary"},
        {2, 4, symbol, QVariant(), "no symbol"},
        {3, 4, display, QString::fromUtf8("The file isn\u2019t a picture that can be read."), "skip reason"},
        {3, 4, tone, int(Tone::warning), "warning"},
        {3, 4, symbol, QStringLiteral("exclamationmark.triangle"), "warning symbol"},
    };
    // EXPECT keeps the loop going after a mismatch, so one run reports all wrong cells, with the
    // case's name, row and column.
    for (const CellCase& c : cases) {
        const QVariant value = table.data(table.index(c.row, c.column), c.role);
        EXPECT_EQ(value, c.expected) << c.what << ": row " << c.row << " column " << c.column << " got "
                                     << value.toString().toStdString();
    }
    // Outside text in a tooltip is escaped, never read as markup.
    EXPECT_TRUE(table.data(table.index(3, 0), Qt::ToolTipRole).toString().contains("&lt;b&gt;broken&lt;i&gt;"));
}

TEST(PhotoTableModel, ColumnsAndRowsKeepTheModelsOrder)
{
    TableHarness harness;
    // This order is neither alphabetical (A, IMG_10, IMG_2) nor by number (A, IMG_2, IMG_10), so
    // either kind of sorting would show up below.
    std::vector<Photo> photos = {plainPhoto("IMG_10.jpg"), plainPhoto("IMG_2.jpg"), plainPhoto("A.jpg")};
    AppModelTestAccess::setPhotos(*harness.model, photos);
    PhotoTableModel table(*harness.model);
    // Fatal on failure, because the title loop counts on exactly five columns.
    ASSERT_EQ(table.columnCount(), 5);
    const char* titles[] = {"Photo", "Date now", "File created", "Date in name", "New date"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(table.headerData(column, Qt::Horizontal).toString(), QString::fromLatin1(titles[column]));
    // Sorting is not offered: asking for it leaves the folder reader's order.
    table.sort(0, Qt::AscendingOrder);
    ASSERT_EQ(table.rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(table.data(table.index(row, 0)).toString().toStdString(), photos[std::size_t(row)].name());
    EXPECT_FALSE(table.flags(table.index(0, 0)) & Qt::ItemIsEditable);
}

TEST(PhotoTableModel, ARePlanTouchesOnlyTheNewDateCellsOfTheChangedRows)
{
    TableHarness harness;
    AppModel& model = *harness.model;
    // Enough rows for one changed far away from the others, at 9000.
    AppModelTestAccess::setPhotos(model, plainPhotos(10'000));
    PhotoTableModel table(model);
    // The spies are attached after the table is built, so their counts start with the first
    // setPending() below.
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);

    // Plan rows 5 to 7 and row 9000.
    AppModel::Pending pending;
    // Rows 5, 6 and 7 touch and have to be joined into one signal; row 9000 stands alone. Four
    // changed rows therefore make two signals, not four, and not one that spans 5 to 9000.
    for (int row : {5, 6, 7, 9000})
        pending[model.photos()[std::size_t(row)].url] = PlanOutcome::change({plannedDate, {}, {}, "One date"});
    model.setPending(pending);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toModelIndex(), table.index(5, PhotoTableModel::newDateColumn));
    EXPECT_EQ(changed[0][1].toModelIndex(), table.index(7, PhotoTableModel::newDateColumn));
    EXPECT_EQ(changed[1][0].toModelIndex(), table.index(9000, PhotoTableModel::newDateColumn));
    EXPECT_EQ(reset.count(), 0);

    // The same plan again changes nothing.
    changed.clear();
    // The count is checked once, after both calls: the repeated plan must add nothing, and
    // dropping row 6 must add one signal. A signal from the repeat would make it two.
    model.setPending(pending);
    pending.erase(model.photos()[6].url);
    model.setPending(pending);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 6);

    // A re-read with the same files: only the photo that differs.
    changed.clear();
    // A copy, so that the edit below reaches the table through setPhotos() and can be compared
    // with the old list.
    auto photos = model.photos();
    photos[42].taken = taken;
    AppModelTestAccess::setPhotos(model, photos);
    ASSERT_EQ(changed.count(), 1);
    // A photo's own data can change several cells, so the signal spans the row from the first
    // column to New date, unlike a re-plan, which stays in the New date column.
    EXPECT_EQ(changed[0][0].toModelIndex(), table.index(42, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), table.index(42, PhotoTableModel::newDateColumn));
    EXPECT_EQ(reset.count(), 0);

    // Other files: the rows are made anew.
    photos.pop_back();
    // One file fewer changes the list itself, so the table resets instead of sending changes for
    // single rows: 10'000 becomes 9999.
    AppModelTestAccess::setPhotos(model, photos);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(table.rowCount(), 9999);

    // A new zone redraws the dates.
    changed.clear();
    // The photos stay the same but their dates read differently. One signal is enough, and it
    // starts at Date now because the Photo column shows no date.
    model.setZoneID("Asia/Tokyo");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().column(), PhotoTableModel::dateNowColumn);
}

TEST(PhotoTableModel, TheMenuTitleNamesTheWayAndTheCount)
{
    // Just the count of one takes the singular without a number; zero goes with the plural, as the
    // last case shows.
    EXPECT_EQ(views::applyMenuTitle(FixKind::exact, 1), QStringLiteral("Apply One Date to This Photo"));
    EXPECT_EQ(views::applyMenuTitle(FixKind::shift, 3), QStringLiteral("Apply Shift to These 3 Photos"));
    EXPECT_EQ(views::applyMenuTitle(FixKind::fromName, 0), QStringLiteral("Apply From Names to These 0 Photos"));
}
