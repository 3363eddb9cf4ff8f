// The model's state: creation, the observed setters, the settings, the
// derived values and the date texts.

#include "QuillmereApp/AppModel.h"

#include "QuillmereApp/AppLocale.h"
#include "QuillmereApp/AppModelMailbox.h"
#include "QuillmereApp/AppModelNotifications.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

// --- Creation -------------------------------------------------------------------

namespace {

// The setters write under these keys and `restoreSettings` reads them, so renaming one drops the
// value that users have saved.
constexpr std::string_view kZoneKey = "zone";
constexpr std::string_view kStepKey = "step";
constexpr std::string_view kSetFileDatesKey = "setFileDates";
constexpr std::string_view kWriteOffsetKey = "writeOffset";

// Gives an empty path when the platform names no data location. `encodeName` keeps the folder name
// in the encoding that the file system uses.
fs::path defaultUndoFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return {};
    return fs::path(QFile::encodeName(data).toStdString()) / "Quillmere" / "Undo";
}

// Settings that live as long as the process: the store of a model that does
// not persist, for the windows' own keys.
class MemorySettingsStore final : public SettingsStore {
public:
    std::optional<QVariant> value(std::string_view key) const override
    {
        const auto found = values_.find(std::string(key));
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    void setValue(std::string_view key, const QVariant& value) override { values_[std::string(key)] = value; }

private:
    std::map<std::string, QVariant> values_;
};

// A model that does not persist never touches the user defaults, so it gets
// a store in memory unless one is passed in (and writes its own four
// settings to none).
AppServices withDefaults(AppServices services, bool persist)
{
    // The cast gives the conditional a common type, because the pointers to the two stores do not
    // convert to each other.
    if (!services.settings)
        services.settings = persist ? std::shared_ptr<SettingsStore>(std::make_shared<QSettingsStore>())
                                    : std::make_shared<MemorySettingsStore>();
    if (!services.chooser) services.chooser = std::make_shared<NoFolderChooser>();
    if (!services.access) services.access = std::make_shared<LocalFolderAccess>();
    if (!services.workspace) services.workspace = std::make_shared<NoWorkspace>();
    if (!services.pool) services.pool = QThreadPool::globalInstance();
    if (!services.scan) services.scan = &PhotoReader::scan;
    // A folder counts as listable when an iterator can be opened on it. The error code overload
    // reports a refusal as a value and does not throw.
    if (!services.canList)
        services.canList = [](const std::filesystem::path& folder) {
            std::error_code error;
            std::filesystem::directory_iterator listing(folder, error);
            return !error;
        };
    if (!services.runBatch)
        services.runBatch = [](std::span<const BatchItem> items, const WriteOptions& options, const fs::path& folder,
                               const Writer::Progress& progress, std::stop_token stop, const Writer::LogSink& saveLog) {
            return Writer::run(items, options, folder, progress, std::move(stop), saveLog);
        };
    // This has to come before the default for `restore` below, because it asks whether the caller
    // passed one. A passed `restore` then also serves log files: the entries are read into an
    // `UndoLog` in their order, and an entry that cannot be read is left out. With the default
    // filled in first, each file would take this longer way.
    if (!services.restoreFile) {
        if (services.restore) {
            services.restoreFile = [restore = services.restore](const UndoLogFile& file, const fs::path& folder) {
                UndoLog log = UndoLog::withSummary(file.summary());
                for (std::size_t i = 0; i < file.size(); ++i)
                    if (auto entry = file.entry(i)) log.entries.push_back(std::move(*entry));
                return restore(log, folder);
            };
        } else {
            services.restoreFile = [](const UndoLogFile& file, const fs::path& folder) {
                return Restorer::restore(file, folder);
            };
        }
    }
    if (!services.restore)
        services.restore = [](const UndoLog& log, const fs::path& folder) { return Restorer::restore(log, folder); };
    return services;
}

} // namespace

