#pragma once
// The error of writing or restoring one photo, with the fixed texts that the
// user sees in reports.

#include <optional>
#include <stdexcept>
#include <string>

namespace qm {

class WriteError : public std::exception {
public:
    enum class Code {
        cantWrite,
        unreadable,
        cantCreate,
        changedPicture,
        dateNotSaved,
        noSidecar,
        // The original's picture cannot be decoded, so the picture check
        // has nothing to compare the written file with.
        pictureUndecodable,
        // The EXIF block is malformed in a way that no writer can keep
        // readable (its IFD0 cannot be followed, no TIFF header).
        damagedExif,
    };

    static WriteError cantWrite(std::optional<std::string> reason = std::nullopt)
    {
        return WriteError(Code::cantWrite, std::move(reason));
    }
    static WriteError unreadable() { return WriteError(Code::unreadable); }
    static WriteError cantCreate() { return WriteError(Code::cantCreate); }
    static WriteError changedPicture() { return WriteError(Code::changedPicture); }
    static WriteError dateNotSaved() { return WriteError(Code::dateNotSaved); }
    static WriteError noSidecar() { return WriteError(Code::noSidecar); }
    static WriteError pictureUndecodable() { return WriteError(Code::pictureUndecodable); }
    static WriteError damagedExif() { return WriteError(Code::damagedExif); }

    Code code() const { return code_; }
    const std::optional<std::string>& reason() const { return reason_; }

    // The text shown to the user.
    std::string errorDescription() const
    {
        switch (code_) {
        case Code::cantWrite:
            return reason_ ? "The date couldn\u2019t be written (" + *reason_ + ")."
                           : std::string("The date couldn\u2019t be written.");
        case Code::unreadable: return "The photo couldn\u2019t be read.";
        // The platform's writers are ours, so the text names the application.
        case Code::cantCreate: return "Quillmere can\u2019t write this kind of file.";
        case Code::changedPicture:
            return "Writing the date would have changed the picture, so the file was left alone.";
        case Code::dateNotSaved:
            return "The new date didn\u2019t read back from the written file, so it was left alone.";
        case Code::noSidecar: return "No sidecar could be made for this RAW file, so it was skipped.";
        case Code::pictureUndecodable:
            return "The picture can\u2019t be decoded, so the check that it stays the same can\u2019t be made.";
        case Code::damagedExif: return "The EXIF block is damaged and can\u2019t be changed safely.";
        }
        return {};
    }
    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const WriteError& other) const { return code_ == other.code_ && reason_ == other.reason_; }

private:
    explicit WriteError(Code code, std::optional<std::string> reason = std::nullopt)
        : code_(code), reason_(std::move(reason)), what_(errorDescription()) {}
    Code code_;
    std::optional<std::string> reason_;
    std::string what_;
};

} // namespace qm
