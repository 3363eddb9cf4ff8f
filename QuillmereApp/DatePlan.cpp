/*
 * Derives what the model shows and writes from the planning inputs. targets, mode and batchItems
 * compute their value on the first call and return the stored one from then on, so whoever changes
 * an input must call the matching forget method before reading again. withPlanned, withoutSelected
 * and withoutHandedOver leave the object alone and return a new plan, which AppModel assigns
 * through setPending.
 */
#include "QuillmereApp/DatePlan.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

std::string_view rawValue(FixKind kind)
{
    switch (kind) {
    case FixKind::exact: return "exact";
    case FixKind::range: return "range";
    case FixKind::shift: return "shift";
    case FixKind::fromName: return "fromName";
    case FixKind::approximate: return "approximate";
    }
    return {};
}

std::optional<FixKind> fixKindFromRawValue(std::string_view text)
{
    // The comparison is case-sensitive, so "Range" finds nothing. A kind left out of allFixKinds
    // could be named by rawValue but not read back here.
    for (FixKind kind : allFixKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

std::string_view shortcut(FixKind kind)
{
    // Indexed by the enum's own number: shift is 2, so it gets "3". Reordering FixKind moves the
    // keys, and a sixth kind needs a sixth entry or the index runs past the end.
    static constexpr std::array<std::string_view, 5> keys{"1", "2", "3", "4", "5"};
    return keys[static_cast<std::size_t>(kind)];
}

std::string_view title(FixKind kind)
{
    switch (kind) {
    case FixKind::exact: return "One Date";
    case FixKind::range: return "Date Range";
    case FixKind::shift: return "Shift";
    case FixKind::fromName: return "From Names";
    case FixKind::approximate: return "Approximate";
    }
    return {};
}

namespace {

constexpr double kRangeLength = 2'592'000; // thirty days of 24 hours

} // namespace

DatePlan::DatePlan(Instant date) : exactDate(date), rangeStart(date), rangeEnd(date + kRangeLength) {}

const std::vector<Photo>& DatePlan::targets(const std::vector<Photo>& photos) const
{
    // The caller's own vector is returned here, so the reference lives only as long as `photos`
    // does.
    if (selection.empty()) return photos;
    // Once filled, the stored list is returned without looking at `photos`, even if a different
    // list is passed.
    if (!targets_) {
        std::vector<Photo> chosen;
        for (const Photo& photo : photos)
            if (selection.contains(photo.url)) chosen.push_back(photo);
        targets_ = std::move(chosen);
    }
    return *targets_;
}

const std::optional<FixMode>& DatePlan::mode() const
{
    // The outer optional tells whether the mode was worked out, the inner one whether there is a
    // mode at all.
    if (mode_) return *mode_;
    std::optional<FixMode> made;
    switch (kind) {
    case FixKind::exact: made = FixMode::exact(exactDate); break;
    case FixKind::range: made = FixMode::range(rangeStart, rangeEnd); break;
    case FixKind::shift:
        // A zero shift gives no mode, and preview then leaves the plan as it is.
        if (!offset.isZero()) made = FixMode::shift(offset);
        break;
    case FixKind::fromName: made = FixMode::fromName(useFolderName); break;
    case FixKind::approximate:
        if (auto guess = Planner::approximate(approxText, dateWords)) made = FixMode::approximate(std::move(*guess));
        break;
    }
    // An empty `made` still fills the outer optional, so "no mode" is remembered too and the
    // dereference below is valid.
    mode_ = std::move(made);
    return *mode_;
}

const std::vector<BatchItem>& DatePlan::batchItems(const std::vector<Photo>& photos) const
{
    if (batchItems_) return *batchItems_;
    std::vector<BatchItem> items;
    if (!pending.empty()) {
        // Walking the photos rather than the plan gives the items the photos' order and passes
        // over planned paths that are no longer among them.
        for (const Photo& photo : photos) {
            const auto entry = pending.find(photo.url);
            if (entry == pending.end()) continue;
            if (auto planned = entry->second.planned()) items.push_back({photo, std::move(*planned)});
        }
    }
    batchItems_ = std::move(items);
    return *batchItems_;
}

DatePlan::Pending DatePlan::withPlanned(const std::vector<Photo>& targets, const FixMode& mode, const ZoneId& zone,
                                        double step) const
{
    std::vector<Photo> readable;
    std::copy_if(targets.begin(), targets.end(), std::back_inserter(readable),
                 [](const Photo& photo) { return !photo.problem; });
    const std::vector<PlanOutcome> outcomes = Planner::plan(readable, mode, zone, step);

    Pending planned = pending;
    // Outcomes are matched to photos by position among the readable ones. With targets A, B
    // (unreadable) and C, the second outcome goes to C and B is entered as skipped below. Earlier
    // entries of these photos are replaced; those of other photos stay.
    for (std::size_t i = 0; i < std::min(readable.size(), outcomes.size()); ++i)
        planned.insert_or_assign(readable[i].url, outcomes[i]);
    for (const Photo& photo : targets)
        if (photo.problem) planned.insert_or_assign(photo.url, PlanOutcome::skip(*photo.problem));
    return planned;
}

DatePlan::Pending DatePlan::withoutSelected() const
{
    // As in targets, an empty selection stands for all photos, so the whole plan goes.
    if (selection.empty()) return {};
    Pending kept = pending;
    for (const fs::path& url : selection) kept.erase(url);
    return kept;
}

DatePlan::Pending DatePlan::withoutHandedOver(const std::vector<BatchItem>& items, std::size_t reached,
                                              const std::set<fs::path>& failed) const
{
    // The kept entries are copied into a new plan rather than the
    // handed-over ones erased from a copy: after a batch of thousands of
    // photos nearly nothing is kept, and copying and erasing every path on
    // the main thread would hold the window up for tens of milliseconds.
    std::unordered_set<std::string_view> handedOver;
    // The set holds views into the paths of `items`, which must outlive it. `reached` may not
    // exceed the number of items; finishWrite caps it. With items A, B, C, D, three reached and B
    // failed, A and C are handed over, while B and D keep their plan.
    handedOver.reserve(reached);
    for (std::size_t i = 0; i < reached; ++i)
        if (!failed.contains(items[i].photo.url)) handedOver.insert(items[i].photo.url.native());
    Pending kept;
    // The plan is walked in path order, so each kept entry belongs at the end and the hint spares
    // a search.
    for (const auto& [url, outcome] : pending)
        if (!handedOver.contains(url.native())) kept.emplace_hint(kept.end(), url, outcome);
    return kept;
}

} // namespace qm
