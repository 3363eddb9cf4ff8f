// The photo table's wiring, offscreen: selection both ways, the context
// menu's actions, the empty-folder notice, thumbnails for the rows on
// screen, and the column widths at the window's sizes.

#include "QuillmereApp/Views/ContentView.h"
#include "QuillmereApp/Views/PhotoTable.h"
#include "QuillmereApp/Views/PhotoTableModel.h"
#include "QuillmereApp/Views/ThumbnailCache.h"
#include "QuillmereApp/Views/ViewFactories.h"
#include "QuillmereKit/NameDates.h"

#include "TableTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace qm;
using namespace qm::test;
using qm::views::PhotoTable;
using qm::views::ThumbnailCache;

namespace {

// Thumbnails of one grey pixel, made on the worker; records what it made.
struct CountingMaker {
    // Shared pointers let copies of the maker function and this struct use one lock and one list.
    // The lock is needed because the worker adds to the list while the test thread counts it.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::filesystem::path>> made = std::make_shared<std::vector<std::filesystem::path>>();
    // The function captures the two pointers by value and not this struct, so it stays valid
    // however long the cache keeps it.
    ThumbnailCache::Maker maker()
    {
        return [mutex = mutex, made = made](const std::filesystem::path& file) {
            std::lock_guard lock(*mutex);
            made->push_back(file);
            // A filled picture of 120 by 90 is not null, which lets the tests tell a made
            // thumbnail from a missing one with isNull().
            QImage image(120, 90, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::gray);
            return image;
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(*mutex);
        return made->size();
    }
};

// Returned as a set, so comparisons don't depend on the order in which rows were selected. Qt's
// selectedRows() lists a row when all its columns are selected.
std::set<int> selectedRows(const PhotoTable& table)
{
    std::set<int> rows;
    for (const QModelIndex& index : table.selectionModel()->selectedRows()) rows.insert(index.row());
    return rows;
}

// Looks an entry up by object name because the visible text changes with the way and the count. It
// gives null when no entry matches, and the tests use the result unchecked, so a renamed action
// crashes them.
QAction* action(QMenu& menu, const char* name)
{
    for (QAction* candidate : menu.actions())
        if (candidate->objectName() == QLatin1String(name)) return candidate;
    return nullptr;
}

} // namespace

// Member order matters here: the model reference needs the harness, and the cache takes its maker
// function from the maker. Each test holds its table in a local variable, so the table is
// destroyed before the cache and model it was given.
class PhotoTableWiring : public ::testing::Test {
protected:
    TableHarness harness;
    AppModel& model = *harness.model;
    CountingMaker maker;
    ThumbnailCache cache{ThumbnailCache::defaultByteLimit, maker.maker()};

    // Builds the table over a folder that is already set and filled, then waits until the window
    // is exposed, since clicks, row positions and visible rows need a real layout. The wait uses
    // EXPECT because gtest's ASSERT can't be used in a function that returns a value.
    std::unique_ptr<PhotoTable> makeTable(int photos)
    {
        AppModelTestAccess::setFolder(model, std::filesystem::path("/photos"));
        AppModelTestAccess::setPhotos(model, plainPhotos(photos));
        // No Qt parent is given, so the unique_ptr is the one owner.
        auto table = std::make_unique<PhotoTable>(model, nullptr, &cache);
        table->resize(900, 400);
        table->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(table.get()));
        return table;
    }
    // Looks the row up in the model's present list, so after setPhotos() the same number can name
    // another file.
    const std::filesystem::path& url(int row) { return model.photos()[std::size_t(row)].url; }
};

