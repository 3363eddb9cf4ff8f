#pragma once
// The one model of the main window and the Settings window: the open folder
// and its photos, the selection, the way of setting dates with its inputs, the
// planned changes, the four settings, the running write batch and the undo
// history.
//
// Layout: AppModel is the façade the windows use: every property, signal and
// operation is here. Its state is kept in four plain parts, each holding its
// values and the logic that concerns only them: FolderSession (the open
// folder, its photos and reads), DatePlan (the selection, the plan, the way
// of setting dates and the values derived from them), WriteSession (where
// writes go, the running batch, its report and the writing thread) and
// UndoHistory (the undo logs, their reading and the restores under way). The
// settings, the error and the import guide stay in AppModel itself. The parts
// send no signals: AppModel assigns their values, coordinates the operations
// that span them, and signals every change by the rules below, which hold
// for all parts alike.
//
// Threads: an AppModel lives on the main thread and every member is used only
// there; folder reads, write batches and restores run on background threads
// with copies of their inputs and hand their results back to the main thread,
// so nothing of the model is ever touched from another thread.
//
// Observation: every stored property has a `...Changed` signal. Assigning a
// value equal to the stored one (by the type's own equality; a task handle by
// identity) stores it without a signal; `skipped`, `progress` and `report`
// have no such comparison and signal on every assignment. The derived values
// `targets`, `mode` and `batchItems` are kept from one change of what they
// read to the next, `copiesDestination` is computed on every read; each
// signals when a property it reads has signalled.
//
// Consistency: an operation that changes several properties (a folder read
// applied, a batch ended, a folder closed...) makes all its changes first and
// only then sends their signals, each once, in the order of the changes. A
// slot connected to any signal therefore sees the model whole: the selection
// and the planned changes name only photos in `photos`, `running` goes with
// `runTask`, and the derived values agree with what they are derived from.
//
// Writing: write batches and restores run one after another on the model's
// own writing thread, apart from folder reads, so that reads stalled on a slow
// mount never hold up a batch, its stop, or a restore.

#include "QuillmereApp/DatePlan.h"
#include "QuillmereApp/FolderAccess.h"
#include "QuillmereApp/FolderChooser.h"
#include "QuillmereApp/FolderSession.h"
#include "QuillmereApp/SettingsStore.h"
#include "QuillmereApp/UndoHistory.h"
#include "QuillmereApp/Workspace.h"
#include "QuillmereApp/WriteSession.h"

#include "QuillmereKit/BatchWriter.h"
#include "QuillmereKit/DateGuess.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Planner.h"
#include "QuillmereKit/Restorer.h"
#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/WriteOptions.h"

#include <QObject>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

class QThreadPool;

namespace qm {

// What the model runs in the background and the platform services it uses.
// Every empty member is filled with the real one when the model is made;
// tests pass fakes.
struct AppServices {
    using FolderScan = std::function<PhotoReader::ScanResult(const std::filesystem::path&, const ZoneId&)>;
    using BatchRun = std::function<BatchReport(std::span<const BatchItem>, const WriteOptions&,
                                               const std::filesystem::path&, const Writer::Progress&,
                                               std::stop_token, const Writer::LogSink&)>;
    using BatchRestore = std::function<RestoreReport(const UndoLog&, const std::filesystem::path&)>;
    using FileRestore = std::function<RestoreReport(const UndoLogFile&, const std::filesystem::path&)>;

