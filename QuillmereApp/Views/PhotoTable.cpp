/*
 * Shows the photos held by an AppModel as a five-column table and turns clicks, drags and menu
 * choices back into calls on that model. A delegate paints the cells by hand, and columnNeeds()
 * measures texts with the same fonts and margins, so the two must change together.
 * photoColumnWidths() divides the viewport's width among the columns from those needs, and
 * layoutColumns() applies the result. Selection runs both ways between view and model, with one
 * flag stopping the echo. Thumbnails go round a loop: scrolling, resizing or new photos schedule a
 * request for the rows on screen, the cache reports a finished picture, and that one cell is
 * repainted.
 */
#include "QuillmereApp/Views/PhotoTable.h"

#include "QuillmereApp/Views/PhotoTableModel.h"
#include "QuillmereApp/Views/SymbolIcon.h"
#include "QuillmereApp/Views/ThumbnailCache.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace qm::views {

namespace {

using Tone = PhotoTableModel::Tone;

// The context must stay equal to the one the translations are filed under; when no translation is
// found, Qt hands back the English text itself.
QString translated(const char* english) { return QCoreApplication::translate("PhotoTable", english); }

// Selection wins over tone: a selected cell returns the highlighted text colour before the tone is
// looked at. Otherwise the accent tone, which uses the Highlight colour, would vanish against the
// selection's own background.
QColor toneColour(Tone tone, const QStyleOptionViewItem& option)
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    if (selected) return option.palette.color(group, QPalette::HighlightedText);
    QColor colour = option.palette.color(group, QPalette::Text);
    switch (tone) {
    case Tone::normal: break;
    // Lowering the opacity instead of picking a grey lets these tones follow the palette's text
    // colour, light or dark.
    case Tone::secondary: colour.setAlphaF(0.62f); break;
    case Tone::tertiary: colour.setAlphaF(0.36f); break;
    case Tone::accent: colour = option.palette.color(group, QPalette::Highlight); break;
    case Tone::warning: colour = QColor(0xD9, 0x73, 0x06); break;
    }
    return colour;
}