TEST_F(PhotoTableWiring, SelectionGoesBothWaysWithShiftAndCtrl)
{
    auto table = makeTable(20);
    // From the model to the table first; the clicks below go the other way.
    model.setSelection({url(1), url(3)});
    EXPECT_EQ(selectedRows(*table), (std::set<int>{1, 3}));

    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        // visualRect() is in viewport coordinates, which is why the click goes to the viewport and
        // not to the table. The row has to be on screen for the click to land on it.
        const QRect rect = table->visualRect(table->model()->index(row, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, rect.center());
    };
    // A plain click replaces {1, 3} with row 2 and makes it the anchor. Shift on 5 then extends
    // from the anchor to {2, 3, 4, 5}, and Ctrl on 3 takes that one row out, leaving {2, 4, 5}.
    clickRow(2, Qt::NoModifier);
    EXPECT_EQ(model.selection(), (AppModel::Selection{url(2)}));
    clickRow(5, Qt::ShiftModifier);
    EXPECT_EQ(model.selection(), (AppModel::Selection{url(2), url(3), url(4), url(5)}));
    clickRow(3, Qt::ControlModifier);
    EXPECT_EQ(model.selection(), (AppModel::Selection{url(2), url(4), url(5)}));

    // A re-read keeps the selection of the photos still there.
    auto photos = model.photos();
    photos.erase(photos.begin()); // rows move up by one
    AppModelTestAccess::setPhotos(model, photos);
    // With the first photo gone, url(1) and url(3) are the files that stood in rows 2 and 4. The
    // table has to find them at their new rows, so a stale map from file to row would fail here.
    model.setSelection({url(1), url(3)});
    EXPECT_EQ(selectedRows(*table), (std::set<int>{1, 3}));
    model.setSelection({});
    EXPECT_TRUE(selectedRows(*table).empty());
}

TEST_F(PhotoTableWiring, TheContextMenuActsOnTheClickedRowOrTheSelection)
{
    auto table = makeTable(10);
    model.setKind(FixKind::exact);

    // An unselected row: that photo alone, which becomes the selection.
    model.setSelection({url(0), url(1), url(2)});
    // Row 7 is outside the selection {0, 1, 2}, so the selection is ignored for the menu. The
    // model's selection is checked after the action has run.
    auto targets = table->menuTargets(7);
    EXPECT_EQ(targets, (PhotoTable::Urls{url(7)}));
    // The menu has the table as Qt parent and a unique_ptr as owner. That works because a deleted
    // child removes itself from its parent, and the menu, declared after the table, is destroyed
    // first.
    std::unique_ptr<QMenu> menu(table->makeContextMenu(targets, table.get()));
    // The separator counts as an action, so three entries make four, with the separator at index
    // 2.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_TRUE(menu->actions()[2]->isSeparator());
    EXPECT_EQ(action(*menu, "applyPlan")->text(), QStringLiteral("Apply One Date to This Photo"));
    EXPECT_EQ(action(*menu, "showInFileManager")->text(), QStringLiteral("Show in File Manager"));
    action(*menu, "applyPlan")->trigger();
    EXPECT_EQ(model.selection(), (AppModel::Selection{url(7)}));
    EXPECT_EQ(model.pending().size(), 1u);
    EXPECT_TRUE(model.pending().contains(url(7)));
    EXPECT_EQ(selectedRows(*table), (std::set<int>{7}));

    // Inside a selection of three: all three.
    model.setSelection({url(1), url(2), url(3)});
    targets = table->menuTargets(2);
    EXPECT_EQ(targets.size(), 3u);
    menu.reset(table->makeContextMenu(targets, table.get()));
    EXPECT_EQ(action(*menu, "applyPlan")->text(), QStringLiteral("Apply One Date to These 3 Photos"));
    action(*menu, "applyPlan")->trigger();
    // Applying adds to the plan that is there: row 7 from before and now rows 1, 2 and 3.
    EXPECT_EQ(model.pending().size(), 4u);

    // Clearing: one change per planned photo, none for photos without a plan.
    QSignalSpy pendingChanges(&model, &AppModel::pendingChanged);
    // Targets are passed directly here, without menuTargets(), to mix two planned photos with row
    // 9, which has no plan. Two signals are expected, and rows 3 and 7 stay planned.
    menu.reset(table->makeContextMenu({url(1), url(2), url(9)}, table.get()));
    action(*menu, "clearPlan")->trigger();
    EXPECT_EQ(pendingChanges.count(), 2);
    EXPECT_EQ(model.pending().size(), 2u);
    EXPECT_EQ(model.selection().size(), 3u) << "clearing leaves the selection";

    // Without a usable way the first item is off and the others still work.
    model.setKind(FixKind::approximate);
    // Text that can't be read as a date leaves the approximate way without anything to apply, so
    // the first entry is disabled. Clearing and showing don't depend on the way.
    model.setApproxText("not a date at all");
    menu.reset(table->makeContextMenu({url(3)}, table.get()));
    EXPECT_FALSE(action(*menu, "applyPlan")->isEnabled());
    EXPECT_TRUE(action(*menu, "clearPlan")->isEnabled());
    EXPECT_TRUE(action(*menu, "showInFileManager")->isEnabled());
    action(*menu, "clearPlan")->trigger();
    // Row 3 is cleared, and row 7 is the last one planned.
    EXPECT_EQ(model.pending().size(), 1u);
    action(*menu, "showInFileManager")->trigger();
    EXPECT_EQ(harness.workspace->revealed, (std::vector<std::filesystem::path>{url(3)}));
    // Several photos are shown in one request.
    harness.workspace->revealed.clear();
    menu.reset(table->makeContextMenu({url(1), url(2)}, table.get()));
    action(*menu, "showInFileManager")->trigger();
    // The paths are expected in the order in which they were given to the menu.
    EXPECT_EQ(harness.workspace->revealed, (std::vector<std::filesystem::path>{url(1), url(2)}));
}