    // The user defaults; QSettingsStore() when absent.
    std::shared_ptr<SettingsStore> settings;
    // The folder of the undo logs; "Quillmere/Undo" in the XDG data folder
    // (QStandardPaths::GenericDataLocation) when absent.
    std::optional<std::filesystem::path> undoFolder;
    // The folder panel; NoFolderChooser when absent.
    std::shared_ptr<FolderChooser> chooser;
    std::shared_ptr<FolderAccess> access;
    // The file manager and the applications; NoWorkspace when absent. The
    // program passes the real DesktopWorkspace.
    std::shared_ptr<Workspace> workspace;
    // Where folder reads run; the global pool when absent. Batches and
    // restores never run here: they have the model's own writing thread.
    QThreadPool* pool = nullptr;
    // PhotoReader::scan, Writer::run and Restorer::restore when absent.
    // `restore` puts back a log held in memory, `restoreFile` one read from
    // its file; when only `restore` is given, `restoreFile` reads the log
    // whole and hands it to `restore`.
    FolderScan scan;
    BatchRun runBatch;
    BatchRestore restore;
    FileRestore restoreFile;
    // Whether the folder's entries can be listed; a folder that cannot is
    // refused when opened rather than shown as a folder without photos.
    // Opening and listing the folder when absent.
    std::function<bool(const std::filesystem::path&)> canList;
};

class AppModel : public QObject {
    Q_OBJECT

public:
    using Selection = DatePlan::Selection;
    using Pending = DatePlan::Pending;

    // The progress of the running batch: photos attempted and photos in all.
    using Progress = WriteSession::Progress;

    // The photo managers that the report and the import guide offer to open,
    // by the desktop-entry identifiers their projects install, in the order
    // in which they are looked for: Shotwell, digiKam, gThumb, darktable.
    static constexpr std::array<std::string_view, 4> photoManagerIDs{
        "org.gnome.Shotwell", "org.kde.digikam", "org.gnome.gThumb", "org.darktable.darktable"};
    // The folder of dated copies inside the open folder.
    static constexpr std::string_view defaultCopiesFolderName = "Dated copies";

    // Every property starts at its initial value; with `persist` the four
    // settings are restored from the user defaults and the undo history is
    // loaded. Nothing else happens: no folder is opened, no task is started.
    explicit AppModel(bool persist, AppServices services = {}, QObject* parent = nullptr);
    // Drops the model's values. A write batch still running is stopped before
    // its next photo and waited for, and its undo log is saved, so that
    // originals changed by the batch never lose their way back.
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // 14 June 1987 at 12:00:00 in the system's current time zone.
    static Instant defaultDate();
    // The identifier of the system's current time zone, looked up afresh
    // ("UTC" when the system names none that is known).
    static ZoneId systemZoneID();

    // --- Stored properties -------------------------------------------------
    //
    // Every property can be read. Those the windows set (the selection, the
    // plan, the way and its inputs, the settings, the output and the sheets)
    // have public setters; the task state (the folder and its photos, a
    // running batch, the history, a restore) is set only by the model's own
    // operations.

    bool persist() const { return persist_; }

    const std::optional<std::filesystem::path>& folder() const { return session_.folder; }
    const std::optional<std::filesystem::path>& scoped() const { return session_.scoped; }
    const std::vector<Photo>& photos() const { return session_.photos; }
    const std::vector<SkippedFile>& skipped() const { return session_.skipped; }
    bool loading() const { return session_.loading; }
    const Selection& selection() const { return plan_.selection; }
    void setSelection(Selection value);
    const Pending& pending() const { return plan_.pending; }
    void setPending(Pending value);

    FixKind kind() const { return plan_.kind; }
    void setKind(FixKind value);
    Instant exactDate() const { return plan_.exactDate; }
    void setExactDate(Instant value);
    Instant rangeStart() const { return plan_.rangeStart; }
    void setRangeStart(Instant value);
    Instant rangeEnd() const { return plan_.rangeEnd; }
    void setRangeEnd(Instant value);
    const DateOffset& offset() const { return plan_.offset; }
    void setOffset(DateOffset value);
    bool useFolderName() const { return plan_.useFolderName; }
    void setUseFolderName(bool value);
    const std::string& approxText() const { return plan_.approxText; }
    void setApproxText(std::string value);
    // The words that `approxText` may use besides the English ones: the
    // window's language. English until set; a change gives `modeChanged`
    // while the approximate way is chosen.
    NameDates::DateWords dateWords() const { return plan_.dateWords; }
    void setDateWords(NameDates::DateWords value);