// Draws the cells: a picture and two lines of text in the Photo column, one or
// two lines with an optional symbol in the others. Every text is drawn as
// plain text.
class PhotoTableDelegate : public QStyledItemDelegate {
public:
    PhotoTableDelegate(PhotoTableModel& model, ThumbnailCache& cache, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), cache_(cache)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override
    {
        // A copy, because initStyleOption() fills in the option from the index and the one passed
        // in is const.
        QStyleOptionViewItem option = given;
        initStyleOption(&option, index);
        option.text.clear();
        option.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The style draws just the panel behind the cell, with its selection and alternating row
        // colour; the texts, symbol and picture follow by hand.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

        // Paired with the restore() at the end: clip, fonts, pens and render hints set for this
        // cell must not leak into the next one, which shares the painter.
        painter->save();
        painter->setClipRect(option.rect);
        QRect area = option.rect.adjusted(6, 0, -6, 0);

        if (index.column() == PhotoTableModel::photoColumn) {
            // In a 46-pixel row starting at y = 0 the centre is 22, so the 38-pixel frame covers y
            // = 3 to 40.
            const QRect frame(area.left(), area.center().y() - 19, 52, 38);
            drawThumbnail(painter, frame, index, option);
            // QRect::right() is the last pixel inside the frame, hence the + 1 before the 10-pixel
            // gap. The text starts 62 pixels after the frame's left edge, the 52 + 10 that
            // columnNeeds() counts.
            area.setLeft(frame.right() + 1 + 10);
        }

        const QString symbol = index.data(PhotoTableModel::symbolRole).toString();
        const auto tone = Tone(index.data(PhotoTableModel::toneRole).toInt());
        const QString first = index.data(Qt::DisplayRole).toString();
        const QString second = index.data(PhotoTableModel::subtitleRole).toString();

        QFont firstFont = option.font;
        // Semibold is wider than the normal weight, which is why columnNeeds() measures the New
        // date column with its bold metrics.
        if (index.column() == PhotoTableModel::newDateColumn && tone == Tone::accent) firstFont.setWeight(QFont::DemiBold);
        if (tone == Tone::warning) firstFont.setPointSizeF(firstFont.pointSizeF() * 0.95);
        QFont secondFont = option.font;
        secondFont.setPointSizeF(option.font.pointSizeF() * 0.85);
        const QFontMetrics firstMetrics(firstFont), secondMetrics(secondFont);
        // The block is one line, or two lines with a pixel between them, and is centred in the row
        // as a whole; a cell without a subtitle therefore has its text in the middle.
        const int height = firstMetrics.height() + (second.isEmpty() ? 0 : 1 + secondMetrics.height());
        int y = area.center().y() - height / 2;

        int x = area.left();
        if (!symbol.isEmpty()) {
            // The symbol is at most 16 pixels wide, and smaller with a small font so that it does
            // not outgrow its line. The 16 + 4 in columnNeeds() is thus the most it can take.
            const int side = std::min(16, firstMetrics.height());
            const QIcon icon = symbolIcon(symbol);
            icon.paint(painter, QRect(x, y + (firstMetrics.height() - side) / 2, side, side));
            x += side + 4;
        }
        // Eliding in the middle keeps both the start of a file name and its extension readable.
        const Qt::TextElideMode elide = index.column() == PhotoTableModel::photoColumn ? Qt::ElideMiddle : Qt::ElideRight;
        painter->setFont(firstFont);
        painter->setPen(toneColour(tone, option));
        // right() is inclusive, so this comes out one pixel short of the free space: a cell 100
        // pixels wide without a symbol leaves 100 - 13 = 87 for text, matching cellMargins in
        // columnNeeds(). The floor of 0 covers cells too narrow for any text.
        const int firstWidth = std::max(0, area.right() - x);
        painter->drawText(QRect(x, y, firstWidth, firstMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          firstMetrics.elidedText(first, elide, firstWidth));
        if (!second.isEmpty()) {
            y += firstMetrics.height() + 1;
            // In the New date column the second line is indented to sit under the first one's
            // text; in the other columns it starts at the cell's left edge, below any symbol.
            const int left = index.column() == PhotoTableModel::newDateColumn ? x : area.left();
            const int width = std::max(0, area.right() - left);
            painter->setFont(secondFont);
            painter->setPen(toneColour(Tone::secondary, option));
            painter->drawText(QRect(left, y, width, secondMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              secondMetrics.elidedText(second, Qt::ElideRight, width));
        }
        painter->restore();
    }

    // The vertical header has fixed sections of the same height, so this agrees with the row
    // height in use rather than deciding it.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        Q_UNUSED(index);
        return QSize(option.rect.width(), PhotoTable::rowHeight);
    }

private:
    void drawThumbnail(QPainter* painter, const QRect& frame, const QModelIndex& index,
                       const QStyleOptionViewItem& option) const
    {
        // Painting just looks the picture up and never asks for one to be made;
        // requestThumbnails() does that, and thumbnailReady() brings the cell back here. Until
        // then the image is null and a faint rounded box holds its place.
        const QImage image = cache_.cached(model_.photo(index.row()).url);
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (image.isNull()) {
            QColor fill = option.palette.color(QPalette::Text);
            fill.setAlphaF(0.10f);
            QPainterPath path;
            path.addRoundedRect(QRectF(frame), 3, 3);
            painter->fillPath(path, fill);
            return;
        }
        // Fitted into the frame with its own aspect ratio, never cropped.
        QSizeF size = QSizeF(image.size()).scaled(QSizeF(frame.size()), Qt::KeepAspectRatio);
        // Centres the fitted picture: a 4000 by 3000 image becomes about 50.7 by 38 in the 52 by
        // 38 frame, leaving about 0.7 pixels on either side.
        const QRectF target(frame.left() + (frame.width() - size.width()) / 2,
                            frame.top() + (frame.height() - size.height()) / 2, size.width(), size.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(target, image);
    }

    PhotoTableModel& model_;
    ThumbnailCache& cache_;
};

// Gives `extra` pixels to the listed columns, each in proportion to what it
// lacks to be whole and never beyond that; the rounding remainder goes one
// pixel at a time in column order.
void growTowardWhole(ColumnWidths& widths, const std::array<ColumnNeed, 5>& needs, std::initializer_list<int> columns,
                     int extra)
{
    // Wide arithmetic because extra * own below can exceed an int.
    long long lack = 0;
    for (const int column : columns)
        lack += std::max(0, needs[std::size_t(column)].whole - widths[std::size_t(column)]);
    if (lack <= 0 || extra <= 0) return;
    int given = 0;
    for (const int column : columns) {
        const int own = std::max(0, needs[std::size_t(column)].whole - widths[std::size_t(column)]);
        // Division rounds down, so the shares never add up to more than `extra`. With lacks of 30
        // and 50 and 20 pixels to give, the shares are 7 and 12, and the loop below hands the last
        // pixel to the first column: 8 and 12.
        const int share = int(std::min<long long>(own, (long long)extra * own / lack));
        widths[std::size_t(column)] += share;
        given += share;
    }
    while (given < extra) {
        // Ends the loop when a full round finds every column whole, which would otherwise spin
        // forever if `extra` were more than the columns lack.
        bool any = false;
        for (const int column : columns) {
            if (given == extra) break;
            if (widths[std::size_t(column)] < needs[std::size_t(column)].whole) {
                ++widths[std::size_t(column)];
                ++given;
                any = true;
            }
        }
        if (!any) break;
    }
}

} // namespace

// Starts each column at its least width, then serves the groups in order until the extra pixels
// run out. Take least widths of 135, 100, 64, 64 and 120 (483 together) in a viewport of 600: 117
// are left. If the two dates lack 60 and 100, they get 44 and 73, giving 135, 144, 64, 64 and 193,
// exactly 600.
ColumnWidths photoColumnWidths(int viewportWidth, const std::array<ColumnNeed, 5>& needs)
{
    using Column = PhotoTableModel::Column;
    ColumnWidths widths{};
    std::array<ColumnNeed, 5> wanted = needs;
    for (std::size_t column = 0; column < 5; ++column) {
        // Negative needs are raised to 0 and `whole` to at least `least`, so that no column's lack
        // is negative in the sums below.
        wanted[column].least = std::max(0, needs[column].least);
        wanted[column].whole = std::max(wanted[column].least, needs[column].whole);
        widths[column] = wanted[column].least;
    }
    const int least = std::accumulate(widths.begin(), widths.end(), 0);
    int extra = viewportWidth - least;
    // Here the sum can be larger than the viewport; the table then scrolls sideways instead of
    // squeezing columns further.
    if (extra <= 0) return widths;

    const auto lackOf = [&](std::initializer_list<int> columns) {
        int lack = 0;
        for (const int column : columns) lack += wanted[std::size_t(column)].whole - widths[std::size_t(column)];
        return lack;
    };
    // The dates first (a file name shortened in its middle still reads),
    // then the Photo column, then the two other columns.
    const std::initializer_list<int> dates = {Column::dateNowColumn, Column::newDateColumn};
    const std::initializer_list<int> photo = {Column::photoColumn};
    const std::initializer_list<int> others = {Column::createdColumn, Column::nameDateColumn};
    for (const auto& group : {dates, photo, others}) {
        const int lack = lackOf(group);
        // This group uses up what is left, so the groups after it stay at their least widths. Past
        // this test `extra` is larger than the lack, and so stays positive after the subtraction.
        if (extra <= lack) {
            growTowardWhole(widths, wanted, group, extra);
            return widths;
        }
        for (const int column : group) widths[std::size_t(column)] = wanted[std::size_t(column)].whole;
        extra -= lack;
    }
    // Everything is whole by now. Giving the rest to one column makes the widths add up to the
    // viewport's width exactly.
    widths[Column::photoColumn] += extra;
    return widths;
}

PhotoTable::PhotoTable(AppModel& model, QWidget* parent, ThumbnailCache* cache)
    : QTableView(parent),
      model_(model),
      tableModel_(new PhotoTableModel(model, this)),
      cache_(cache ? cache : &ThumbnailCache::shared())
{
    // Must come before the connection to selectionModel() further down: setModel() creates that
    // selection model, and setting another model would leave the connection on the old one.
    setModel(tableModel_);
    setItemDelegate(new PhotoTableDelegate(*tableModel_, *cache_, this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setSortingEnabled(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The layout sets every width (they add up to the viewport's width); the
    // columns can still be dragged wider or narrower.
    header->setMinimumSectionSize(narrowestColumn);
    header->setStretchLastSection(false);
    // Starting widths only; layoutColumns() at the end of the constructor replaces them.
    // keepMinimumWidth() is connected after this loop, so it does not react to these resizes.
    for (int column = 0; column < 5; ++column) header->resizeSection(column, idealWidths[column]);
    connect(header, &QHeaderView::sectionResized, this, &PhotoTable::keepMinimumWidth);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &PhotoTable::selectionFromView);
    connect(&model_, &AppModel::selectionChanged, this, &PhotoTable::selectionFromModel);
    // A reset empties the view's selection without a selectionChanged signal, so the model's
    // selection still stands and is put back onto the new rows.
    connect(tableModel_, &QAbstractItemModel::modelReset, this, [this] {
        selectionFromModel();
        scheduleThumbnails();
    });
    connect(&model_, &AppModel::photosChanged, this, [this] {
        // A re-read: files whose thumbnail failed are tried again when shown.
        cache_->retryFailed();
        // Another folder starts at its top; a re-read of the same folder
        // keeps the place.
        if (model_.folder() != scrolledFolder_) {
            scrolledFolder_ = model_.folder();
            scrollToTop();
        }
        // The folder's date label is one of the texts the columns fit.
        layoutColumns();
        updateEmptyNotice();
        scheduleThumbnails();
    });
    connect(&model_, &AppModel::loadingChanged, this, &PhotoTable::updateEmptyNotice);
    // The date texts depend on the zone, and the columns are fitted to those texts.
    connect(&model_, &AppModel::zoneIDChanged, this, &PhotoTable::layoutColumns);
    connect(cache_, &ThumbnailCache::thumbnailReady, this, &PhotoTable::thumbnailReady);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = indexAt(position);
        // Outside the rows there is nothing to act on: no menu.
        if (!index.isValid()) return;
        // exec() returns once the menu has closed and the chosen action has run, after which the
        // pointer deletes the menu. Without it, each right click would leave another menu behind
        // as a child of the table.
        std::unique_ptr<QMenu> menu(makeContextMenu(menuTargets(index.row()), this));
        menu->exec(viewport()->mapToGlobal(position));
    });

    // The notice over an open folder without photos.
    emptyNotice_ = new QWidget(viewport());
    // The notice covers the whole viewport, so clicks and wheel turns have to pass through it to
    // the table.
    emptyNotice_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(emptyNotice_);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto* icon = new QLabel(emptyNotice_);
    icon->setPixmap(symbolIcon(QStringLiteral("photo")).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(translated("No photos here"), emptyNotice_);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName(QStringLiteral("emptyTitle"));
    auto* description = new QLabel(translated("This folder has no JPEG, HEIC, TIFF, PNG or RAW files at its top "
                                              "level. Open the folder that holds the scans."),
                                   emptyNotice_);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    description->setObjectName(QStringLiteral("emptyDetail"));
    // Kept because fitEmptyDetail() sizes this label again whenever the viewport changes.
    emptyDetail_ = description;
    QPalette secondary = description->palette();
    QColor text = secondary.color(QPalette::WindowText);
    text.setAlphaF(0.62f);
    secondary.setColor(QPalette::WindowText, text);
    description->setPalette(secondary);
    for (QLabel* label : {title, description}) label->setTextFormat(Qt::PlainText);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(description, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Taken over now so that the first photosChanged for the folder already open does not count as
    // a change of folder. The calls after it bring the table in line with a model that may have
    // been filled before these connections existed, and need the notice to be built.
    scrolledFolder_ = model_.folder();
    layoutColumns();
    updateEmptyNotice();
    selectionFromModel();
}

PhotoTable::~PhotoTable() = default;

// isHidden() reflects the table's own choice; isVisible() would also be false while the window
// itself is not on screen.
bool PhotoTable::emptyNoticeShown() const { return !emptyNotice_->isHidden(); }

void PhotoTable::updateEmptyNotice()
{
    // Waiting for the loading to end keeps the notice from appearing while the photos are still
    // being read. Either half of the condition can change alone, hence the calls from both
    // photosChanged and loadingChanged.
    const bool show = model_.photos().empty() && !model_.loading();
    // The notice is a plain child of the viewport with no layout around it, so nothing else keeps
    // it at the viewport's size.
    emptyNotice_->setGeometry(viewport()->rect());
    fitEmptyDetail();
    emptyNotice_->setVisible(show);
}

void PhotoTable::fitEmptyDetail()
{
    // A wrapped label placed with an alignment gets the height of its size
    // hint, not of its text at its width: it is given both here, so that the
    // sentence wraps whole at the width the viewport leaves it.
    const int width = emptyNoticeTextWidth(viewport()->width());
    emptyDetail_->setFixedWidth(width);
    emptyDetail_->setMinimumHeight(emptyDetail_->heightForWidth(width));
}

int PhotoTable::emptyNoticeTextWidth(int viewportWidth)
{
    constexpr int widest = 420, margins = 2 * 24, narrowest = 120;
    // A viewport of 800 gives 420, one of 400 gives 352, and one of 100 gives 120, wider than the
    // viewport itself. The lower bound keeps the sentence from wrapping into a tall, thin column.
    return std::clamp(viewportWidth - margins, narrowest, widest);
}

void PhotoTable::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    emptyNotice_->setGeometry(viewport()->rect());
    fitEmptyDetail();
    // A taller viewport can bring further rows into view.
    scheduleThumbnails();
}

bool PhotoTable::viewportEvent(QEvent* event)
{
    // The viewport narrows when the vertical scroll bar appears: the
    // columns follow its width, not the table's.
    if (event->type() == QEvent::Resize) layoutColumns();
    return QTableView::viewportEvent(event);
}

void PhotoTable::changeEvent(QEvent* event)
{
    // The base class takes in the change first; the columns are then measured again, since new
    // fonts or translations alter the text widths.
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) layoutColumns();
}

// Each entry holds the whole width first and the least width second. The sizes, factors and gaps
// here repeat those in PhotoTableDelegate::paint(); a change in one without the other cuts texts
// short or leaves empty room.
std::array<ColumnNeed, 5> PhotoTable::columnNeeds() const
{
    // The cells' fonts, as the delegate draws them.
    const QFont normalFont = font();
    QFont captionFont = normalFont;
    captionFont.setPointSizeF(normalFont.pointSizeF() * 0.85);
    QFont boldFont = normalFont;
    boldFont.setWeight(QFont::DemiBold);
    const QFontMetrics normal(normalFont), caption(captionFont), bold(boldFont);
    const QFontMetrics heading(horizontalHeader()->font());
    // The delegate's margins (6 px each side) and a pixel for rounding; a
    // heading also has the header's own margins.
    constexpr int cellMargins = 13;
    const int headingMargins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader()) + 8;

    // The widest date texts: the 28th of each month late in the evening,
    // in the model's locale and zone.
    QStringList medium, shortDates;
    const QDate reference(2001, 1, 1);
    for (int month = 1; month <= 12; ++month) {
        // Seconds counted from the start of 2001: for 28 January 2026 that is 9158 days of 86400
        // seconds plus 82680 for 22:58. Going through all twelve months finds the longest month
        // name in whatever language is used.
        const Instant when = Instant(reference.daysTo(QDate(2026, month, 28))) * 86400.0 + 22 * 3600 + 58 * 60;
        medium << QString::fromStdString(model_.mediumDateText(when));
        shortDates << QString::fromStdString(model_.shortDateText(when));
    }
    // With a prefix, the text is put in place of its %1 and the full line is measured, not the
    // date alone.
    const auto widest = [](const QFontMetrics& metrics, const QStringList& texts, const QString& prefix = {}) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(prefix.isEmpty() ? text : prefix.arg(text)));
        return width;
    };
    const auto headingWidth = [&](int column) {
        return heading.horizontalAdvance(tableModel_->headerData(column, Qt::Horizontal).toString()) + headingMargins;
    };

    std::array<ColumnNeed, 5> needs{};
    using Column = PhotoTableModel::Column;
    // Photo: the thumbnail frame, its gap, and a kind with a camera's pixel
    // size; file names take whatever room is left over.
    const int photoText = std::max(normal.horizontalAdvance(QStringLiteral("IMG_20260928_225858.jpg")),
                                   caption.horizontalAdvance(QStringLiteral("JPEG \u00B7 12000\u00D78000")));
    // The least width leaves 60 pixels of text beside the thumbnail: 13 + 52 + 10 + 60 = 135.
    needs[Column::photoColumn] = {std::max({minimumWidths[0], cellMargins + 52 + 10 + photoText, headingWidth(0)}),
                                  cellMargins + 52 + 10 + 60};
    // Date now: the date, "No photo date", and the smaller "Scanned" line.
    const int dateNow = std::max({widest(normal, medium), normal.horizontalAdvance(translated("No photo date")),
                                  widest(caption, medium, translated("Scanned %1"))});
    needs[Column::dateNowColumn] = {std::max(cellMargins + dateNow, headingWidth(1)), 100};
    // The 64 here equals narrowestColumn, which the header has as its minimum section size. A
    // smaller least width would not be honoured by the header, and the columns would add up to
    // more than planned.
    needs[Column::createdColumn] = {std::max(cellMargins + widest(normal, shortDates), headingWidth(2)), 64};
    // Date in name: the folder's own label as the secondary text.
    int nameDate = normal.horizontalAdvance(QString::fromUtf8("\u2014"));
    // The label is read from the first photo alone. With no photos, or no folder date, the column
    // is measured for a dash, and its minimum width or heading decides.
    if (!model_.photos().empty())
        if (const auto& folderDate = model_.photos().front().folderDate)
            nameDate =
                normal.horizontalAdvance(translated("Folder: %1").arg(QString::fromStdString(folderDate->label)));
    needs[Column::nameDateColumn] = {std::max({minimumWidths[3], cellMargins + nameDate, headingWidth(3)}), 64};
    // New date: the symbol, its gap and the date in the semibold weight.
    const int newDate = std::max(16 + 4 + widest(bold, medium), normal.horizontalAdvance(translated("Unchanged")));
    needs[Column::newDateColumn] = {std::max({minimumWidths[4], cellMargins + newDate, headingWidth(4)}), 120};
    return needs;
}

