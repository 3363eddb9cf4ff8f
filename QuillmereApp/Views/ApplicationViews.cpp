#include "QuillmereApp/Views/ViewFactories.h"

namespace qm::views {

ViewFactories applicationViews()
{
    // Each view is registered here once it exists; until then the main
    // window shows a placeholder in its place.
    ViewFactories factories;
    return factories;
}

} // namespace qm::views