TEST_F(PhotoTableWiring, AFolderWithoutPhotosShowsTheNoticeOnceRead)
{
    auto table = makeTable(3);
    EXPECT_FALSE(table->emptyNoticeShown());
    // Loading is switched on before the list is emptied, as in a real read. The notice needs both
    // an empty list and a finished read, so the end of loading alone has to bring it up, without
    // another change of the photos.
    AppModelTestAccess::setLoading(model, true);
    AppModelTestAccess::setPhotos(model, {});
    EXPECT_FALSE(table->emptyNoticeShown()) << "not while the folder is read";
    AppModelTestAccess::setLoading(model, false);
    EXPECT_TRUE(table->emptyNoticeShown());
    AppModelTestAccess::setPhotos(model, plainPhotos(1));
    EXPECT_FALSE(table->emptyNoticeShown());
}

TEST_F(PhotoTableWiring, TheEmptyNoticeSentenceWrapsWholeAtEveryWidth)
{
    auto table = makeTable(0);
    for (const int width : {900, 520, 300}) {
        table->resize(width, 400);
        // Lets the pending resize and layout events run, so the label is measured at its new
        // width.
        QCoreApplication::processEvents();
        auto* detail = table->findChild<QLabel*>(QStringLiteral("emptyDetail"));
        ASSERT_NE(detail, nullptr);
        ASSERT_TRUE(detail->isVisible());
        EXPECT_EQ(detail->width(), PhotoTable::emptyNoticeTextWidth(table->viewport()->width())) << width;
        // heightForWidth() is the height the wrapped sentence needs at this width; a lower label
        // would cut off its last line.
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "cut at width " << width;
        // The label's geometry is relative to its parent, so it is moved by the parent's position
        // before it is compared with the viewport.
        EXPECT_TRUE(table->viewport()->rect().contains(detail->geometry().translated(detail->parentWidget()->pos())))
            << width;
    }
}

// The width is the viewport less 48, held between 120 and 420: 400 gives 352, 468 just reaches the
// upper limit, 1200 stays at it, and 100, which would give 52, is raised to 120.
TEST(PhotoTableRules, EmptyNoticeTextWidth)
{
    const struct {
        int viewport, text;
    } cases[] = {{1200, 420}, {468, 420}, {400, 352}, {100, 120}};
    for (const auto& c : cases) EXPECT_EQ(PhotoTable::emptyNoticeTextWidth(c.viewport), c.text) << c.viewport;
}

