/*
 * Builds an AppModel on in-memory settings and fakes, and makes photos by filling in their fields,
 * so that no image file has to exist. The harness shares its settings and workspace with the
 * model, which lets a test reach them from outside.
 */
#pragma once
// A model with fake platform services and hand-made photos for the photo
// table's and the timeline's tests.

#include "tests/QuillmereApp/AppTestSupport.h"

#include "QuillmereApp/AppModel.h"

#include <memory>
#include <string>
#include <vector>

namespace qm::test {

struct TableHarness {
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    // Declared last, so it is destroyed before the harness lets go of the settings and the
    // workspace.
    std::unique_ptr<AppModel> model;

    TableHarness()
    {
        AppServices services;
        services.settings = settings;
        services.chooser = std::make_shared<FakeChooser>();
        services.access = std::make_shared<FakeAccess>();
        services.workspace = workspace;
        services.undoFolder = std::filesystem::temp_directory_path() / "qm-table-tests-undo";
        model = std::make_unique<AppModel>(false, services);
        model->setZoneID("UTC");
    }
};

// A readable JPEG photo in /photos with no dates.
inline Photo plainPhoto(const std::string& name)
{
    Photo photo;
    photo.url = std::filesystem::path("/photos") / name;
    photo.kind = PhotoKind::jpeg;
    photo.pixelWidth = 640;
    photo.pixelHeight = 480;
    return photo;
}

inline std::vector<Photo> plainPhotos(int count)
{
    std::vector<Photo> photos;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "scan_%04d.jpg", i);
        Photo photo = plainPhoto(name);
        // The dates rise by a minute with the index: photo 0 gets 600,000,000 and photo 2 gets
        // 600,000,120.
        photo.digitized = instantFromUnix(600'000'000 + i * 60);
        photos.push_back(photo);
    }
    return photos;
}

} // namespace qm::test