// Members are initialised in the order of their declaration, and `undo_` reads `services_`, so
// `services_` has to be declared before it. `withDefaults` fills the empty services first, which
// is why the body can use the workspace without a check.
AppModel::AppModel(bool persist, AppServices services, QObject* parent)
    : QObject(parent),
      persist_(persist),
      plan_(defaultDate()),
      zoneID_(systemZoneID()),
      services_(withDefaults(std::move(services), persist)),
      undo_(services_.undoFolder ? *services_.undoFolder : defaultUndoFolder()),
      mailbox_(std::make_shared<Mailbox>(this))
{
    // A reveal that showed nothing is said, with where the files are.
    services_.workspace->revealFailed = [self = QPointer<AppModel>(this)](const std::vector<fs::path>& items) {
        // The workspace is shared and can outlive the model; the guarded pointer is null by then
        // and the call does nothing.
        if (!self || items.empty()) return;
        std::error_code error;
        const fs::path& first = items.front();
        // With the error code, a path that cannot be examined counts as no directory, so the
        // message names its parent folder.
        const fs::path folder = fs::is_directory(first, error) ? first : first.parent_path();
        self->setError(
            QCoreApplication::translate("AppModel",
                                        "No file manager could be opened to show them. They are in \u201C%1\u201D.")
                .arg(QString::fromStdString(folder.string()))
                .toStdString());
    };
    // A model that does not persist starts with its initial settings and loads no history, even
    // when a settings store was passed in.
    if (!persist_) return;
    restoreSettings();
    reloadHistory();
}

// The date formatters of one locale and zone, kept until either changes.
struct AppModel::DateFormatters {
    // The locale and zone that the two formatters were made for; `dateText` compares them at each
    // call and makes a new pair when either differs.
    std::string locale;
    ZoneId zone;
    // Null when ICU could not make the format, as with `shortStyle`; `dateText` then falls back to
    // a plain text.
    std::unique_ptr<icu::DateFormat> medium;
    std::unique_ptr<icu::DateFormat> shortStyle;
};

// The steps run in a fixed order: the mailbox closes, waiting restores are called off, and the
// batch is stopped and its log kept. All of this belongs in the body, because `services_`, `undo_`
// and `write_` are destroyed only after it ends.
AppModel::~AppModel()
{
    mailbox_->close();
    // Restores not yet started are not started; the one running ends on its
    // own and is waited for when the writing thread goes. A batch, started
    // or waiting, is stopped before its next photo below.
    closing_->store(true);
    // The batch's end can no longer reach this model. Stop it before its next
    // photo, wait for it, and keep its undo log, because the originals it
    // changed have no other way back.
    if (auto stopped = write_.stopBatch()) {
        auto& [log, folder] = *stopped;
        // Set before saving, so that the stored log carries the bookmark of its folder.
        log.bookmark = services_.access->makeBookmark(folder);
        if (persist_) (void)undo_.save(log);
    }
}

// Noon on 14 June 1987 in the system's zone. When the calendar gives no instant for that, the same
// clock time in UTC stands in, so there is a date in either case.
Instant AppModel::defaultDate()
{
    const Calendar::DateParts parts{1987, 6, 14, 12, 0, 0};
    if (auto instant = Calendar::makeInstant(parts, systemZoneID())) return *instant;
    return instantFromUnix(550'670'400); // 1987-06-14 12:00:00 UTC
}

ZoneId AppModel::systemZoneID() { return Calendar::systemZone(); }

// A null chooser is replaced by one that does nothing, so `services_.chooser` stays non-null here
// as it does after `withDefaults`.
void AppModel::setFolderChooser(std::shared_ptr<FolderChooser> chooser)
{
    services_.chooser = chooser ? std::move(chooser) : std::make_shared<NoFolderChooser>();
}

// --- Settings -------------------------------------------------------------------

void AppModel::restoreSettings()
{
    SettingsStore& store = *services_.settings;
    // A value of another type, or a zone name that the calendar does not know, is ignored and the
    // zone from the constructor stays.
    if (auto zone = store.value(kZoneKey); zone && zone->typeId() == QMetaType::QString) {
        const std::string text = zone->toString().toStdString();
        if (Calendar::isKnownZone(text)) setZoneID(text);
    }
    // Text that is no number, such as "abc", becomes 0 and so restores as 1. A stored 0.5 also
    // gives 1, while 2.5 stays as it is.
    if (auto step = store.value(kStepKey)) {
        bool ok = false;
        double number = step->toDouble(&ok);
        if (!ok) number = 0;
        // A NaN fails the comparison and restores as 1 too.
        setStep(number >= 1.0 ? number : 1.0);
    }
    // A missing key leaves the member's initial value alone, unlike a stored false.
    if (auto flag = store.value(kSetFileDatesKey)) setSetFileDates(flag->toBool());
    if (auto flag = store.value(kWriteOffsetKey)) setWriteOffset(flag->toBool());
}