    // The settings; each assignment is also written to the user defaults
    // while persisting, even when the value does not change.
    const ZoneId& zoneID() const { return zoneID_; }
    void setZoneID(ZoneId value);
    double step() const { return step_; }
    void setStep(double value);
    bool setFileDates() const { return setFileDates_; }
    void setSetFileDates(bool value);
    bool writeOffset() const { return writeOffset_; }
    void setWriteOffset(bool value);

    OutputMode output() const { return write_.output; }
    void setOutput(OutputMode value);
    const std::optional<std::filesystem::path>& copiesFolder() const { return write_.copiesFolder; }
    bool running() const { return write_.running; }
    const Progress& progress() const { return write_.progress; }
    const std::optional<BatchReport>& report() const { return write_.report; }
    bool showReport() const { return write_.showReport; }
    void setShowReport(bool value);
    bool confirmInPlace() const { return write_.confirmInPlace; }
    void setConfirmInPlace(bool value);
    const std::shared_ptr<WriteTask>& runTask() const { return write_.runTask; }

    const std::vector<HistoryLog>& history() const { return undo_.history; }
    // True from the model's creation until the undo logs read from the undo
    // folder (off the main thread) have been put into `history`.
    bool readingHistory() const { return undo_.readingHistory; }
    bool showHistory() const { return undo_.showHistory; }
    void setShowHistory(bool value);
    const std::optional<Uuid>& restoring() const { return undo_.restoring; }
    const std::optional<std::string>& restoreMessage() const { return undo_.restoreMessage; }
    void setRestoreMessage(std::optional<std::string> value);
    bool showImportGuide() const { return showImportGuide_; }
    void setShowImportGuide(bool value);
    const std::optional<std::string>& error() const { return error_; }
    void setError(std::optional<std::string> value);

    // --- Derived values -----------------------------------------------------
    //
    // `targets`, `mode` and `batchItems` are made when first read after a
    // change of what they read and kept until the next one; the reference
    // stays valid until the model next changes.

    // The selected photos in photo order, or all photos when nothing is
    // selected. A selection that names no photo gives no photos.
    const std::vector<Photo>& targets() const;
    // The chosen way with its inputs; nothing for a shift of all-zero amounts
    // or approximate text that gives no date.
    const std::optional<FixMode>& mode() const;
    // One item per photo whose planned outcome is a change, in photo order.
    const std::vector<BatchItem>& batchItems() const;
    // The chosen copies folder, else "Dated copies" inside the open folder,
    // else nothing.
    std::optional<std::filesystem::path> copiesDestination() const;

    // The zone named by `zoneID`, or the system's current zone when no zone
    // of that name is known (the system's zone is looked up afresh on every
    // call; whether a name is known is asked once per assigned name).
    ZoneId zone() const;

    // "—" for no date; otherwise the date and its time (short style) in the
    // model's zone, in the locale whose date formats Qt's own widgets use
    // (AppLocale::dateLocale) and its calendar. The formatters are kept per
    // locale and zone, so a table may ask for a text per cell.
    std::string mediumDateText(std::optional<Instant> date) const;
    std::string shortDateText(std::optional<Instant> date) const;

    // True from the start of a read of the open folder until its result is
    // applied: `photos` are then still those of an earlier read (perhaps of
    // another folder), so `preview`, `requestWrite` and `write` do nothing.
    // Never true while `loading` is false, so a window that disables those
    // commands while `loading` is true never offers one that does nothing.
    bool readingOpenFolder() const;
    // The folder that `photos` were read from; nothing before the first
    // read, after `closeFolder`, and when photos were assigned directly.
    const std::optional<std::filesystem::path>& photosFolder() const { return session_.photosFolder; }

    // The user defaults that the model keeps its settings in, for the windows'
    // own keys (the Settings window's "settingsTab"). The store passed in,
    // else the user's QSettings while persisting, else one in memory that
    // nothing outlives.
    SettingsStore& settingsStore() const { return *services_.settings; }
    // The folder panel used from now on; the window layer hands over its
    // file dialog once the windows exist. A null chooser puts back the one
    // that always cancels.
    void setFolderChooser(std::shared_ptr<FolderChooser> chooser);
    const std::shared_ptr<FolderChooser>& folderChooser() const { return services_.chooser; }

