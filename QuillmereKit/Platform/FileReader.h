#pragma once
// An ordinary file opened once for reading by offset, for the readers that
// look at a few structures of a file without reading it whole (a camera
// RAW's boxes and directories, a JPEG's header segments, a thumbnail's
// first bytes). Opened without blocking, so that a pipe at the path cannot
// stall the reader; anything but an ordinary file reads as empty. Reads
// never run past the size the file had when it was opened: a file that
// shrinks gives fewer bytes, one that grows gives no more.
//
// Not shared between threads; each reader opens its own.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qm {

class FileReader {
public:
    explicit FileReader(const std::filesystem::path& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The open file, for readers that read it by offset themselves; -1 when
    // it could not be opened.
    int fd() const { return fd_; }
    // The errno of a failed open.
    int openErrno() const { return openErrno_; }
    bool isRegular() const { return regular_; }
    // The file's size when it was opened; 0 for anything but an ordinary file.
    std::uint64_t size() const { return size_; }
    // Up to `count` bytes from `offset`: fewer at the end of the file or when
    // a read fails, none past the end.
    std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t count) const;
    // The whole file, when it is read whole.
    bool readWhole(std::vector<std::uint8_t>& bytes) const;

private:
    int fd_ = -1;
    int openErrno_ = 0;
    bool regular_ = false;
    std::uint64_t size_ = 0;
};

} // namespace qm
