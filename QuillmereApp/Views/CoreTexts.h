#pragma once

#include <QString>

#include <string>

namespace qm::views {

// A text the core library gives in English (a photo's problem, a skip reason,
// where a planned date comes from) in the window's language. Fixed texts are
// looked up with the English as the key; the few composed ones ("Range, 3 of
// 19", "Shifted +1 hour from its scan date") are recognised by their shape and
// composed again from their parts. A text it does not know stays as it is.
// Texts written into photos never pass through here.
QString coreText(const std::string& english);

} // namespace qm::views