void PhotoTable::layoutColumns()
{
    const ColumnWidths widths = photoColumnWidths(viewport()->width(), columnNeeds());
    // Nothing changed since the last layout, so widths the user has dragged are left alone. As
    // soon as one computed width differs, all five are set again and the dragged ones are lost.
    if (widths == laidOut_) return;
    laidOut_ = widths;
    // resizeSection() emits sectionResized at once; the flag makes keepMinimumWidth() ignore these
    // resizes and look at the others, such as drags.
    layingOut_ = true;
    for (int column = 0; column < 5; ++column) horizontalHeader()->resizeSection(column, widths[std::size_t(column)]);
    layingOut_ = false;
}

void PhotoTable::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Sideways scrolling leaves the same rows on screen, so it needs no new request.
    if (dy != 0) scheduleThumbnails();
}

void PhotoTable::keepMinimumWidth(int section, int, int newSize)
{
    if (layingOut_ || section < 0 || section >= 5) return;
    // A column laid out below its minimum may stay there: Date in name has a minimum of 100, but
    // stops at 64 if the layout gave it 64, and at 100 if it gave 130.
    const int least = std::min(minimumWidths[section], laidOut_[std::size_t(section)]);
    // This emits sectionResized again and re-enters the method with newSize equal to `least`,
    // which passes the test and ends it.
    if (newSize < least) horizontalHeader()->resizeSection(section, least);
}

