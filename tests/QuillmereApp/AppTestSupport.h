#pragma once
// Fakes of the platform services, a gated folder reader and a harness that
// makes a model with them, for the application model's tests.

#include "QuillmereApp/AppModel.h"

#include "QuillmereKit/Samples.h"

#include "tests/support/AppModelTestAccess.h"

#include <QThreadPool>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace qm::test {

namespace fs = std::filesystem;

// Runs the event loop until the condition holds; false after the timeout.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60'000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Runs the event loop until the model has read its undo history.
inline bool waitForHistory(const AppModel& model)
{
    return waitUntil([&] { return !model.readingHistory(); });
}

// The history's form of a log held in memory.
inline HistoryLog heldInMemory(const UndoLog& log)
{
    HistoryLog item;
    static_cast<UndoSummary&>(item) = log.summary();
    item.log = std::make_shared<const UndoLog>(log);
    return item;
}

// A folder of its own for one test, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "app";
        for (char& c : name)
            if (c == '/') c = '-';
        static std::atomic<int> made{0};
        path_ = fs::temp_directory_path() /
                ("qm-app-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

// A folder of `count` sample prints (the first files of the envelope) with
// dates written in UTC.
inline fs::path makeSamples(const fs::path& folder, int count)
{
    auto made = Samples::makeEnvelope(folder, instantFromUnix(600'000'000), {64, 48}, count, "UTC");
    EXPECT_TRUE(made.has_value()) << "sample folder " << folder;
    return folder;
}

// Answers panels from a queue: each call takes the next answer, or cancels
// when the queue is empty. Remembers every panel it was asked to show.
class FakeChooser final : public FolderChooser {
public:
    std::optional<fs::path> chooseFolder(const FolderPanel& panel) override
    {
        panels.push_back(panel);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<fs::path>> answers;
    std::vector<FolderPanel> panels;
};

// Grants (or refuses) access and records it; bookmarks are the real ones
// unless `resolvable` is false, when no bookmark resolves.
class FakeAccess final : public FolderAccess {
public:
    bool startAccessing(const fs::path& folder) override
    {
        started.push_back(folder);
        return grant;
    }
    void stopAccessing(const fs::path& folder) override { stopped.push_back(folder); }
    std::optional<std::string> makeBookmark(const fs::path& folder) override
    {
        return canBookmark ? FolderBookmark::make(folder) : std::nullopt;
    }
    std::optional<fs::path> resolveBookmark(std::string_view bookmark) override
    {
        return resolvable ? FolderBookmark::resolve(bookmark) : std::nullopt;
    }
    bool grant = true;
    bool canBookmark = true;
    bool resolvable = true;
    std::vector<fs::path> started;
    std::vector<fs::path> stopped;
};

class FakeWorkspace final : public Workspace {
public:
    using Workspace::reveal;
    void reveal(const std::vector<fs::path>& items) override
    {
        calls.push_back(items);
        revealed.insert(revealed.end(), items.begin(), items.end());
        if (noFileManager && revealFailed && !items.empty()) revealFailed(items);
    }
    std::optional<fs::path> applicationURL(std::string_view identifier) override
    {
        asked.emplace_back(identifier);
        const auto found = applications.find(std::string(identifier));
        if (found == applications.end()) return std::nullopt;
        return found->second;
    }
    void openApplication(const fs::path& application) override { opened.push_back(application); }
    // Every item shown, and the lists as they were asked for.
    std::vector<fs::path> revealed;
    std::vector<std::vector<fs::path>> calls;
    std::vector<std::string> asked;
    std::map<std::string, fs::path> applications;
    std::vector<fs::path> opened;
    // Whether reveals fail as on a desktop without a file manager.
    bool noFileManager = false;
};

// User defaults in memory, remembering every write.
class MemorySettings final : public SettingsStore {
public:
    std::optional<QVariant> value(std::string_view key) const override
    {
        const auto found = values.find(std::string(key));
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void setValue(std::string_view key, const QVariant& value) override
    {
        values[std::string(key)] = value;
        writes.emplace_back(key);
    }
    std::map<std::string, QVariant> values;
    std::vector<std::string> writes;
};

// A folder reader whose calls wait until the test answers them, in the order
// in which they arrived.
class GatedScan {
public:
    PhotoReader::ScanResult operator()(const fs::path& folder, const ZoneId&)
    {
        auto call = std::make_shared<Call>();
        call->folder = folder;
        std::unique_lock lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
        changed_.wait(lock, [&] { return call->answer.has_value(); });
        return *call->answer;
    }
    std::size_t arrived()
    {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    fs::path folderOf(std::size_t call)
    {
        std::lock_guard lock(mutex_);
        return calls_.at(call)->folder;
    }
    void answer(std::size_t call, PhotoReader::ScanResult result)
    {
        std::lock_guard lock(mutex_);
        calls_.at(call)->answer = std::move(result);
        changed_.notify_all();
    }
    // Answers every call still waiting with nothing.
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        for (auto& call : calls_)
            if (!call->answer) call->answer = PhotoReader::ScanResult{};
        changed_.notify_all();
    }

private:
    struct Call {
        fs::path folder;
        std::optional<PhotoReader::ScanResult> answer;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Call>> calls_;
};

// A batch run by the real writer that stops after photo `blockAfter` (0:
// before the first) until the test resumes it or the batch is cancelled.
struct BlockingBatch {
    explicit BlockingBatch(std::size_t after = 1) : blockAfter(after) {}

    std::size_t blockAfter;
    std::counting_semaphore<1000> resume{0};
    std::atomic<bool> blocked{false};

    static AppServices::BatchRun runner(const std::shared_ptr<BlockingBatch>& self)
    {
        return [self](std::span<const BatchItem> items, const WriteOptions& options, const fs::path& folder,
                      const Writer::Progress& progress, std::stop_token stop, const Writer::LogSink& saveLog) {
            std::stop_callback wake(stop, [&] { self->resume.release(); });
            auto wait = [&] {
                self->blocked = true;
                self->resume.acquire();
            };
            if (self->blockAfter == 0) wait();
            return Writer::run(items, options, folder,
                               [&](std::size_t done, std::size_t total) {
                                   progress(done, total);
                                   if (done == self->blockAfter) wait();
                               },
                               stop, saveLog);
        };
    }
};

// Makes models with fakes, its own thread pool and its own undo folder.
struct Harness {
    TempFolder temp;
    std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
    std::shared_ptr<FakeAccess> access = std::make_shared<FakeAccess>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    QThreadPool pool;
    // How many folder reads were started.
    std::shared_ptr<std::atomic<int>> scans = std::make_shared<std::atomic<int>>(0);

    Harness() { pool.setMaxThreadCount(4); }
    ~Harness() { pool.waitForDone(); }

    fs::path undoFolder() const { return temp / "data" / "Quillmere" / "Undo"; }

    AppServices services()
    {
        AppServices services;
        services.settings = settings;
        services.undoFolder = undoFolder();
        services.chooser = chooser;
        services.access = access;
        services.workspace = workspace;
        services.pool = &pool;
        services.scan = [scans = scans](const fs::path& folder, const ZoneId& zone) {
            ++*scans;
            return PhotoReader::scan(folder, zone);
        };
        return services;
    }

    std::unique_ptr<AppModel> make(bool persist = false, AppServices services = {})
    {
        auto model = std::make_unique<AppModel>(persist, services.pool ? std::move(services) : this->services());
        model->setZoneID("Europe/Berlin");
        if (persist) {
            EXPECT_TRUE(waitForHistory(*model));
        }
        return model;
    }
};

// Opens the folder and waits until it is read.
inline void openAndWait(AppModel& model, const fs::path& folder)
{
    model.open(folder);
    ASSERT_TRUE(waitUntil([&] { return !model.loading(); })) << "reading " << folder;
}

// A model that has opened `folder`, planned every photo in it and begun to
// write them in place, through a batch that stops after photo `blockAfter`
// (0: before the first) until the test resumes it or the batch is cancelled.
struct StoppedBatch {
    StoppedBatch(Harness& harness, const fs::path& folder, std::size_t blockAfter = 1, bool persist = false)
        : batch(std::make_shared<BlockingBatch>(blockAfter))
    {
        AppServices services = harness.services();
        services.runBatch = BlockingBatch::runner(batch);
        model = harness.make(persist, services);
        openAndWait(*model, folder);
        model->preview();
        model->setOutput(OutputMode::inPlace);
        model->write();
    }

    std::shared_ptr<BlockingBatch> batch;
    std::unique_ptr<AppModel> model;
};

// A photo that needs no file, for tests of the model's own bookkeeping.
inline Photo photoAt(const fs::path& url)
{
    Photo photo;
    photo.url = url;
    return photo;
}

} // namespace qm::test
