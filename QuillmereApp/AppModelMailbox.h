#pragma once
// The way back from the model's background threads to the model on the main
// thread. Internal to the model's sources.
//
// A background thread calls `post` with the work to do on the main thread.
// The work is queued to the model (QMetaObject::invokeMethod, queued) and runs
// only if the model still exists when the main thread gets to it: the model's
// destructor closes the mailbox first, so no work is queued to a model that is
// being destroyed, and work already queued is discarded with the model.

#include "QuillmereApp/AppModel.h"

#include <QPointer>

#include <functional>
#include <mutex>
#include <utility>

namespace qm {

class AppModel::Mailbox {
public:
    // Made on the main thread, where the weak reference is taken.
    explicit Mailbox(AppModel* model) : model_(model) {}

    // Called by the model's destructor on the main thread.
    void close()
    {
        std::lock_guard lock(mutex_);
        model_ = nullptr;
    }

    // Any thread: queues the work for the main thread; nothing when the model
    // is gone.
    void post(std::function<void(AppModel&)> work)
    {
        std::lock_guard lock(mutex_);
        if (!model_) return;
        QMetaObject::invokeMethod(
            model_.data(),
            [weak = model_, work = std::move(work)] {
                if (weak) work(*weak);
            },
            Qt::QueuedConnection);
    }

private:
    std::mutex mutex_;
    QPointer<AppModel> model_;
};

} // namespace qm
