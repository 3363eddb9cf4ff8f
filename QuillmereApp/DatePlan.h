#pragma once
// The plan of new dates: the selected photos, the planned outcome of each
// photo, the way of setting dates with the inputs of every way, and the
// values derived from them (the targets, the chosen mode, the batch items).
//
// A part of AppModel's state (threads, observation and consistency are
// described in AppModel.h): the model assigns the values here and signals
// their changes, dropping the kept derived values that read them; this class
// makes those values and the plans that concern only it.

#include "QuillmereKit/NameDates.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/Planner.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/WriteFailure.h"
#include "QuillmereKit/WriteOptions.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The five ways of setting dates, in the order that menus and pickers list
// them.
enum class FixKind { exact, range, shift, fromName, approximate };
inline constexpr std::array<FixKind, 5> allFixKinds{FixKind::exact, FixKind::range, FixKind::shift,
                                                    FixKind::fromName, FixKind::approximate};
// The case name: "exact", "range", "shift", "fromName", "approximate".
std::string_view rawValue(FixKind kind);
// The case whose name equals the text exactly, or nothing.
std::optional<FixKind> fixKindFromRawValue(std::string_view text);
// The key of the menu command that picks the way: its position, "1" to "5".
std::string_view shortcut(FixKind kind);
// The name shown to the user: "One Date", "Date Range", "Shift", "From Names",
// "Approximate".
std::string_view title(FixKind kind);

class DatePlan {
public:
    using Selection = std::set<std::filesystem::path>;
    using Pending = std::map<std::filesystem::path, PlanOutcome>;

    // The dates start at `date`, the range's end thirty days after it.
    explicit DatePlan(Instant date);

    Selection selection;
    Pending pending;
    FixKind kind = FixKind::exact;
    Instant exactDate;
    Instant rangeStart;
    Instant rangeEnd;
    DateOffset offset{0, 0, 1, 0, 0, false};
    bool useFolderName = true;
    std::string approxText;
    NameDates::DateWords dateWords = NameDates::DateWords::english;

    // The selected photos among `photos`, in their order, or all of them when
    // nothing is selected; kept until `forgetTargets`.
    const std::vector<Photo>& targets(const std::vector<Photo>& photos) const;
    // The chosen way with its inputs; kept until `forgetMode`.
    const std::optional<FixMode>& mode() const;
    // One item per photo of `photos` whose planned outcome is a change;
    // kept until `forgetBatchItems`.
    const std::vector<BatchItem>& batchItems(const std::vector<Photo>& photos) const;
    void forgetTargets() { targets_.reset(); }
    void forgetMode() { mode_.reset(); }
    void forgetBatchItems() { batchItems_.reset(); }

    // The plan with the targets planned afresh by `mode`: the readable ones
    // by the planner, those that could not be read as skipped.
    Pending withPlanned(const std::vector<Photo>& targets, const FixMode& mode, const ZoneId& zone,
                        double step) const;
    // The plan without the selected photos, or empty when nothing is
    // selected.
    Pending withoutSelected() const;
    // The plan without the photos a batch handed over: the first `reached`
    // items except those that failed (by path).
    Pending withoutHandedOver(const std::vector<BatchItem>& items, std::size_t reached,
                              const std::set<std::filesystem::path>& failed) const;

private:
    mutable std::optional<std::vector<Photo>> targets_;
    mutable std::optional<std::optional<FixMode>> mode_;
    mutable std::optional<std::vector<BatchItem>> batchItems_;
};

} // namespace qm
