#pragma once
// Help ▸ "About Quillmere": the desktop's standard About box with the
// program's name and icon, the version it was built as, its licence and a
// link to its maker's site.
//
// Threads: main thread only.

#include <QString>

class QMessageBox;
class QWidget;

namespace qm::views {

// The maker's site, as the About box links to it.
inline constexpr const char* makerSiteURL = "https://larkspurhill.com/";

// The About box's title: "About Quillmere".
QString aboutTitle();
// The About box's text (rich text for the link; every part of it is ours,
// the version escaped): the name, "Version <version>", what the program
// does, the copyright and licence, and the maker's site as a link. An empty
// version leaves its line out.
QString aboutText(const QString& version);

// A new About box for the running program (its version is the
// application's), deleted when closed; not yet shown.
QMessageBox* makeAboutDialog(QWidget* parent);
// Shows the one About box of `parent`, creating it on first use.
void showAboutDialog(QWidget* parent);

} // namespace qm::views
