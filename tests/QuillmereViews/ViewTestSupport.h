#pragma once
// Helpers of the window views' tests: readable QString failures, and the
// model harness of the application model's tests (fakes, a thread pool of
// its own, sample folders).

#include "tests/QuillmereApp/AppTestSupport.h"

#include <QString>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