    // The folder that holds one JSON file per undo log.
    const std::filesystem::path& undoFolder() const { return undo_.undoFolder(); }

    // How the reasons of failures read in the model's texts (a restore's
    // outcome): in English (failureReason) until the window layer hands
    // over its own words, in the window's language.
    using FailureWords = std::function<std::string(const WriteFailure&)>;
    void setFailureWords(FailureWords words) { failureWords_ = std::move(words); }

    // The outcome text of a restore of the log named `folderName`, its
    // failures' reasons in `words` (English when empty).
    static std::string restoreOutcomeText(const RestoreReport& report, std::string_view folderName,
                                          const FailureWords& words = {});

    // --- Opening and reading a folder ---------------------------------------

    // Asks for a folder with the Open Folder panel and opens it.
    void openFolder();
    // Adopts the folder and reads it. A path where nothing exists does
    // nothing; a file sets `error` and changes nothing else.
    void open(const std::filesystem::path& url);
    // Reads the open folder on a background thread and applies the result on
    // the main thread, keeping the planned changes and the selection of the
    // photos still there. A result whose folder is no longer the open folder,
    // or that is older than a result already applied, is dropped; `loading`
    // stays true until the last read has ended.
    void load();
    // Gives the folder's access back and empties its photos, plan, selection
    // and report.
    void closeFolder();

    // --- Planning and writing ----------------------------------------------

    // Plans the targets with the chosen way into `pending`; clears `report`.
    void preview();
    // Forgets the planned outcomes of the selected photos, or of all photos.
    void clearPending();
    // Asks for the copies folder and switches the output to copies.
    void chooseCopiesFolder();
    // Writes the planned changes: at once into copies, or after confirmation
    // (`confirmInPlace`) into the originals.
    void requestWrite();
    // Starts the write batch on the writing thread; refused without a
    // folder, without planned changes, while a batch runs, without a copies
    // destination, while the open folder is being read (the photos and their
    // plan may be another folder's or out of date), and while a restore
    // writes into the open folder.
    void write();
    // Shows the first written file (or the copies folder) in the file
    // manager.
    void revealInFinder();
    // What `revealInFinder` shows, or nothing when it would do nothing.
    std::optional<std::filesystem::path> revealTarget() const;
    // Shows the files or folders selected in the file manager in one window
    // (the photo table's "Show in File Manager" for the clicked rows);
    // nothing for an empty list.
    void reveal(const std::vector<std::filesystem::path>& items);
    // The first installed photo manager's desktop entry, or nothing when
    // none of them is installed; looked up afresh on every call.
    std::optional<std::filesystem::path> photoManager() const;
    // Starts the first installed photo manager; does nothing when none is.
    void openPhotos();

    // --- Undo history and restore ------------------------------------------

    // Reads the undo logs of the undo folder on a background thread (each
    // checked whole, one entry at a time) and puts them into `history`, newest
    // first, after the logs recorded meanwhile; a log forgotten meanwhile
    // stays out.
    void reloadHistory();
    // Puts the log into `history` (in place of the log with the same id, else
    // first) and, while persisting, saves its file.
    void recordUndo(UndoLog log);
    // Drops every log with the log's id and, while persisting, its file.
    void forget(const HistoryLog& log);
    void forget(const UndoLog& log);
    // Puts the batch of the log back into its folder (found from the log's
    // bookmark, else asked for) on the writing thread. Batches and restores
    // take turns there, so a restore asked for while a batch writes waits
    // until the batch has ended, and a batch is refused while a restore of
    // the open folder is under way.
    // A log read from its file is read again by the restore, one entry at a
    // time, and saved with its restore date on the writing thread.
    void restore(const HistoryLog& log);
    // The same for a log at hand in memory.
    void restore(const UndoLog& log);

signals:
    void folderChanged();
    void scopedChanged();
    void photosChanged();
    void skippedChanged();
    void loadingChanged();
    void selectionChanged();
    void pendingChanged();
    void kindChanged();
    void exactDateChanged();
    void rangeStartChanged();
    void rangeEndChanged();
    void offsetChanged();
    void useFolderNameChanged();
    void approxTextChanged();
    void zoneIDChanged();
    void stepChanged();
    void setFileDatesChanged();
    void writeOffsetChanged();
    void outputChanged();
    void copiesFolderChanged();
    void runningChanged();
    void progressChanged();
    void reportChanged();
    void showReportChanged();
    void confirmInPlaceChanged();
    void runTaskChanged();
    void historyChanged();
    void showHistoryChanged();
    void restoringChanged();
    void restoreMessageChanged();
    void showImportGuideChanged();
    void errorChanged();

