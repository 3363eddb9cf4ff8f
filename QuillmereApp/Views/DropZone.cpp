/*
 * Lays out a centred column of symbol, texts and button, and paints a dashed frame around it. The
 * constructor does all the setting up, and the stretches above and below keep the column in the
 * middle as the widget grows. Title and detail are not stored separately but read back from their
 * labels.
 */
#include "QuillmereApp/Views/DropZone.h"

#include "QuillmereApp/Views/SymbolIcon.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::views {

namespace {

// Plain text format shows markup in a handed-in text, such as "<b>", letter by letter; by default
// a label would guess and render it.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Scales the point size the widget has now, so a second call would multiply again. The font has to
// be sized in points, since one sized in pixels reports a point size of -1.
void scaleFont(QWidget* widget, double factor, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    widget->setFont(font);
}

} // namespace

DropZone::DropZone(const QString& title, const QString& symbol, const QString& detail, const QString& button,
                   std::function<void()> action, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(14);
    layout->addStretch(1);

    auto* image = new QLabel(this);
    image->setPixmap(symbolIcon(symbol).pixmap(52, 52));
    image->setAlignment(Qt::AlignHCenter);
    image->setAccessibleName(QString());
    layout->addWidget(image);

    title_ = plainLabel(title, this);
    scaleFont(title_, 1.6, QFont::DemiBold);
    layout->addWidget(title_);

    detail_ = plainLabel(detail, this);
    detail_->setWordWrap(true);
    detail_->setFixedWidth(480);
    // A wrapped label placed with an alignment is not asked for its height
    // at its width; it gets the height of its whole text here.
    detail_->setMinimumHeight(detail_->heightForWidth(480));
    detail_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(detail_, 0, Qt::AlignHCenter);

    button_ = new QPushButton(button, this);
    button_->setDefault(true);
    button_->setMinimumHeight(34);
    button_->setIcon(symbolIcon(QStringLiteral("folder")));
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function throws, so a zone made without an action has a button
        // that does nothing.
        if (action) action();
    });
    layout->addWidget(button_, 0, Qt::AlignHCenter);

    auto* note = plainLabel(QCoreApplication::translate(
                                "DropZone",
                                "JPEG, HEIC, TIFF and PNG are dated inside the file; RAW files get an .xmp sidecar."),
                            this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    scaleFont(note, 0.92, QFont::Normal);
    layout->addWidget(note);
    layout->addStretch(1);

    setAccessibleName(title + QStringLiteral(". ") + detail);
}

QString DropZone::title() const
{
    return title_->text();
}

QString DropZone::detail() const
{
    return detail_->text();
}

void DropZone::paintEvent(QPaintEvent*)
{
    // A dashed frame inset 24 px, 2 px wide with 8 px dashes and 6 px gaps.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read from the palette at each paint, so the frame follows a change of colour scheme.
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(0.25);
    QPen pen(colour, 2);
    pen.setDashPattern({4.0, 3.0}); // in units of the pen width: 8 px drawn, 6 px gap
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the path and covers 1 px on either side, so a path inset by 25 has its
    // outer edge at 24. In a widget 600 px wide the path runs from 25 to 575 and the ink from 24
    // to 576.
    const QRectF frame = QRectF(rect()).adjusted(25, 25, -25, -25);
    painter.drawRoundedRect(frame, 16, 16);
}

} // namespace qm::views
