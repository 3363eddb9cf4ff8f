#pragma once

#include "QuillmereKit/WriteFailure.h"

#include <QString>

namespace qm::views {

// The text of a failure to write or put back a photo, in the window's
// language: the same sentences that the core library gives in English
// (failureReason), made here from the failure's kind and its parts. The
// names of files and folders stay as they are; the system's text for a
// file-system error is said in the window's language when it is one of the
// common ones, else as the system gives it; a detail that a metadata library
// gave in English stays English unless it is one of the library's known
// texts.
QString failureText(const WriteFailure& failure);

} // namespace qm::views