// The setters call this for each value, so the check here is what keeps a model that does not
// persist from writing its settings.
void AppModel::writeSetting(std::string_view key, const QVariant& value)
{
    if (persist_) services_.settings->setValue(key, value);
}

// --- Observed setters --------------------------------------------------------------

void AppModel::notify(Signal changed)
{
    // With `holding_` above zero the signal is put off for `sendHeld`. Each signal is kept once,
    // at the place of its first change, so ten changes of the selection while holding lead to one
    // `selectionChanged`.
    if (holding_ == 0) {
        emit(this->*changed)();
        return;
    }
    if (std::find(held_.begin(), held_.end(), changed) == held_.end()) held_.push_back(changed);
}

void AppModel::sendHeld()
{
    // A slot may change the model again; what it changes is sent at once,
    // since nothing is held any more.
    while (!held_.empty()) {
        // The list is emptied before anything is sent. A slot that causes signals to be held again
        // then fills a fresh list, which the outer loop picks up, and does not disturb the one
        // being walked.
        const std::vector<Signal> sending = std::exchange(held_, {});
        for (const Signal changed : sending) emit(this->*changed)();
    }
}

// The common path of the setters: store the value, drop what was derived from it, then signal.
// Dropping comes before the signal because a slot may read the derived value at once and would
// otherwise get the old one. The result tells the caller whether to send the signals of dependent
// values too.
template <class T>
bool AppModel::assign(T& field, T value, Signal changed, Invalidate invalidate)
{
    if (field == value) {
        // Equal values can still differ in their form, as the paths "a//b" and "a/b" do, so the
        // new one is stored, but without a signal.
        field = std::move(value);
        return false;
    }
    field = std::move(value);
    if (invalidate) (this->*invalidate)();
    notify(changed);
    return true;
}

void AppModel::invalidateTargets() { plan_.forgetTargets(); }
void AppModel::invalidateMode() { plan_.forgetMode(); }
void AppModel::invalidateBatchItems() { plan_.forgetBatchItems(); }
// Both the targets and the batch items are computed from the photos, so they are dropped together.
// The mode does not read the photos and stays.
void AppModel::invalidatePhotoValues()
{
    plan_.forgetTargets();
    plan_.forgetBatchItems();
}

// `mode` reads `kind` and the inputs of the chosen way only (the kept mode is
// dropped on any input, before the input's own signal).
void AppModel::inputChanged(FixKind way)
{
    // With `kind` at range, a new exact date sends `exactDateChanged` but no `modeChanged`; a new
    // range start sends both.
    if (plan_.kind == way) notify(&AppModel::modeChanged);
}

void AppModel::setFolder(std::optional<fs::path> value)
{
    // The destination falls back to a subfolder of this folder, so it can change too. The signal
    // is also sent when a chosen copies folder keeps the destination the same.
    if (assign(session_.folder, std::move(value), &AppModel::folderChanged)) notify(&AppModel::copiesDestinationChanged);
}

void AppModel::setScoped(std::optional<fs::path> value) { assign(session_.scoped, std::move(value), &AppModel::scopedChanged); }

void AppModel::setPhotos(std::vector<Photo> value)
{
    // Photos assigned from outside come from no read.
    session_.photosFolder.reset();
    // Both derived values are dropped before `photosChanged` goes out, so a slot on that signal
    // already reads targets and batch items made from the new photos.
    if (!assign(session_.photos, std::move(value), &AppModel::photosChanged, &AppModel::invalidatePhotoValues)) return;
    notify(&AppModel::targetsChanged);
    notify(&AppModel::batchItemsChanged);
}

void AppModel::setSkipped(std::vector<SkippedFile> value)
{
    // The lists are not compared, so the signal is sent at each call, also for an equal list.
    session_.skipped = std::move(value);
    notify(&AppModel::skippedChanged);
}

void AppModel::setLoading(bool value) { assign(session_.loading, value, &AppModel::loadingChanged); }

void AppModel::setSelection(Selection value)
{
    // Only the targets are dropped; the batch items follow the pending changes and the photos, not
    // the selection.
    if (!assign(plan_.selection, std::move(value), &AppModel::selectionChanged, &AppModel::invalidateTargets)) return;
    notify(&AppModel::targetsChanged);
}

void AppModel::setPending(Pending value)
{
    if (!assign(plan_.pending, std::move(value), &AppModel::pendingChanged, &AppModel::invalidateBatchItems)) return;
    notify(&AppModel::batchItemsChanged);
}

