#pragma once
// Holding back the model's signals while one operation changes several
// properties. Internal to the model's sources.
//
// While a `Notifications` lives, every signal the model would send is kept
// (once, in the order of the first change); when the outermost one ends, the
// kept signals are sent. So a slot never sees a state halfway through an
// operation: the photos replaced but the selection not yet pruned, `running`
// false while `runTask` still holds the ended batch.

#include "QuillmereApp/AppModel.h"

namespace qm {

class AppModel::Notifications {
public:
    explicit Notifications(AppModel& model) : model_(model) { ++model_.holding_; }
    ~Notifications()
    {
        if (--model_.holding_ == 0) model_.sendHeld();
    }
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

private:
    AppModel& model_;
};

} // namespace qm
