#include "QuillmereKit/Platform/PhotoKind.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace qm {
namespace {

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return text;
}

bool contains(std::initializer_list<std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

const std::unordered_set<std::string>& rawExtensions() {
    // Built once on first use (thread-safe initialisation of a local static).
    static const std::unordered_set<std::string> extensions{
        "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf",
        "rw2", "pef", "srw", "3fr", "erf", "kdc", "mrw", "x3f", "iiq", "rwl"};
    return extensions;
}

std::optional<PhotoKind> photoKindFromURL(const std::filesystem::path& url) {
    // The text after the last period of the last component; a name that starts
    // with its only period (".jpg") has no extension, as with the platform's
    // path functions.
    const std::string name = url.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string extension = lowerAscii(name.substr(dot + 1));
    if (contains({"jpg", "jpeg", "jpe"}, extension)) return PhotoKind::jpeg;
    if (contains({"heic", "heif", "hif"}, extension)) return PhotoKind::heic;
    if (contains({"tif", "tiff"}, extension)) return PhotoKind::tiff;
    if (extension == "png") return PhotoKind::png;
    if (rawExtensions().contains(extension)) return PhotoKind::raw;
    return std::nullopt;
}

} // namespace qm
