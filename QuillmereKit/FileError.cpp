/*
 * Turns a failed file operation, kept as plain values, into an English sentence. The two factories
 * differ only in the flag they set. That flag makes description wrap the text of reason, which
 * joins the action, the quoted names and the system's message.
 */
#include "QuillmereKit/FileError.h"

namespace qm {

std::string fileNameOf(const std::filesystem::path& path)
{
    std::filesystem::path p = path;
    // "/photos/trip/" has an empty last component, so its parent "/photos/trip" is used and gives
    // "trip".
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    std::string name = p.filename().string();
    // A root such as "/" has no last component and is shown whole; an empty path stays empty.
    if (name.empty()) name = p.string();
    return name;
}

std::string quotedFileName(const std::filesystem::path& path) { return "\u201C" + fileNameOf(path) + "\u201D"; }

std::string systemErrorText(std::error_code code)
{
    std::string text = code.message();
    if (text.empty()) text = "Unknown error " + std::to_string(code.value());
    return text;
}

FileError FileError::make(Action action, const std::filesystem::path& file, std::error_code code,
                          const std::filesystem::path& folder)
{
    return FileError{action, file, folder, code, false};
}

FileError FileError::inWrite(Action action, const std::filesystem::path& file, std::error_code code,
                             const std::filesystem::path& folder)
{
    return FileError{action, file, folder, code, true};
}

std::string FileError::reason() const
{
    const std::string name = quotedFileName(file);
    std::string sentence;
    // An action added to the enum needs a case here, or the text would begin at the colon.
    switch (action) {
    case Action::open: sentence = "The file " + name + " couldn\u2019t be opened"; break;
    case Action::save:
        // With no folder set, where() takes the file's parent: "/a/b.jpg" names "a".
        sentence = "The file " + name + " couldn\u2019t be saved in the folder " + quotedFileName(where());
        break;
    case Action::copy: sentence = "The file " + name + " couldn\u2019t be copied to " + quotedFileName(where()); break;
    case Action::replace: sentence = "The file " + name + " couldn\u2019t be replaced"; break;
    case Action::setDates: sentence = "The dates of the file " + name + " couldn\u2019t be changed"; break;
    case Action::remove: sentence = "The file " + name + " couldn\u2019t be removed"; break;
    }
    return sentence + ": " + systemErrorText(code);
}

std::string FileError::description() const
{
    if (stoppedWrite) return "The date couldn\u2019t be written (" + reason() + ").";
    return reason() + ".";
}

} // namespace qm