void AppModel::setKind(FixKind value)
{
    // Another kind means another mode whatever the inputs hold, so `modeChanged` is sent without
    // the check in `inputChanged`.
    if (!assign(plan_.kind, value, &AppModel::kindChanged, &AppModel::invalidateMode)) return;
    notify(&AppModel::modeChanged);
}

void AppModel::setExactDate(Instant value)
{
    if (assign(plan_.exactDate, value, &AppModel::exactDateChanged, &AppModel::invalidateMode))
        inputChanged(FixKind::exact);
}

void AppModel::setRangeStart(Instant value)
{
    if (assign(plan_.rangeStart, value, &AppModel::rangeStartChanged, &AppModel::invalidateMode))
        inputChanged(FixKind::range);
}

void AppModel::setRangeEnd(Instant value)
{
    if (assign(plan_.rangeEnd, value, &AppModel::rangeEndChanged, &AppModel::invalidateMode))
        inputChanged(FixKind::range);
}

void AppModel::setOffset(DateOffset value)
{
    if (assign(plan_.offset, value, &AppModel::offsetChanged, &AppModel::invalidateMode))
        inputChanged(FixKind::shift);
}

void AppModel::setUseFolderName(bool value)
{
    if (assign(plan_.useFolderName, value, &AppModel::useFolderNameChanged, &AppModel::invalidateMode))
        inputChanged(FixKind::fromName);
}

void AppModel::setApproxText(std::string value)
{
    if (assign(plan_.approxText, std::move(value), &AppModel::approxTextChanged, &AppModel::invalidateMode))
        inputChanged(FixKind::approximate);
}

void AppModel::setDateWords(NameDates::DateWords value)
{
    // The words have no signal of their own, so this does by hand what `assign` does elsewhere.
    // The kept mode is dropped for any kind, but `modeChanged` is sent only while the approximate
    // way is chosen.
    if (plan_.dateWords == value) return;
    plan_.dateWords = value;
    invalidateMode();
    inputChanged(FixKind::approximate);
}

void AppModel::setZoneID(ZoneId value)
{
    // Written before the comparison in `assign`, so choosing the value that is already current
    // still stores it. The same holds for the other three stored settings.
    writeSetting(kZoneKey, QString::fromStdString(value));
    // Has to run before the value is moved away in the next line. It also comes before the signal,
    // so that a slot calling `zone()` checks the new name and does not reuse the old answer.
    if (value != zoneID_) zoneKnown_.reset();
    assign(zoneID_, std::move(value), &AppModel::zoneIDChanged);
}

void AppModel::setStep(double value)
{
    writeSetting(kStepKey, value);
    assign(step_, value, &AppModel::stepChanged);
}

void AppModel::setSetFileDates(bool value)
{
    writeSetting(kSetFileDatesKey, value);
    assign(setFileDates_, value, &AppModel::setFileDatesChanged);
}

void AppModel::setWriteOffset(bool value)
{
    writeSetting(kWriteOffsetKey, value);
    assign(writeOffset_, value, &AppModel::writeOffsetChanged);
}

void AppModel::setOutput(OutputMode value) { assign(write_.output, value, &AppModel::outputChanged); }

void AppModel::setCopiesFolder(std::optional<fs::path> value)
{
    if (assign(write_.copiesFolder, std::move(value), &AppModel::copiesFolderChanged))
        notify(&AppModel::copiesDestinationChanged);
}

void AppModel::setRunning(bool value) { assign(write_.running, value, &AppModel::runningChanged); }

void AppModel::setProgress(Progress value)
{
    // Progress is signalled at each call, even when the numbers are the same as before.
    write_.progress = value;
    notify(&AppModel::progressChanged);
}

void AppModel::setReport(std::optional<BatchReport> value)
{
    // A report is not compared with the last one, so a second batch with the same outcome is still
    // announced.
    write_.report = std::move(value);
    notify(&AppModel::reportChanged);
}

void AppModel::setShowReport(bool value) { assign(write_.showReport, value, &AppModel::showReportChanged); }

void AppModel::setConfirmInPlace(bool value) { assign(write_.confirmInPlace, value, &AppModel::confirmInPlaceChanged); }

void AppModel::setRunTask(std::shared_ptr<WriteTask> value)
{
    // Tasks are compared by pointer, so another task object counts as a change whatever it holds.
    assign(write_.runTask, std::move(value), &AppModel::runTaskChanged);
}

