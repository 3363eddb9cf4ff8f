#include "QuillmereKit/FileError.h"

namespace qm {
namespace {

// A path's last component in typographic quotes; a folder path that ends in
// a separator still gives its name.
std::string quotedName(const std::filesystem::path& path)
{
    std::filesystem::path p = path;
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    std::string name = p.filename().string();
    if (name.empty()) name = p.string();
    return "\u201C" + name + "\u201D";
}

// The system's text for the code, starting in upper case ("Permission denied").
std::string systemText(std::error_code code)
{
    std::string text = code.message();
    if (text.empty()) text = "Unknown error " + std::to_string(code.value());
    return text;
}

} // namespace

FileError FileError::make(Action action, const std::filesystem::path& file, std::error_code code,
                          const std::filesystem::path& folder)
{
    const std::filesystem::path where = folder.empty() ? file.parent_path() : folder;
    const std::string name = quotedName(file);
    std::string sentence;
    switch (action) {
    case Action::open: sentence = "The file " + name + " couldn\u2019t be opened"; break;
    case Action::save:
        sentence = "The file " + name + " couldn\u2019t be saved in the folder " + quotedName(where);
        break;
    case Action::copy: sentence = "The file " + name + " couldn\u2019t be copied to " + quotedName(where); break;
    case Action::replace: sentence = "The file " + name + " couldn\u2019t be replaced"; break;
    case Action::setDates: sentence = "The dates of the file " + name + " couldn\u2019t be changed"; break;
    case Action::remove: sentence = "The file " + name + " couldn\u2019t be removed"; break;
    }
    return FileError{code, sentence + ": " + systemText(code) + "."};
}

std::string FileError::reason() const
{
    if (!description.empty() && description.back() == '.') return description.substr(0, description.size() - 1);
    return description;
}

} // namespace qm
