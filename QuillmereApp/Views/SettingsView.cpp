/*
 * Builds a fixed-size window with two tabs and ties its General controls to four AppModel values.
 * User actions go from a control to the model's setter, and the model's change signals come back
 * through refresh(), which sets all four controls again. The two directions do not loop, because
 * the connected control signals are sent for user actions and not for changes made by code. The
 * store serves only the selected tab and may be null.
 */
#include "QuillmereApp/Views/SettingsView.h"

#include "QuillmereApp/Views/SymbolIcon.h"
#include "QuillmereApp/Views/ViewRules.h"

#include "QuillmereKit/DateGuess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qm::views {

namespace {

QString tx(const char* text)
{
    return QCoreApplication::translate("SettingsView", text);
}

QLabel* paragraph(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from guessing that a paragraph is rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

const std::vector<std::string>& SettingsView::processTimeZoneChoices()
{
    // Built on the first call and kept until the process ends. A later change of the system's zone
    // does not alter the list.
    static const std::vector<std::string> zones = timeZoneChoices(AppModel::systemZoneID());
    return zones;
}

// Hands over to the other constructor, which receives its own copy of the shared zone list.
SettingsView::SettingsView(AppModel& model, std::shared_ptr<SettingsStore> store, QWidget* parent)
    : SettingsView(model, std::move(store), processTimeZoneChoices(), parent)
{
}

SettingsView::SettingsView(AppModel& model, std::shared_ptr<SettingsStore> store, std::vector<std::string> zones,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), store_(std::move(store)), zones_(std::move(zones))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(tx("Settings"));
    setFixedSize(560, 400);

    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);

    // General.
    auto* general = new QWidget(tabs_);
    auto* form = new QFormLayout(general);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    zone_ = new QComboBox(general);
    zone_->setMaxVisibleItems(16);
    // The entry shows a title but carries the zone's ID as its data. The ID is what goes to the
    // model and what refresh() searches for.
    for (const auto& zone : zones_) zone_->addItem(zoneTitle(zone), QString::fromStdString(zone));
    form->addRow(tx("Time zone of the dates"), zone_);
    writeOffset_ = new QCheckBox(tx("Write the time zone into the photo (EXIF offset)"), general);
    form->addRow(writeOffset_);
    step_ = new QComboBox(general);
    // The data are seconds stored as doubles, the form in which the handler below reads them back.
    step_->addItem(tx("1 second apart"), 1.0);
    step_->addItem(tx("5 seconds apart"), 5.0);
    step_->addItem(tx("1 minute apart"), 60.0);
    form->addRow(tx("Photos that share a date are"), step_);
    fileDates_ = new QCheckBox(tx("Also set file created and modified dates"), general);
    form->addRow(fileDates_);
    auto* note = paragraph(tx("Dates are wall-clock times where the photos were taken. GPS, camera and every other "
                              "detail in the photo are left as they are."),
                           general);
    note->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(note);
    tabs_->addTab(general, symbolIcon(QStringLiteral("gearshape")), tx("General"));

    // Privacy.
    const QString brand = QString::fromUtf8(Brand::name.data(), qsizetype(Brand::name.size()));
    auto* privacy = new QWidget(tabs_);
    auto* privacyLayout = new QVBoxLayout(privacy);
    privacyLayout->addWidget(paragraph(
        tx("Your photos never leave this computer. %1 reads the folders you open, and writes only the dated copies "
           "(or, if you choose, the originals) and the undo history in its own data folder.")
            .arg(brand),
        privacy));
    auto* second = paragraph(tx("It never opens or changes your photo manager\u2019s library. It goes online only to "
                                "look for updates, about once a day."),
                             privacy);
    second->setForegroundRole(QPalette::PlaceholderText);
    privacyLayout->addWidget(second);
    privacyLayout->addStretch(1);
    tabs_->addTab(privacy, symbolIcon(QStringLiteral("hand.raised")), tx("Privacy"));

    // The saved tab is selected before currentChanged is connected, so restoring it does not write
    // it straight back to the store.
    if (store_)
        if (auto tag = store_->value(settingsTabKey)) tabs_->setCurrentIndex(settingsTabIndex(tag->toString()));
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (store_) store_->setValue(settingsTabKey, settingsTabTag(index));
    });

    // A choice made by the user goes to the model; `activated` is not sent
    // when the window itself selects an entry.
    connect(zone_, &QComboBox::activated, this, [this](int index) {
        model_.setZoneID(zone_->itemData(index).toString().toStdString());
    });
    // `clicked` is not sent by setChecked(), so refresh() can set the box without calling the
    // setter again. `toggled` would be sent in both cases.
    connect(writeOffset_, &QCheckBox::clicked, this, [this](bool on) { model_.setWriteOffset(on); });
    connect(step_, &QComboBox::activated, this, [this](int index) { model_.setStep(step_->itemData(index).toDouble()); });
    connect(fileDates_, &QCheckBox::clicked, this, [this](bool on) { model_.setSetFileDates(on); });

    // One loop serves all four signals because their member pointers have the same type.
    for (auto signal : {&AppModel::zoneIDChanged, &AppModel::writeOffsetChanged, &AppModel::stepChanged,
                        &AppModel::setFileDatesChanged})
        connect(&model_, signal, this, &SettingsView::refresh);
    // The signals report later changes only, so the controls need this first fill.
    refresh();
}

void SettingsView::refresh()
{
    // A value with no entry (a zone not in the list, a step other than the
    // three) selects nothing and stays as it is until the user picks one.
    zone_->setCurrentIndex(zone_->findData(QString::fromStdString(model_.zoneID())));
    writeOffset_->setChecked(model_.writeOffset());
    // A step of 60 finds the third entry, index 2. A step of 2 finds none, and findData() gives
    // -1, which clears the selection.
    step_->setCurrentIndex(step_->findData(model_.step()));
    fileDates_->setChecked(model_.setFileDates());
}

} // namespace qm::views
