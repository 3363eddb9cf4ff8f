#pragma once
// Moved into the image layer, which needs it too; kept here for the callers above it.
#include "QuillmereKit/Platform/Instant.h"
