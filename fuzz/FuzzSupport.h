#pragma once
// What the fuzz targets share: stopping on a broken promise, the check that
// XMP keeps its standard namespaces after an input, and an in-memory file
// for the targets that check a file reader against the bytes reader.

#include "QuillmereKit/Platform/XmpMetadata.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qmfuzz {

// Stops the run, so that the fuzzer keeps the input, when a promise fails.
inline void require(bool condition, const char* promise)
{
    if (condition) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// XMP written for any photo after this input still says what it means: the
// dates in the EXIF namespace, the camera in the TIFF namespace, whatever
// namespaces the input declared.
inline void requireStandardNamespaces()
{
    qm::XmpMetadata fresh;
    fresh.setValue("exif:DateTimeOriginal", std::string("1987-06-14T10:00:00"));
    fresh.setValue("tiff:Model", std::string("Scanner"));
    fresh.setValue("xmp:CreateDate", std::string("1987-06-14T10:00:00"));
    const std::string packet = fresh.serialize();
    const bool standard = packet.find("xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"") != std::string::npos
        && packet.find("xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"") != std::string::npos
        && packet.find("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"") != std::string::npos
        && packet.find("exif:DateTimeOriginal=") != std::string::npos && packet.find("tiff:Model=") != std::string::npos;
    if (!standard) {
        std::fprintf(stderr, "broken promise: standard XMP namespaces after the input\n%s\n", packet.c_str());
        std::abort();
    }
}

// An anonymous in-memory file holding a fuzz input.

class MemoryFile {
public:
    explicit MemoryFile(std::span<const std::uint8_t> bytes) : fd_(memfd_create("input", 0))
    {
        if (fd_ < 0) return;
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
            if (n <= 0) break;
            written += std::size_t(n);
        }
        complete_ = written == bytes.size();
    }
    ~MemoryFile()
    {
        if (fd_ >= 0) close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // A path that opens the file; nothing when it could not be made whole.
    std::optional<std::filesystem::path> path() const
    {
        if (fd_ < 0 || !complete_) return std::nullopt;
        return std::filesystem::path("/proc/self/fd/" + std::to_string(fd_));
    }

private:
    int fd_;
    bool complete_ = false;
};

} // namespace qmfuzz
