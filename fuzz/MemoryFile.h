#pragma once
// An anonymous in-memory file holding a fuzz input, for the targets that
// check a file reader against the bytes reader of the same format.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qmfuzz {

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
