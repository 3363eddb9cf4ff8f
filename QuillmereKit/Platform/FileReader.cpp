/*
 * Opens a path once and serves reads clamped to the size taken at opening; anything but a regular
 * file keeps size 0, so its reads come back empty.
 */
#include "QuillmereKit/Platform/FileReader.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

FileReader::FileReader(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
{
    if (fd_ < 0) {
        openErrno_ = errno;
        return;
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        size_ = std::uint64_t(info.st_size);
        regular_ = true;
    }
}

FileReader::~FileReader()
{
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::uint8_t> FileReader::read(std::uint64_t offset, std::uint64_t count) const
{
    if (!regular_ || offset >= size_) return {};
    // offset < size_ was tested above, so the subtraction cannot wrap: size 100, offset 90 and
    // count 50 give 10 bytes.
    std::vector<std::uint8_t> out(std::size_t(std::min<std::uint64_t>(count, size_ - offset)));
    out.resize(FileOps::readAt(fd_, offset, out));
    return out;
}

bool FileReader::readWhole(std::vector<std::uint8_t>& bytes) const
{
    bytes = read(0, size_);
    // A short read leaves fewer bytes than size_ and gives false.
    return regular_ && bytes.size() == size_;
}

} // namespace qm