// --- Selection -----------------------------------------------------------

void PhotoTable::selectionFromView()
{
    // Set while selectionFromModel() is changing the view; without this test the two methods would
    // call each other through their signals.
    if (syncingSelection_) return;
    AppModel::Selection urls;
    const auto& photos = model_.photos();
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (row >= 0 && std::size_t(row) < photos.size()) urls.insert(photos[std::size_t(row)].url);
    // setSelection() can emit selectionChanged, which leads to selectionFromModel(); the flag
    // stops it from rebuilding the selection the user is still making.
    syncingSelection_ = true;
    model_.setSelection(std::move(urls));
    syncingSelection_ = false;
}

void PhotoTable::selectionFromModel()
{
    if (syncingSelection_) return;
    std::vector<int> rows;
    for (const auto& url : model_.selection())
        if (const int row = tableModel_->rowOf(url); row >= 0) rows.push_back(row);
    // Runs of neighbouring rows are joined into one range each, which works only on ascending
    // rows: 2, 3, 4 and 7 become the ranges 2 to 4 and 7 to 7. Selected photos without a row were
    // skipped above.
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    std::size_t i = 0;
    while (i < rows.size()) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        selection.select(tableModel_->index(rows[i], 0), tableModel_->index(rows[j], PhotoTableModel::newDateColumn));
        i = j + 1;
    }
    syncingSelection_ = true;
    // ClearAndSelect replaces the old selection in one step, so an empty list of rows clears the
    // view.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncingSelection_ = false;
}

