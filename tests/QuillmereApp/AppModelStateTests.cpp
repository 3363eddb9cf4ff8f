// The model's state: the ways and outputs, the signals of assignments, the
// settings, the derived values and the date texts.

#include "AppTestSupport.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/Platform/FileOps.h"

#include <QSignalSpy>
#include <QStandardPaths>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace qm::test {
namespace {

// Entries are compared by index, so the order of allFixKinds is part of what is tested. Moving a
// kind in that array fails here even when its raw value, key and title stay right.
TEST(AppModelTypes, FixKindRawValuesShortcutsAndTitles)
{
    struct Row {
        FixKind kind;
        std::string_view raw;
        std::string_view key;
        std::string_view title;
    };
    const Row rows[] = {{FixKind::exact, "exact", "1", "One Date"},
                        {FixKind::range, "range", "2", "Date Range"},
                        {FixKind::shift, "shift", "3", "Shift"},
                        {FixKind::fromName, "fromName", "4", "From Names"},
                        {FixKind::approximate, "approximate", "5", "Approximate"}};
    // This must stop the test on a mismatch, because the loop below indexes allFixKinds with the
    // row count and would read past its end if a kind were dropped.
    ASSERT_EQ(std::size(rows), allFixKinds.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(allFixKinds[i], rows[i].kind);
        EXPECT_EQ(rawValue(rows[i].kind), rows[i].raw);
        EXPECT_EQ(shortcut(rows[i].kind), rows[i].key);
        EXPECT_EQ(title(rows[i].kind), rows[i].title);
        EXPECT_EQ(fixKindFromRawValue(rows[i].raw), rows[i].kind);
    }
    // The lookup is exact: a changed letter case, a leading space or an empty text finds nothing.
    // "copies" is a raw value of OutputMode, so it must not be found among the kinds either.
    for (std::string_view text : {"Exact", "fromname", "", " exact", "copies"})
        EXPECT_FALSE(fixKindFromRawValue(text)) << text;
}

TEST(AppModelTypes, OutputModeRawValues)
{
    EXPECT_EQ(allOutputModes[0], OutputMode::copies);
    EXPECT_EQ(allOutputModes[1], OutputMode::inPlace);
    EXPECT_EQ(outputModeFromRawValue("copies"), OutputMode::copies);
    EXPECT_EQ(outputModeFromRawValue("inPlace"), OutputMode::inPlace);
    // As with the kinds, case counts, and "exact" shows that the two enums do not share their raw
    // values.
    for (std::string_view text : {"inplace", "Copies", "", "exact"}) EXPECT_FALSE(outputModeFromRawValue(text)) << text;
}

TEST(AppModelCreation, InitialValues)
{
    Harness harness;
    AppModel model(false, harness.services());
    EXPECT_FALSE(model.persist());
    EXPECT_FALSE(model.folder());
    EXPECT_EQ(model.kind(), FixKind::exact);
    EXPECT_EQ(model.exactDate(), AppModel::defaultDate());
    EXPECT_EQ(model.rangeStart(), AppModel::defaultDate());
    // The default range is 30 days long: 30 times 86,400 seconds is 2,592,000.
    EXPECT_EQ(model.rangeEnd() - model.rangeStart(), 2'592'000);
    // The parentheses around the braced value are needed, because the preprocessor would otherwise
    // split it at its commas into extra macro arguments. The same holds for the other braced
    // values in these tests.
    EXPECT_EQ(model.offset(), (DateOffset{0, 0, 1, 0, 0, false}));
    EXPECT_TRUE(model.useFolderName());
    EXPECT_EQ(model.zoneID(), AppModel::systemZoneID());
    EXPECT_EQ(model.step(), 5.0);
    EXPECT_TRUE(model.setFileDates());
    EXPECT_TRUE(model.writeOffset());
    EXPECT_EQ(model.output(), OutputMode::copies);
    EXPECT_EQ(model.progress(), (AppModel::Progress{0, 0}));
    EXPECT_FALSE(model.runTask());
    EXPECT_TRUE(model.history().empty());
}

TEST(AppModelCreation, TheUndoFolderLiesInTheUsersDataFolder)
{
    Harness harness;
    AppServices services = harness.services();
    // The harness gives the model an undo folder of its own. Clearing it makes the model work out
    // the default path, which is what this test is after.
    services.undoFolder.reset();
    AppModel model(false, services);
    const fs::path data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    EXPECT_EQ(model.undoFolder(), data / "Quillmere" / "Undo");
    // Creating a model may compute the path but must not create the directory.
    EXPECT_FALSE(fs::exists(model.undoFolder()));
}

// The system zone is taken from TZ when it is set.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* zone)
    {
        // The old value is copied into a string at once, because the pointer from getenv may no
        // longer be valid after the setenv that follows.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
    }
    ~ScopedTZ()
    {
        // A variable that was unset before has to be removed again, not set to an empty text,
        // since an empty TZ is not the same as none. Without this the zone would leak into later
        // tests of the same process.
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> old_;
};

// Both zones are tried in one process, so the model has to look at TZ on each call. A zone
// remembered from the first block would fail the second one.
TEST(AppModelCreation, DefaultDateIsNoonOfJune14In1987InTheSystemZone)
{
    {
        ScopedTZ zone("America/New_York");
        EXPECT_EQ(AppModel::systemZoneID(), "America/New_York");
        // 12:00 EDT is 16:00 UTC.
        EXPECT_EQ(AppModel::defaultDate(), instantFromUnix(550'684'800));
    }
    {
        ScopedTZ zone("Asia/Kolkata");
        // Kolkata is 5 hours 30 minutes ahead of UTC, so noon there is 06:30 UTC, which is 19,800
        // seconds before 550,670,400, the noon of that day in UTC.
        EXPECT_EQ(AppModel::defaultDate(), instantFromUnix(550'650'600));
    }
}

// --- Signals by the comparison table ----------------------------------------------

struct SignalRow {
    // Used only in the failure messages, to tell which row failed.
    const char* property;
    // The signal as a member pointer, in the form QSignalSpy takes, so a renamed or removed signal
    // breaks the build instead of silently counting nothing.
    void (AppModel::*changed)();
    // Assigns a value that differs from the initial one; called twice, the
    // second time with the value it already holds.
    std::function<void(AppModel&)> assign;
    // True for the properties that signal on each assignment, even of an equal value. The rows for
    // progress and report make use of it: they assign the initial value itself, so even their
    // first call changes nothing and must still signal.
    bool alwaysNotifies = false;
};

// Builds one row for each property. The offset row differs from the initial offset in its last
// field alone, so it also shows that the comparison takes that flag into account.
std::vector<SignalRow> signalRows()
{
    const fs::path a = "/photos/a.jpg";
    // The log, the id and the task are made once here and captured by value, not made inside the
    // lambdas. Otherwise the second call would bring a new random id or another task object, and
    // the check for an equal value would see a real change.
    UndoLog log = UndoLog::make("Envelope", "/photos", "UTC");
    const Uuid id = Uuid::random();
    const auto task = std::make_shared<WriteTask>();
    return {
        {"folder", &AppModel::folderChanged,
         [](AppModel& m) { AppModelTestAccess::setFolder(m, fs::path("/photos")); }},
        {"scoped", &AppModel::scopedChanged,
         [](AppModel& m) { AppModelTestAccess::setScoped(m, fs::path("/photos")); }},
        {"photos", &AppModel::photosChanged, [a](AppModel& m) { AppModelTestAccess::setPhotos(m, {photoAt(a)}); }},
        {"skipped", &AppModel::skippedChanged,
         [](AppModel& m) { AppModelTestAccess::setSkipped(m, {{"notes.txt", "no"}}); }, true},
        {"loading", &AppModel::loadingChanged, [](AppModel& m) { AppModelTestAccess::setLoading(m, true); }},
        {"selection", &AppModel::selectionChanged, [a](AppModel& m) { m.setSelection({a}); }},
        {"pending", &AppModel::pendingChanged, [a](AppModel& m) { m.setPending({{a, PlanOutcome::skip("x")}}); }},
        {"kind", &AppModel::kindChanged, [](AppModel& m) { m.setKind(FixKind::range); }},
        {"exactDate", &AppModel::exactDateChanged, [](AppModel& m) { m.setExactDate(1000); }},
        {"rangeStart", &AppModel::rangeStartChanged, [](AppModel& m) { m.setRangeStart(1000); }},
        {"rangeEnd", &AppModel::rangeEndChanged, [](AppModel& m) { m.setRangeEnd(1000); }},
        {"offset", &AppModel::offsetChanged, [](AppModel& m) { m.setOffset({0, 0, 1, 0, 0, true}); }},
        {"useFolderName", &AppModel::useFolderNameChanged, [](AppModel& m) { m.setUseFolderName(false); }},
        {"approxText", &AppModel::approxTextChanged, [](AppModel& m) { m.setApproxText("Summer 1992"); }},
        {"zoneID", &AppModel::zoneIDChanged, [](AppModel& m) { m.setZoneID("Asia/Kolkata"); }},
        {"step", &AppModel::stepChanged, [](AppModel& m) { m.setStep(2.0); }},
        {"setFileDates", &AppModel::setFileDatesChanged, [](AppModel& m) { m.setSetFileDates(false); }},
        {"writeOffset", &AppModel::writeOffsetChanged, [](AppModel& m) { m.setWriteOffset(false); }},
        {"output", &AppModel::outputChanged, [](AppModel& m) { m.setOutput(OutputMode::inPlace); }},
        {"copiesFolder", &AppModel::copiesFolderChanged,
         [](AppModel& m) { AppModelTestAccess::setCopiesFolder(m, fs::path("/c")); }},
        {"running", &AppModel::runningChanged, [](AppModel& m) { AppModelTestAccess::setRunning(m, true); }},
        {"progress", &AppModel::progressChanged, [](AppModel& m) { AppModelTestAccess::setProgress(m, {0, 0}); }, true},
        {"report", &AppModel::reportChanged, [](AppModel& m) { AppModelTestAccess::setReport(m, std::nullopt); }, true},
        {"showReport", &AppModel::showReportChanged, [](AppModel& m) { m.setShowReport(true); }},
        {"confirmInPlace", &AppModel::confirmInPlaceChanged, [](AppModel& m) { m.setConfirmInPlace(true); }},
        {"runTask", &AppModel::runTaskChanged, [task](AppModel& m) { AppModelTestAccess::setRunTask(m, task); }},
        {"history", &AppModel::historyChanged,
         [log](AppModel& m) { AppModelTestAccess::setHistory(m, {heldInMemory(log)}); }},
        {"showHistory", &AppModel::showHistoryChanged, [](AppModel& m) { m.setShowHistory(true); }},
        {"restoring", &AppModel::restoringChanged, [id](AppModel& m) { AppModelTestAccess::setRestoring(m, id); }},
        {"restoreMessage", &AppModel::restoreMessageChanged, [](AppModel& m) { m.setRestoreMessage("Put back"); }},
        {"showImportGuide", &AppModel::showImportGuideChanged, [](AppModel& m) { m.setShowImportGuide(true); }},
        {"error", &AppModel::errorChanged, [](AppModel& m) { m.setError("Failed"); }},
    };
}

TEST(AppModelSignals, EachPropertySignalsByTheComparisonTable)
{
    Harness harness;
    for (const SignalRow& row : signalRows()) {
        // Each row gets a fresh model, so its first assignment is measured against the initial
        // values and not against what an earlier row left behind.
        AppModel model(false, harness.services());
        QSignalSpy spy(&model, row.changed);
        row.assign(model);
        EXPECT_EQ(spy.count(), 1) << row.property << ": a new value signals";
        row.assign(model);
        // The total is checked, not the increase: 1 means that the second, equal assignment was
        // silent, 2 that it signalled again.
        EXPECT_EQ(spy.count(), row.alwaysNotifies ? 2 : 1) << row.property << ": the same value again";
    }
}

// NaN compares unequal even to itself, so a setter that tests for equality before it signals sees
// a change both times.
TEST(AppModelSignals, StepNaNIsNeverEqual)
{
    Harness harness;
    AppModel model(false, harness.services());
    QSignalSpy spy(&model, &AppModel::stepChanged);
    model.setStep(std::numeric_limits<double>::quiet_NaN());
    model.setStep(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(spy.count(), 2);
}

// Two tasks made the same way are still two objects, so both assignments signal. Going to null is
// the third change, and null after null is none, which gives 3.
TEST(AppModelSignals, RunTaskComparesByIdentity)
{
    Harness harness;
    AppModel model(false, harness.services());
    QSignalSpy spy(&model, &AppModel::runTaskChanged);
    AppModelTestAccess::setRunTask(model, std::make_shared<WriteTask>());
    AppModelTestAccess::setRunTask(model, std::make_shared<WriteTask>());
    AppModelTestAccess::setRunTask(model, nullptr);
    AppModelTestAccess::setRunTask(model, nullptr);
    EXPECT_EQ(spy.count(), 3);
}

TEST(AppModelSignals, DerivedValuesSignalWhenWhatTheyReadChanges)
{
    struct Row {
        const char* what;
        std::function<void(AppModel&)> assign;
        // How often each derived signal is expected after the single assignment. The rows give the
        // numbers in this order: targets, mode, batch items, copies destination.
        int targets, mode, batchItems, copiesDestination;
    };
    const fs::path a = "/photos/a.jpg";
    // The expectations follow from what each value reads. Targets depend on photos and selection,
    // batch items on photos and pending, the mode on the kind and the input of that kind only. The
    // model starts with the exact kind, so a new exact date moves the mode while a new range end
    // or approximate text does not.
    const Row rows[] = {
        {"selection", [a](AppModel& m) { m.setSelection({a}); }, 1, 0, 0, 0},
        {"photos", [a](AppModel& m) { AppModelTestAccess::setPhotos(m, {photoAt(a)}); }, 1, 0, 1, 0},
        {"pending", [a](AppModel& m) { m.setPending({{a, PlanOutcome::skip("x")}}); }, 0, 0, 1, 0},
        {"kind", [](AppModel& m) { m.setKind(FixKind::shift); }, 0, 1, 0, 0},
        {"input of the chosen way", [](AppModel& m) { m.setExactDate(5); }, 0, 1, 0, 0},
        {"input of another way", [](AppModel& m) { m.setRangeEnd(5); }, 0, 0, 0, 0},
        {"approximate text while exact", [](AppModel& m) { m.setApproxText("1985"); }, 0, 0, 0, 0},
        {"folder", [](AppModel& m) { AppModelTestAccess::setFolder(m, fs::path("/photos")); }, 0, 0, 0, 1},
        {"copies folder", [](AppModel& m) { AppModelTestAccess::setCopiesFolder(m, fs::path("/c")); }, 0, 0, 0, 1},
        {"an equal selection", [](AppModel& m) { m.setSelection({}); }, 0, 0, 0, 0},
        {"zone", [](AppModel& m) { m.setZoneID("UTC"); }, 0, 0, 0, 0},
    };
    Harness harness;
    for (const Row& row : rows) {
        AppModel model(false, harness.services());
        // The spies are attached before the assignment and to a model made for this row, so they
        // count the signals of that one assignment.
        QSignalSpy targets(&model, &AppModel::targetsChanged);
        QSignalSpy mode(&model, &AppModel::modeChanged);
        QSignalSpy items(&model, &AppModel::batchItemsChanged);
        QSignalSpy copies(&model, &AppModel::copiesDestinationChanged);
        row.assign(model);
        EXPECT_EQ(targets.count(), row.targets) << row.what;
        EXPECT_EQ(mode.count(), row.mode) << row.what;
        EXPECT_EQ(items.count(), row.batchItems) << row.what;
        EXPECT_EQ(copies.count(), row.copiesDestination) << row.what;
    }
}

// --- Settings ------------------------------------------------------------------------

// A model made with persistence on a QSettings INI file prepared by the test.
struct SettingsCase {
    // Names the row in failure messages.
    const char* what;
    // Written to the file before the model is made. A key left out here is absent from the file,
    // which is not the same as a key with an unusable value.
    std::map<std::string, QVariant> stored;
    // Looks at the model once its history has been read, before the file is opened again.
    std::function<void(const AppModel&)> check;
    // Keys holding these values after creation; others must hold what they held.
    std::map<std::string, QVariant> after;
};

TEST(AppModelSettings, RestoredAtCreationThroughTheSetters)
{
    const std::string system = AppModel::systemZoneID();
    // A missing step leaves the default of 5, but a stored one goes through the setter: 0, -3 and
    // the text "soon" all end as 1, and that 1 is written back. An unknown zone is different: the
    // model uses the system zone and the stored text stays as it was.
    const SettingsCase cases[] = {
        {"no keys", {}, [](const AppModel& m) { EXPECT_EQ(m.step(), 5.0); }, {}},
        {"a known zone", {{"zone", "Australia/Lord_Howe"}},
         [](const AppModel& m) { EXPECT_EQ(m.zoneID(), "Australia/Lord_Howe"); }, {{"zone", "Australia/Lord_Howe"}}},
        {"an unknown zone", {{"zone", "Mars/Olympus_Mons"}},
         [system](const AppModel& m) { EXPECT_EQ(m.zoneID(), system); }, {{"zone", "Mars/Olympus_Mons"}}},
        {"step 0", {{"step", 0}}, [](const AppModel& m) { EXPECT_EQ(m.step(), 1.0); }, {{"step", 1.0}}},
        {"step -3", {{"step", -3}}, [](const AppModel& m) { EXPECT_EQ(m.step(), 1.0); }, {{"step", 1.0}}},
        {"step not a number", {{"step", "soon"}}, [](const AppModel& m) { EXPECT_EQ(m.step(), 1.0); },
         {{"step", 1.0}}},
        {"step 2.5", {{"step", 2.5}}, [](const AppModel& m) { EXPECT_EQ(m.step(), 2.5); }, {{"step", 2.5}}},
        {"file dates off", {{"setFileDates", false}}, [](const AppModel& m) { EXPECT_FALSE(m.setFileDates()); },
         {{"setFileDates", false}}},
        {"offset off", {{"writeOffset", false}}, [](const AppModel& m) { EXPECT_FALSE(m.writeOffset()); },
         {{"writeOffset", false}}},
    };
    for (const SettingsCase& row : cases) {
        TempFolder temp;
        const QString file = QString::fromStdString((temp / "settings.ini").string());
        {
            // The inner scope ends this store before the model opens the same file, so the values
            // are already there when the model reads its settings.
            QSettingsStore prepared(file);
            for (const auto& [key, value] : row.stored) prepared.setValue(key, value);
        }
        Harness harness;
        AppServices services = harness.services();
        services.settings = std::make_shared<QSettingsStore>(file);
        AppModel model(true, services);
        // With persistence on, the model also reads its undo history, and that ends some time
        // after the constructor returns. The test waits so that nothing is still under way when
        // the file is examined.
        ASSERT_TRUE(waitForHistory(model));
        row.check(model);

        QSettingsStore reread(file);
        for (const char* key : {"zone", "step", "setFileDates", "writeOffset"}) {
            const auto value = reread.value(key);
            if (auto expected = row.after.find(key); expected != row.after.end()) {
                ASSERT_TRUE(value) << row.what << ": " << key;
                // Both sides are compared as text because an INI file holds text: a stored false
                // comes back as the string "false" and would not be the same QVariant as the bool
                // in the table.
                EXPECT_EQ(value->toString(), expected->second.toString()) << row.what << ": " << key;
            } else {
                // The default of a setting that was not stored must not be written at creation.
                // Otherwise the file would pin the user to it.
                EXPECT_FALSE(value) << row.what << ": " << key << " must not be written";
            }
        }
    }
}

TEST(AppModelSettings, OnlyAKnownZoneIsWrittenBack)
{
    for (const auto& [stored, written] : {std::pair{"Asia/Kolkata", true}, std::pair{"Mars/Olympus_Mons", false}}) {
        Harness harness;
        // The map is filled directly, not through the store's setter, so the list of writes starts
        // empty and shows only what the model does.
        harness.settings->values = {{"zone", stored}};
        AppModel model(true, harness.services());
        ASSERT_TRUE(waitForHistory(model));
        const bool wroteZone = std::find(harness.settings->writes.begin(), harness.settings->writes.end(), "zone") !=
                               harness.settings->writes.end();
        EXPECT_EQ(wroteZone, written) << stored;
        // The stored text survives in both cases. For the unknown zone this means that falling
        // back to the system zone does not overwrite the user's setting.
        EXPECT_EQ(harness.settings->values.at("zone").toString().toStdString(), stored);
    }
}

TEST(AppModelSettings, EveryAssignmentIsWrittenEvenWhenEqual)
{
    Harness harness;
    AppModel model(true, harness.services());
    ASSERT_TRUE(waitForHistory(model));
    QSignalSpy spy(&model, &AppModel::zoneIDChanged);
    // Leaves out whatever creation wrote, so the list compared below holds just the four
    // assignments.
    harness.settings->writes.clear();
    // The zone, the step and the offset switch are given the values they already have; only the
    // file dates switch really changes. All four must reach the store, although the zone does not
    // signal.
    model.setZoneID(model.zoneID());
    model.setStep(model.step());
    model.setSetFileDates(false);
    model.setWriteOffset(true);
    EXPECT_EQ(spy.count(), 0);
    // Keys are recorded in the order of the assignments, so the comparison also shows that each
    // assignment writes its own key once and no other.
    EXPECT_EQ(harness.settings->writes, (std::vector<std::string>{"zone", "step", "setFileDates", "writeOffset"}));
    EXPECT_EQ(harness.settings->values.at("setFileDates").toBool(), false);
    EXPECT_EQ(harness.settings->values.at("step").toDouble(), 5.0);
}

TEST(AppModelSettings, WithoutPersistNothingIsReadOrWritten)
{
    Harness harness;
    harness.settings->values = {{"zone", "Asia/Kolkata"}, {"step", 9.0}};
    // A stored log and stored settings are put in place first. With nothing there to find, the
    // checks for an empty history and a default step would pass even if the model did read them.
    fs::create_directories(harness.undoFolder());
    ASSERT_TRUE(FileOps::writeAtomically(harness.undoFolder() / "x.json",
                                         *UndoLog::make("E", "/e", "UTC").encoded()));
    AppModel model(false, harness.services());
    EXPECT_NE(model.zoneID(), "Asia/Kolkata");
    EXPECT_EQ(model.step(), 5.0);
    EXPECT_TRUE(model.history().empty());
    model.setZoneID("UTC");
    model.setStep(3);
    EXPECT_TRUE(harness.settings->writes.empty());
}

// --- Derived values --------------------------------------------------------------------

TEST(AppModelDerived, TargetsFollowPhotoOrder)
{
    Harness harness;
    AppModel model(false, harness.services());
    const fs::path a = "/p/a.jpg", b = "/p/b.jpg", c = "/p/c.jpg";
    AppModelTestAccess::setPhotos(model, {photoAt(a), photoAt(b), photoAt(c)});
    auto urls = [&] {
        std::vector<fs::path> out;
        for (const Photo& photo : model.targets()) out.push_back(photo.url);
        return out;
    };
    // With no selection, all photos are targets.
    EXPECT_EQ(urls(), (std::vector<fs::path>{a, b, c}));
    // The selection names c before a, yet the targets come out as a, c: the photo list sets the
    // order and the selection only filters it.
    model.setSelection({c, a});
    EXPECT_EQ(urls(), (std::vector<fs::path>{a, c}));
    // A selection that matches no photo gives no targets. It must not be treated like an empty
    // selection, which would mean all photos.
    model.setSelection({"/elsewhere/x.jpg"});
    EXPECT_TRUE(urls().empty());
}

TEST(AppModelDerived, ModeByKindAndInputs)
{
    Harness harness;
    AppModel model(false, harness.services());
    model.setExactDate(100);
    EXPECT_EQ(model.mode(), FixMode::exact(100));

    model.setKind(FixKind::range);
    model.setRangeStart(500);
    // The end lies before the start on purpose: the mode carries both as they were entered and
    // does not swap them.
    model.setRangeEnd(200);
    EXPECT_EQ(model.mode(), FixMode::range(500, 200));

    model.setKind(FixKind::shift);
    // An offset whose amounts are all 0 would move nothing, so there is no mode, whatever its last
    // flag says. The single 1 set next is enough to make one.
    model.setOffset({0, 0, 0, 0, 0, true});
    EXPECT_FALSE(model.mode());
    model.setOffset({0, 0, 0, 0, 1, false});
    EXPECT_EQ(model.mode(), FixMode::shift({0, 0, 0, 0, 1, false}));

    model.setKind(FixKind::fromName);
    model.setUseFolderName(false);
    EXPECT_EQ(model.mode(), FixMode::fromName(false));

    model.setKind(FixKind::approximate);
    // Text of nothing but white space and text without a recognizable date both give no mode, so
    // nothing can be planned from them.
    model.setApproxText(" \n\t ");
    EXPECT_FALSE(model.mode());
    model.setApproxText("no date at all");
    EXPECT_FALSE(model.mode());
    // The surrounding white space is removed before the text is read, which shows in the label
    // checked below.
    model.setApproxText("\n  Summer 1992 \n");
    ASSERT_TRUE(model.mode());
    const auto& approximate = std::get<FixMode::Approximate>(model.mode()->value);
    EXPECT_EQ(approximate.guess.label, "Summer 1992");
}

TEST(AppModelDerived, BatchItemsAreThePlannedChangesOfPresentPhotos)
{
    Harness harness;
    AppModel model(false, harness.services());
    const fs::path a = "/p/a.jpg", b = "/p/b.jpg", gone = "/p/gone.jpg";
    AppModelTestAccess::setPhotos(model, {photoAt(a), photoAt(b)});
    const Planned planned{10, std::nullopt, std::nullopt, "Set date"};
    // Neither entry becomes an item: a is present but skipped, and the other has a change but its
    // photo is not in the list.
    model.setPending({{a, PlanOutcome::skip("no date")}, {gone, PlanOutcome::change(planned)}});
    EXPECT_TRUE(model.batchItems().empty());
    // The changes are given with b first, and the items still come out in the order of the photos.
    model.setPending({{b, PlanOutcome::change(planned)}, {a, PlanOutcome::change(planned)}});
    const auto items = model.batchItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].photo.url, a);
    EXPECT_EQ(items[1].photo.url, b);
    EXPECT_EQ(items[1].planned, planned);
}

