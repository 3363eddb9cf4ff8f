#pragma once
// The error of reading one file: what kind of failure it was, for code that
// acts on it, and the short reason that reports show.

#include <cerrno>
#include <ostream>
#include <string>
#include <system_error>

namespace qm {

struct ReadError {
    enum class Code {
        notFound,     // nothing at the path
        notAFile,     // a folder, device, FIFO or link to one
        unreadable,   // the file exists but could not be opened or read
        empty,        // the file holds no bytes
        tooLarge,     // the file or a part of it is over a reading limit
        malformed,    // the bytes are not a well-formed file of their type
        unsupported,  // not a type of file that is read here
        timedOut,     // the reader ran out of time
        outOfMemory,
    };

    Code code;
    std::string message;

    bool operator==(const ReadError&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const ReadError& error) { return out << error.message; }

    static ReadError malformed(std::string message) { return {Code::malformed, std::move(message)}; }
    static ReadError tooLarge(std::string message) { return {Code::tooLarge, std::move(message)}; }
    // A file that could not be opened, from the errno of the failed open:
    // nothing at the path (or a path through something that is not a folder)
    // is notFound, anything else unreadable.
    static ReadError openFailed(int errnoValue, std::string message)
    {
        const bool missing = errnoValue == ENOENT || errnoValue == ENOTDIR;
        return {missing ? Code::notFound : Code::unreadable, std::move(message)};
    }
    // A whole-file read that failed (FileOps::readFile): nothing there is
    // notFound, a folder or other non-file notAFile, a file over the limit
    // tooLarge, anything else unreadable.
    static ReadError fromFileError(std::error_code error, std::string message)
    {
        Code code = Code::unreadable;
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            code = Code::notFound;
        else if (error == std::errc::is_a_directory || error == std::errc::invalid_argument)
            code = Code::notAFile;
        else if (error == std::errc::file_too_large)
            code = Code::tooLarge;
        return {code, std::move(message)};
    }
};

} // namespace qm