// --- Context menu ----------------------------------------------------------

PhotoTable::Urls PhotoTable::menuTargets(int row) const
{
    // An invalid row gives an empty set rather than an error.
    if (row < 0 || std::size_t(row) >= model_.photos().size()) return {};
    const auto& url = model_.photos()[std::size_t(row)].url;
    if (!model_.selection().contains(url)) return {url};
    Urls urls;
    // Selected photos that have no row in the table are left out, so the menu acts on listed
    // photos only.
    for (const auto& selected : model_.selection())
        if (tableModel_->rowOf(selected) >= 0) urls.insert(selected);
    return urls;
}

QMenu* PhotoTable::makeContextMenu(const Urls& urls, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* apply = menu->addAction(applyMenuTitle(model_.kind(), urls.size()));
    apply->setObjectName(QStringLiteral("applyPlan"));
    // Without a chosen mode there is no plan to apply, so the entry is shown but disabled.
    apply->setEnabled(model_.mode().has_value());
    // The actions hold their own copy of the set, so they act on the photos the menu was opened
    // for even if the selection changes meanwhile.
    connect(apply, &QAction::triggered, this, [this, urls] { applyPlan(urls); });
    QAction* clear = menu->addAction(translated("Clear Planned Change"));
    clear->setObjectName(QStringLiteral("clearPlan"));
    connect(clear, &QAction::triggered, this, [this, urls] { clearPlan(urls); });
    menu->addSeparator();
    QAction* show = menu->addAction(translated("Show in File Manager"));
    show->setObjectName(QStringLiteral("showInFileManager"));
    connect(show, &QAction::triggered, this, [this, urls] { showInFileManager(urls); });
    return menu;
}

