#pragma once
// The tests' way into the application model's task state. The views cannot
// assign the folder, the photos, a running batch or the history: the model
// sets those itself as it reads, writes and restores. A test that needs the
// model in such a state without going through a real read or batch puts it
// there through these, which call the model's own private setters (signals
// and all).

#include "QuillmereApp/AppModel.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

class AppModelTestAccess {
public:
    static void setFolder(AppModel& model, std::optional<std::filesystem::path> value)
    {
        model.setFolder(std::move(value));
    }
    static void setScoped(AppModel& model, std::optional<std::filesystem::path> value)
    {
        model.setScoped(std::move(value));
    }
    static void setPhotos(AppModel& model, std::vector<Photo> value) { model.setPhotos(std::move(value)); }
    static void setSkipped(AppModel& model, std::vector<SkippedFile> value) { model.setSkipped(std::move(value)); }
    static void setLoading(AppModel& model, bool value) { model.setLoading(value); }
    static void setCopiesFolder(AppModel& model, std::optional<std::filesystem::path> value)
    {
        model.setCopiesFolder(std::move(value));
    }
    static void setRunning(AppModel& model, bool value) { model.setRunning(value); }
    static void setProgress(AppModel& model, AppModel::Progress value) { model.setProgress(value); }
    static void setReport(AppModel& model, std::optional<BatchReport> value) { model.setReport(std::move(value)); }
    static void setRunTask(AppModel& model, std::shared_ptr<WriteTask> value) { model.setRunTask(std::move(value)); }
    static void setHistory(AppModel& model, std::vector<HistoryLog> value) { model.setHistory(std::move(value)); }
    static void setRestoring(AppModel& model, std::optional<Uuid> value) { model.setRestoring(std::move(value)); }
};

} // namespace qm