void AppModel::setHistory(std::vector<HistoryLog> value)
{
    assign(undo_.history, std::move(value), &AppModel::historyChanged);
}

void AppModel::setShowHistory(bool value) { assign(undo_.showHistory, value, &AppModel::showHistoryChanged); }

void AppModel::setRestoring(std::optional<Uuid> value)
{
    assign(undo_.restoring, std::move(value), &AppModel::restoringChanged);
}

void AppModel::setRestoreMessage(std::optional<std::string> value)
{
    assign(undo_.restoreMessage, std::move(value), &AppModel::restoreMessageChanged);
}

void AppModel::setShowImportGuide(bool value) { assign(showImportGuide_, value, &AppModel::showImportGuideChanged); }

// Passing nullopt clears the error. The same text set twice in a row sends one signal, so an error
// has to be cleared in between to be announced again.
void AppModel::setError(std::optional<std::string> value) { assign(error_, std::move(value), &AppModel::errorChanged); }

// --- Derived values ------------------------------------------------------------------

const std::vector<Photo>& AppModel::targets() const { return plan_.targets(session_.photos); }

const std::optional<FixMode>& AppModel::mode() const { return plan_.mode(); }

// Joins the photos of the session with the pending changes of the plan, which is why `setPhotos`
// and `setPending` both drop the kept items.
const std::vector<BatchItem>& AppModel::batchItems() const { return plan_.batchItems(session_.photos); }

// A folder chosen by the user wins over the default subfolder of the open folder. With neither
// there is no destination, and callers have to handle nullopt.
std::optional<fs::path> AppModel::copiesDestination() const
{
    if (write_.copiesFolder) return write_.copiesFolder;
    if (session_.folder) return *session_.folder / std::string(defaultCopiesFolderName);
    return std::nullopt;
}

ZoneId AppModel::zone() const
{
    // The check of the zone name is made once and kept until `setZoneID` stores a different name.
    // An unknown name stays in `zoneID_`, while the dates use the system's zone in its place.
    if (!zoneKnown_) zoneKnown_ = Calendar::isKnownZone(zoneID_);
    return *zoneKnown_ ? zoneID_ : systemZoneID();
}

bool AppModel::readingOpenFolder() const { return session_.readingOpenFolder(); }

// --- Date texts ------------------------------------------------------------------------

std::string AppModel::dateText(std::optional<Instant> date, bool medium) const
{
    if (!date) return "\u2014";
    const ZoneId zone = this->zone();
    // Asked for at each call, so a change of Qt's default locale shows in the next text without
    // any signal to this model.
    const std::string locale = AppLocale::icuLocaleName(AppLocale::dateLocale());
    if (!formatters_ || formatters_->locale != locale || formatters_->zone != zone) {
        auto made = std::make_unique<DateFormatters>();
        made->locale = locale;
        made->zone = zone;
        const icu::Locale icuLocale(locale.c_str());
        // The two formatters differ in the date part only; both write the time in the short style.
        // They are made as a pair, so asking for both texts of one photo does not rebuild them.
        for (auto [style, formatter] : {std::pair{icu::DateFormat::kMedium, &made->medium},
                                        std::pair{icu::DateFormat::kShort, &made->shortStyle}}) {
            formatter->reset(icu::DateFormat::createDateTimeInstance(style, icu::DateFormat::kShort, icuLocale));
            // ICU can return null here, and then there is nothing to give a zone to.
            // `adoptTimeZone` takes ownership of the new zone object, so it must not be deleted
            // here.
            if (*formatter)
                (*formatter)->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
        }
        // The old pair is replaced only after the new one is complete.
        formatters_ = std::move(made);
    }
    icu::DateFormat* formatter = medium ? formatters_->medium.get() : formatters_->shortStyle.get();
    // Without an ICU formatter the date still appears, written in the same zone by
    // `ExifDate::display`.
    if (!formatter) return ExifDate::display(*date, zone);
    icu::UnicodeString text;
    formatter->format(icuFromInstant(*date), text);
    std::string utf8;
    // `toUTF8String` appends to its argument, so the string has to start empty.
    text.toUTF8String(utf8);
    return utf8;
}

std::string AppModel::mediumDateText(std::optional<Instant> date) const { return dateText(date, true); }

std::string AppModel::shortDateText(std::optional<Instant> date) const { return dateText(date, false); }

} // namespace qm