TEST_F(PhotoTableWiring, AnotherFolderStartsAtTheTopAndARereadKeepsThePlace)
{
    auto table = makeTable(300);
    QScrollBar* bar = table->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Without a list long enough to scroll, the final check for 0 would pass without proving
    // anything.
    ASSERT_GT(bar->value(), 0);

    // The extra photo makes this a different list of files and so a reset of the rows, which the
    // scroll position has to survive.
    AppModelTestAccess::setPhotos(model, plainPhotos(301));
    EXPECT_EQ(bar->value(), bar->maximum()) << "a re-read of the same folder keeps the place";

    // The folder is set before its photos: the changed folder, not the changed list, is what sends
    // the table back to the top.
    AppModelTestAccess::setFolder(model, std::filesystem::path("/other"));
    AppModelTestAccess::setPhotos(model, plainPhotos(302));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(PhotoTableWiring, ThumbnailsAreMadeOnlyForTheRowsOnScreen)
{
    auto table = makeTable(500);
    // Last visible row less first plus one, so a row cut by the lower edge counts too. rowAt()
    // gives -1 below the last row, and 500 photos keep the viewport filled.
    const int shown = table->rowAt(table->viewport()->height() - 1) - table->rowAt(0) + 1;
    ASSERT_GT(shown, 3);
    // Reaching the count isn't enough, because more work could still be waiting. Once the worker
    // is idle and the queue empty the count is final, and the exact comparison below can catch
    // thumbnails made for rows off screen.
    const bool settled = waitUntil([&] { return maker.count() >= std::size_t(shown) && !cache.busy() && cache.queued() == 0; }, 10'000);
    ASSERT_TRUE(settled) << "made " << maker.count() << " of " << shown << ", busy " << cache.busy() << ", queued " << cache.queued();
    EXPECT_EQ(maker.count(), std::size_t(shown));
    EXPECT_TRUE(!cache.cached(url(0)).isNull());
    EXPECT_TRUE(cache.cached(url(300)).isNull());

    // The scroll bar counts in pixels here, so this puts row 300 at the top edge just as row 0
    // was. The same number of rows is then visible, none of them seen before, which is why the
    // total doubles.
    table->verticalScrollBar()->setValue(300 * PhotoTable::rowHeight);
    ASSERT_TRUE(waitUntil([&] { return !cache.cached(url(300)).isNull(); }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return !cache.busy() && cache.queued() == 0; }, 10'000));
    EXPECT_EQ(maker.count(), 2 * std::size_t(shown));
}

// --- Column widths -----------------------------------------------------------

namespace {

using qm::views::ColumnNeed;
using qm::views::ColumnWidths;

// Photo, Date now, File created, Date in name, New date: {whole, least}.
constexpr std::array<ColumnNeed, 5> sampleNeeds = {{{240, 140}, {200, 100}, {130, 64}, {130, 64}, {210, 120}}};

// Widths are in the order of the needs above. In the cases they add up to the viewport, down to
// 488, the sum of the five least widths; at 400 they stay at 488 and are wider than the viewport.
struct WidthCase {
    int viewport;
    ColumnWidths widths;
};

} // namespace

TEST(PhotoColumnWidths, TheFirstThreeColumnsAreWholeFirstAndAlwaysOnScreen)
{
    // All needs together are 910. At 844 the missing 66 is split between File created and Date in
    // name, 33 each, giving 97. At 600 those two are at 64 and Photo at 140, which leaves 78 to
    // take from the dates by how far each can shrink, 100 and 90: about 41 and 37, giving 159 and
    // 173.
    const WidthCase cases[] = {
        // Room to spare: every column whole, the rest to the Photo column.
        {1000, {330, 200, 130, 130, 210}},
        {910, {240, 200, 130, 130, 210}},
        // File created and Date in name give way first...
        {844, {240, 200, 97, 97, 210}},
        {778, {240, 200, 64, 64, 210}},
        // ...then the Photo column, and last the two dates; all three stay
        // on screen.
        {684, {146, 200, 64, 64, 210}},
        {600, {140, 159, 64, 64, 173}},
        {488, {140, 100, 64, 64, 120}},
        // Narrower than every column at its narrowest.
        {400, {140, 100, 64, 64, 120}},
    };
    for (const auto& [viewport, widths] : cases) {
        SCOPED_TRACE(viewport);
        EXPECT_EQ(qm::views::photoColumnWidths(viewport, sampleNeeds), widths);
    }
}

namespace {

// A folder of scans named by their season, each with only a scan date, half
// of them planned.
std::vector<Photo> scannedPhotos()
{
    std::vector<Photo> photos = plainPhotos(8);
    const auto season = NameDates::parse("Summer 1992");
    for (Photo& photo : photos) {
        // The file name stays and the folder becomes the season, so the paths agree with the
        // folder date set on the next line.
        photo.url = std::filesystem::path("/photos/Summer 1992") / photo.url.filename();
        photo.folderDate = season;
        // Dec 17, 2026, 11:58 PM in UTC: a long month and hour.
        photo.digitized = instantFromUnix(1'797'551'880);
    }
    return photos;
}

} // namespace

TEST(PhotoTableColumns, PhotoDateNowAndNewDateFitTheWindowAtItsDefaultAndSmallestSizes)
{
    TableHarness harness;
    AppModel& model = *harness.model;
    // Uses the whole window with the application's own views, because the table's width depends on
    // what stands beside it.
    qm::views::ContentView window(model, qm::views::applicationViews(), harness.settings);
    AppModelTestAccess::setFolder(model, std::filesystem::path("/photos/Summer 1992"));
    AppModelTestAccess::setPhotos(model, scannedPhotos());
    model.setKind(FixKind::exact);
    // Row 0 has to be among the selected photos: its New date cell is measured below, and without
    // a plan it would read "Unchanged" instead of a date.
    model.setSelection({model.photos()[0].url, model.photos()[1].url});
    model.preview();
    ASSERT_FALSE(model.pending().empty());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* table = window.findChild<PhotoTable*>();
    ASSERT_NE(table, nullptr);

    using Column = qm::views::PhotoTableModel::Column;
    for (const QSize size : {QSize(1280, 800), QSize(1040, 640)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        QTest::qWait(50);
        // A minimum size could keep the window from taking the size asked for, and the widths
        // below would then be checked at the wrong size.
        ASSERT_EQ(window.size(), size);
        const int viewport = table->viewport()->width();
        for (const int column : {Column::photoColumn, Column::dateNowColumn, Column::newDateColumn}) {
            SCOPED_TRACE(column);
            // The left edge must not be scrolled out and the right edge must be inside the
            // viewport, so the whole column is visible. File created and Date in name are left out
            // because they give way first.
            EXPECT_GE(table->columnViewportPosition(column), 0);
            EXPECT_LE(table->columnViewportPosition(column) + table->columnWidth(column), viewport);
            EXPECT_GE(table->columnWidth(column), 100);
        }
        // The dates of Date now and New date are whole at both sizes; at the
        // default size so are the photo's kind and size and the folder's
        // label. Each text fits its cell's text area (the delegate's
        // 6-pixel margins on each side), in its font.
        QFont caption = table->font();
        // Scales the point size, so the table's font has to be set in points; pointSizeF() gives
        // -1 for a font set in pixels.
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        QFont bold = table->font();
        bold.setWeight(QFont::DemiBold);
        const QFontMetrics normal(table->font()), small(caption), semibold(bold);
        const auto text = [&](int row, int column, int role) {
            return table->model()->index(row, column).data(role).toString();
        };
        const QString scanned = text(0, Column::dateNowColumn, qm::views::PhotoTableModel::subtitleRole);
        // Makes sure the long date is really in the cell, since an empty or shorter text would
        // pass the width check too easily.
        ASSERT_TRUE(scanned.startsWith(QStringLiteral("Scanned Dec 17, 2026")));
        // The 12 is the 6-pixel margin on both sides.
        EXPECT_LE(small.horizontalAdvance(scanned) + 12, table->columnWidth(Column::dateNowColumn));
        const QString planned = text(0, Column::newDateColumn, Qt::DisplayRole);
        EXPECT_LE(semibold.horizontalAdvance(planned) + 20 + 12, table->columnWidth(Column::newDateColumn));
        // At 1040 the checks end here, as the Photo and Date in name texts may be shortened at
        // that size.
        if (size.width() != 1280) continue;
        EXPECT_LE(small.horizontalAdvance(text(0, Column::photoColumn, qm::views::PhotoTableModel::subtitleRole)) + 74,
                  table->columnWidth(Column::photoColumn));
        const QString folder = text(0, Column::nameDateColumn, Qt::DisplayRole);
        EXPECT_EQ(folder, QStringLiteral("Folder: Summer 1992"));
        EXPECT_LE(normal.horizontalAdvance(folder) + 12, table->columnWidth(Column::nameDateColumn));
    }
}
