// Opening, reading and closing a folder.

#include "QuillmereApp/AppModel.h"

#include "QuillmereApp/AppModelMailbox.h"
#include "QuillmereApp/AppModelNotifications.h"

#include "QuillmereKit/Writer.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <exception>
#include <string>
#include <system_error>
#include <set>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

void AppModel::openFolder()
{
    FolderPanel panel;
    panel.prompt = "Open Folder";
    panel.message = "Choose a folder of scanned or old-camera photos. " + std::string(Brand::name) +
                    " writes dated copies unless you choose otherwise.";
    if (auto chosen = services_.chooser->chooseFolder(panel)) open(*chosen);
}

void AppModel::open(const fs::path& chosen)
{
    // A folder opened through a symbolic link (a shortcut to it) is resolved
    // here, once, as the person named it: batches then hold the folder it
    // led to and refuse a link that takes its place later.
    std::error_code linkError;
    const fs::path url = fs::is_symlink(fs::symlink_status(chosen, linkError))
        ? fs::canonical(chosen, linkError)
        : chosen;
    if (linkError) return;
    // A path that cannot be looked at counts as one where nothing exists.
    std::error_code error;
    const fs::file_status status = fs::status(url, error);
    if (error || !fs::exists(status)) return;
    if (!fs::is_directory(status)) {
        setError(QCoreApplication::translate("AppModel", "Drop the folder that holds the photos, not a single photo. "
                                                         "%1 works on a whole roll or envelope at a time.")
                     .arg(QString::fromUtf8(Brand::name.data(), qsizetype(Brand::name.size())))
                     .toStdString());
        return;
    }
    // A folder whose entries cannot be listed would read as one without
    // photos; the person is told instead, and nothing else changes.
    if (!services_.canList(url)) {
        setError(QCoreApplication::translate("AppModel",
                                             "%1 can\u2019t read the folder \u201C%2\u201D. Check that you may open it, "
                                             "then try again.")
                     .arg(QString::fromUtf8(Brand::name.data(), qsizetype(Brand::name.size())),
                          QString::fromStdString(url.filename().string()))
                     .toStdString());
        return;
    }
    Notifications hold(*this);
    if (session_.scoped) services_.access->stopAccessing(*session_.scoped);
    setScoped(services_.access->startAccessing(url) ? std::optional<fs::path>(url) : std::nullopt);
    setFolder(url);
    setCopiesFolder(std::nullopt);
    load();
}

void AppModel::load()
{
    if (!session_.folder) return;
    setLoading(true);
    const ZoneId zone = this->zone();
    const fs::path folder = *session_.folder;
    const std::uint64_t read = session_.startRead();
    // What an interrupted batch or restore left in the folder (hidden
    // siblings, hidden copies in the default copies folder) goes before the
    // read, unless a batch or a restore of this model is at work there: its
    // own siblings are not leftovers.
    const bool tidy = !write_.running && !restoringInto(folder);
    services_.pool->start([scan = services_.scan, mailbox = mailbox_, folder, zone, read, tidy] {
        PhotoReader::ScanResult result;
        try {
            if (tidy) removeLeftovers(folder);
            result = scan(folder, zone);
        } catch (const std::exception&) {
            // A read that fails as a whole reads as an empty folder, like one
            // that cannot be listed.
            result = {};
        }
        mailbox->post([folder, read, result = std::move(result)](AppModel& model) mutable {
            model.finishRead(read, folder, std::move(result));
        });
    });
}

void AppModel::finishRead(std::uint64_t read, const fs::path& folder, PhotoReader::ScanResult result)
{
    Notifications hold(*this);
    if (!session_.endRead(read, folder)) {
        setLoading(session_.readsRunning());
        return;
    }
    applyLoadResult(std::move(result));
    session_.photosFolder = folder;
}

void AppModel::applyLoadResult(PhotoReader::ScanResult result)
{
    Notifications hold(*this);
    setPhotos(std::move(result.photos));
    setSkipped(std::move(result.skipped));

    const std::set<fs::path> present = session_.photoPaths();

    Pending pending = plan_.pending;
    std::erase_if(pending, [&](const auto& entry) { return !present.contains(entry.first); });
    setPending(std::move(pending));

    Selection selection = plan_.selection;
    std::erase_if(selection, [&](const fs::path& url) { return !present.contains(url); });
    setSelection(std::move(selection));

    setLoading(session_.readsRunning());
    if (!session_.photos.empty() && plan_.pending.empty()) suggestFromPhotos();
}

void AppModel::suggestFromPhotos()
{
    const std::optional<DateGuess> guess = session_.suggestedDate();
    if (!guess) return;

    const ZoneId zone = this->zone();
    const DateGuess::Range range = guess->range(zone);
    setExactDate(guess->date(zone));
    setRangeStart(range.start);
    setRangeEnd(guess->precision > DateGuess::Precision::day ? range.end : range.start + 82'800);
    if (guess->isApproximate()) setApproxText(guess->label);
    if (session_.anyNameDate()) setKind(FixKind::fromName);
}

void AppModel::closeFolder()
{
    Notifications hold(*this);
    if (session_.scoped) services_.access->stopAccessing(*session_.scoped);
    setScoped(std::nullopt);
    setFolder(std::nullopt);
    setPhotos({});
    setSkipped({});
    setPending({});
    setSelection({});
    setReport(std::nullopt);
}

} // namespace qm