    void targetsChanged();
    void modeChanged();
    void batchItemsChanged();
    void copiesDestinationChanged();

private:
    friend class AppModelTestAccess;

    // The task state: set only by the model itself as it reads, writes and
    // restores (tests reach them through AppModelTestAccess). Each behaves as
    // described under Observation.
    void setFolder(std::optional<std::filesystem::path> value);
    void setScoped(std::optional<std::filesystem::path> value);
    void setPhotos(std::vector<Photo> value);
    void setSkipped(std::vector<SkippedFile> value);
    void setLoading(bool value);
    void setCopiesFolder(std::optional<std::filesystem::path> value);
    void setRunning(bool value);
    void setProgress(Progress value);
    void setReport(std::optional<BatchReport> value);
    void setRunTask(std::shared_ptr<WriteTask> value);
    void setHistory(std::vector<HistoryLog> value);
    void setRestoring(std::optional<Uuid> value);

    class Mailbox;
    class Notifications;
    struct DateFormatters;
    using Signal = void (AppModel::*)();

    using Invalidate = void (AppModel::*)();
    // Stores the value; when it differs, first drops the kept values made
    // from it (`invalidate`) and then signals, so that a slot reading them
    // sees them made afresh.
    template <class T>
    bool assign(T& field, T value, Signal changed, Invalidate invalidate = nullptr);
    // Sends the signal, or keeps it for the end of the operation that is
    // changing several properties (see `Notifications`).
    void notify(Signal changed);
    void sendHeld();
    void invalidateTargets();
    void invalidateMode();
    void invalidateBatchItems();
    void invalidatePhotoValues();
    bool restoringInto(const std::filesystem::path& folder) const;
    void inputChanged(FixKind way);
    void restoreSettings();
    void writeSetting(std::string_view key, const QVariant& value);

    void finishRead(std::uint64_t read, const std::filesystem::path& folder, PhotoReader::ScanResult result);
    void applyLoadResult(PhotoReader::ScanResult result);
    void suggestFromPhotos();

    void finishWrite(const std::vector<BatchItem>& items, const std::filesystem::path& batchFolder,
                     BatchReport report);
    void finishRestore(HistoryLog stamped, const std::filesystem::path& folder, bool accessed,
                       const RestoreReport& report, const std::optional<std::string>& saveFailure);
    void applyHistory(std::vector<HistoryLog> read);
    void placeInHistory(HistoryLog log);
    std::string dateText(std::optional<Instant> date, bool medium) const;

    const bool persist_;
    // The parts of the state (see Layout above).
    FolderSession session_;
    DatePlan plan_;
    FailureWords failureWords_;
    ZoneId zoneID_;
    double step_ = Planner::defaultStep;
    bool setFileDates_ = true;
    bool writeOffset_ = true;
    bool showImportGuide_ = false;
    std::optional<std::string> error_;

    AppServices services_;
    UndoHistory undo_;
    std::shared_ptr<Mailbox> mailbox_;

    // Signals kept while an operation changes several properties.
    int holding_ = 0;
    std::vector<Signal> held_;

    mutable std::optional<bool> zoneKnown_;
    mutable std::unique_ptr<DateFormatters> formatters_;

    // Set by the destructor: restores still waiting for the writing thread
    // are then not started.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    // Last, so that its writing thread stops first when the model goes.
    WriteSession write_;
};

} // namespace qm