TEST(AppModelDerived, CopiesDestination)
{
    Harness harness;
    AppModel model(false, harness.services());
    EXPECT_FALSE(model.copiesDestination());
    AppModelTestAccess::setFolder(model, fs::path("/photos/Envelope"));
    // Without a chosen folder the copies go into a subfolder of the open one.
    EXPECT_EQ(model.copiesDestination(), fs::path("/photos/Envelope/Dated copies"));
    // A chosen folder takes precedence and is used as it is, with no "Dated copies" added to it.
    AppModelTestAccess::setCopiesFolder(model, fs::path("/elsewhere"));
    EXPECT_EQ(model.copiesDestination(), fs::path("/elsewhere"));
}

TEST(AppModelDerived, ModelZoneFallsBackToTheSystemZone)
{
    Harness harness;
    AppModel model(false, harness.services());
    model.setZoneID("Asia/Kolkata");
    EXPECT_EQ(model.zone(), "Asia/Kolkata");
    // The setter takes an identifier that names no zone. zone() is where it is replaced, so code
    // that computes dates gets a usable zone.
    model.setZoneID("Nowhere/Special");
    EXPECT_EQ(model.zone(), AppModel::systemZoneID());
}

TEST(AppModelDateTexts, InTheUserLocaleAndTheModelZone)
{
    Harness harness;
    AppModel model(false, harness.services());
    // A missing date is shown as an em dash, not as an empty text.
    EXPECT_EQ(model.mediumDateText(std::nullopt), "\u2014");
    EXPECT_EQ(model.shortDateText(std::nullopt), "\u2014");

    const Instant noonUTC = instantFromUnix(550'670'400); // 1987-06-14 12:00 UTC
    model.setZoneID("UTC");
    const std::string utc = model.mediumDateText(noonUTC);
    // Only parts of the text are looked for, which leaves the joining words and spaces to the
    // locale. The parts are in US English form, so the tests have to run under such a locale.
    EXPECT_NE(utc.find("Jun 14, 1987"), std::string::npos) << utc;
    EXPECT_NE(utc.find("12:00"), std::string::npos) << utc;
    EXPECT_NE(model.shortDateText(noonUTC).find("6/14/87"), std::string::npos) << model.shortDateText(noonUTC);

    model.setZoneID("Asia/Kolkata");
    const std::string kolkata = model.mediumDateText(noonUTC);
    // 12:00 UTC is 17:30 in Kolkata, which a 12-hour clock shows as 5:30.
    EXPECT_NE(kolkata.find("5:30"), std::string::npos) << kolkata;
    EXPECT_NE(kolkata, utc);
}

} // namespace
} // namespace qm::test