void PhotoTable::applyPlan(const Urls& urls)
{
    // preview() is given no photos, so the targets are made the selection first. Right-clicking an
    // unselected row and applying therefore also moves the selection to that row.
    model_.setSelection(urls);
    model_.preview();
}

void PhotoTable::clearPlan(const Urls& urls)
{
    for (const auto& url : urls) {
        // Photos without a planned change are passed over, so setPending() is not called for
        // nothing. The pending set is read afresh for each photo, so that every removal builds on
        // the one before.
        if (!model_.pending().contains(url)) continue;
        AppModel::Pending pending = model_.pending();
        pending.erase(url);
        model_.setPending(std::move(pending));
    }
}

void PhotoTable::showInFileManager(const Urls& urls)
{
    // One request for all of them: the file manager opens the folder once
    // with every one of them selected.
    model_.reveal(std::vector<std::filesystem::path>(urls.begin(), urls.end()));
}

// --- Thumbnails ------------------------------------------------------------

void PhotoTable::scheduleThumbnails()
{
    // Many scroll and resize events can arrive in one go; they share a single request, made when
    // control returns to the event loop and the rows have their new places.
    if (thumbnailsScheduled_) return;
    thumbnailsScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        thumbnailsScheduled_ = false;
        requestThumbnails();
    });
}

void PhotoTable::requestThumbnails()
{
    std::vector<std::filesystem::path> shown;
    const int rows = tableModel_->rowCount();
    if (rows > 0 && isVisible()) {
        // rowAt() gives -1 where there is no row; the first row then counts as 0.
        const int first = std::max(0, rowAt(0));
        int last = rowAt(viewport()->height() - 1);
        // The rows end above the viewport's bottom edge: three rows of 46 pixels fill 138 of a
        // 600-pixel viewport, so rowAt(599) is -1 and the last row is 2.
        if (last < 0) last = rows - 1;
        const auto& photos = model_.photos();
        for (int row = first; row <= last && std::size_t(row) < photos.size(); ++row)
            shown.push_back(photos[std::size_t(row)].url);
    }
    // Called with an empty list as well, when the table is hidden or has no rows, so the cache
    // hears that nothing is on screen.
    cache_->want(shown);
}

void PhotoTable::thumbnailReady(const QString& key)
{
    // The picture may arrive after its photo has left the list; the row is then negative and there
    // is nothing to repaint.
    const int row = tableModel_->rowOfKey(key);
    if (row >= 0) viewport()->update(visualRect(tableModel_->index(row, PhotoTableModel::photoColumn)));
}

} // namespace qm::views
