/*
 * Shows the state of the model in one row above the timeline strip. The model's signals carry no
 * data into the widgets: each one only triggers refresh, which reads everything anew from the
 * model. The public getters read back from the widgets, so they report what is shown rather than
 * what the model holds at that moment.
 */
#include "QuillmereApp/Views/FolderHeader.h"

#include "QuillmereApp/AppModel.h"
#include "QuillmereApp/Views/SymbolIcon.h"
#include "QuillmereApp/Views/ViewRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace qm::views {

FolderHeader::FolderHeader(AppModel& model, QWidget* timeline, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(8);

    auto* row = new QHBoxLayout;
    icon_ = new QLabel(this);
    icon_->setPixmap(symbolIcon(QStringLiteral("folder.fill")).pixmap(20, 20));
    row->addWidget(icon_);
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    QFont font = name_->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    name_->setFont(font);
    row->addWidget(name_);
    row->addStretch(1);
    busy_ = new QProgressBar(this);
    // An empty range makes the bar run as a busy indicator without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(60, 8);
    row->addWidget(busy_);
    summary_ = new QLabel(this);
    summary_->setTextFormat(Qt::PlainText);
    summary_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(summary_);
    layout->addLayout(row);

    // The header becomes the parent and so deletes the timeline along with itself.
    timeline->setParent(this);
    timeline->setFixedHeight(46);
    layout->addWidget(timeline);

    // The braced list compiles only while these signals all have the same signature; one that
    // differs needs its own connect.
    for (auto signal : {&AppModel::folderChanged, &AppModel::loadingChanged, &AppModel::photosChanged,
                        &AppModel::skippedChanged, &AppModel::batchItemsChanged})
        connect(&model_, signal, this, &FolderHeader::refresh);
    // The model may already hold a folder, for which no further signal would come.
    refresh();
}

void FolderHeader::refresh()
{
    name_->setText(folderName(model_.folder()));
    busy_->setVisible(model_.loading());
    summary_->setText(folderSummary(model_.photos().size(), model_.batchItems().size(), model_.skipped().size()));
    summary_->setAccessibleName(summary_->text());
}

QString FolderHeader::name() const
{
    return name_->text();
}

QString FolderHeader::summary() const
{
    return summary_->text();
}

bool FolderHeader::busyShown() const
{
    // isVisible would be false until the whole window is on screen; isHidden reflects only what
    // refresh set.
    return !busy_->isHidden();
}

} // namespace qm::views
