/*
 * Words the failure of a write in the window's language. failureText looks at which alternative
 * the variant holds and passes it to writeErrorText, fileErrorText or refusalWords, which each
 * switch on the code, action or kind. Some reasons are whole sentences; others are clauses that
 * notWritten sets in brackets after its own sentence. English details are looked up or recognised
 * by shape, and what isn't known is shown as it came.
 */
#include "QuillmereApp/Views/FailureText.h"

#include "QuillmereApp/Views/CoreTexts.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cerrno>

namespace qm::views {

namespace {

// The QT_TRANSLATE_NOOP lists repeat this name as a literal, because the translation tools read
// the source text. The two must stay the same, or the listed texts are not found at run time.
constexpr const char* kContext = "Failure";

QString tr(const char* english) { return QCoreApplication::translate(kContext, english); }

// Bytes that aren't valid UTF-8 become replacement characters, so a file with such a name can
// still be named in a message.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The system's texts for the errors that photos and folders commonly meet,
// by number, as the C library gives them in English. Only these are said in
// the window's language; any other stays as the system gives it.
struct SystemText {
    int code;
    const char* english;
};
// Each English text is also the lookup key, so changing a word here loses its translation.
constexpr SystemText kSystemTexts[] = {
    {EACCES, QT_TRANSLATE_NOOP("Failure", "Permission denied")},
    {EPERM, QT_TRANSLATE_NOOP("Failure", "Operation not permitted")},
    {ENOENT, QT_TRANSLATE_NOOP("Failure", "No such file or directory")},
    {ENOSPC, QT_TRANSLATE_NOOP("Failure", "No space left on device")},
    {EDQUOT, QT_TRANSLATE_NOOP("Failure", "Disk quota exceeded")},
    {EROFS, QT_TRANSLATE_NOOP("Failure", "Read-only file system")},
    {EEXIST, QT_TRANSLATE_NOOP("Failure", "File exists")},
    {EIO, QT_TRANSLATE_NOOP("Failure", "Input/output error")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("Failure", "File name too long")},
    {ENOTDIR, QT_TRANSLATE_NOOP("Failure", "Not a directory")},
    {EISDIR, QT_TRANSLATE_NOOP("Failure", "Is a directory")},
    {ELOOP, QT_TRANSLATE_NOOP("Failure", "Too many levels of symbolic links")},
    {EBUSY, QT_TRANSLATE_NOOP("Failure", "Device or resource busy")},
    {EFBIG, QT_TRANSLATE_NOOP("Failure", "File too large")},
    {EMFILE, QT_TRANSLATE_NOOP("Failure", "Too many open files")},
    {EXDEV, QT_TRANSLATE_NOOP("Failure", "Invalid cross-device link")},
    {EINVAL, QT_TRANSLATE_NOOP("Failure", "Invalid argument")},
};

QString systemText(std::error_code code)
{
    // The numbers in the table mean these errors only in the two standard categories; another
    // category may use the same number for something else.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        for (const SystemText& known : kSystemTexts) {
            if (known.code != code.value()) continue;
            // Untranslated, the system's own text is kept, exactly as the
            // core library gives it.
            const QString translated = tr(known.english);
            // translate() returns its key when there is no translation, so an equal text means
            // none was found. The loop then runs out without another match, as no number is listed
            // twice, and the system's text is used.
            if (translated != QLatin1String(known.english)) return translated;
        }
    }
    return fromUtf8(systemErrorText(code));
}

// "The date couldn’t be written (<reason>)."
QString notWritten(const QString& reason) { return tr("The date couldn\u2019t be written (%1).").arg(reason); }

// The details of WriteError::cantWrite that the writer gives; a metadata
// library's own details stay as they come.
[[maybe_unused]] const char* const kFixedDetails[] = {
    QT_TRANSLATE_NOOP("Failure", "the file has other names (hard links), which would keep the old contents"),
    QT_TRANSLATE_NOOP("Failure", "the file was changed by another program while the date was being written"),
    QT_TRANSLATE_NOOP("Failure", "its XMP metadata couldn\u2019t be read"),
    QT_TRANSLATE_NOOP("Failure", "its picture is too large to be checked safely"),
};

// Translates the reason given with a failed write. Details with a number are matched by shape, so
// "the photo is larger than 200 MB" gives 200 to the translated template.
QString detailText(const std::string& english)
{
    const QString text = fromUtf8(english);
    static const QRegularExpression photoTooLarge(QStringLiteral("^the photo is larger than (\\d+) MB$"));
    static const QRegularExpression sidecarTooLarge(QStringLiteral("^its XMP sidecar is larger than (\\d+) MB$"));
    static const QRegularExpression lowSpace(
        QStringLiteral("^the copy would leave less than (\\d+) MB free on the disk of the copies folder$"));
    if (auto m = photoTooLarge.match(text); m.hasMatch()) return tr("the photo is larger than %1 MB").arg(m.captured(1));
    if (auto m = sidecarTooLarge.match(text); m.hasMatch())
        return tr("its XMP sidecar is larger than %1 MB").arg(m.captured(1));
    if (auto m = lowSpace.match(text); m.hasMatch())
        return tr("the copy would leave less than %1 MB free on the disk of the copies folder").arg(m.captured(1));
    // Serves the fixed details above. A detail from elsewhere has no entry and comes back
    // unchanged.
    return QCoreApplication::translate(kContext, english.c_str());
}

QString writeErrorText(const WriteError& error)
{
    switch (error.code()) {
    case WriteError::Code::cantWrite:
        // The reason is optional; without one the sentence stands alone, with no empty brackets.
        return error.reason() ? notWritten(detailText(*error.reason())) : tr("The date couldn\u2019t be written.");
    case WriteError::Code::unreadable: return tr("The photo couldn\u2019t be read.");
    case WriteError::Code::cantCreate: return tr("Quillmere can\u2019t write this kind of file.");
    case WriteError::Code::changedPicture:
        return tr("Writing the date would have changed the picture, so the file was left alone.");
    case WriteError::Code::dateNotSaved:
        return tr("The new date didn\u2019t read back from the written file, so it was left alone.");
    case WriteError::Code::noSidecar: return tr("No sidecar could be made for this RAW file, so it was skipped.");
    case WriteError::Code::pictureUndecodable:
        return tr("The picture can\u2019t be decoded, so the check that it stays the same can\u2019t be made.");
    case WriteError::Code::damagedExif: return tr("The EXIF block is damaged and can\u2019t be changed safely.");
    }
    // A code that has no case above falls back to the error's own description.
    return fromUtf8(error.errorDescription());
}

QString fileErrorText(const FileError& error)
{
    const QString name = fromUtf8(fileNameOf(error.file));
    // Only saving and copying name this second place; the other actions leave it unused.
    const QString where = fromUtf8(fileNameOf(error.where()));
    const QString system = systemText(error.code);
    QString reason;
    // The values go into one arg() call, which replaces the markers in a single pass. With chained
    // calls, a file named "%2.jpg" would have part of its name replaced by the next value.
    switch (error.action) {
    case FileError::Action::open: reason = tr("The file \u201C%1\u201D couldn\u2019t be opened: %2").arg(name, system); break;
    case FileError::Action::save:
        reason = tr("The file \u201C%1\u201D couldn\u2019t be saved in the folder \u201C%2\u201D: %3").arg(name, where, system);
        break;
    case FileError::Action::copy:
        reason = tr("The file \u201C%1\u201D couldn\u2019t be copied to \u201C%2\u201D: %3").arg(name, where, system);
        break;
    case FileError::Action::replace:
        reason = tr("The file \u201C%1\u201D couldn\u2019t be replaced: %2").arg(name, system);
        break;
    case FileError::Action::setDates:
        reason = tr("The dates of the file \u201C%1\u201D couldn\u2019t be changed: %2").arg(name, system);
        break;
    case FileError::Action::remove:
        reason = tr("The file \u201C%1\u201D couldn\u2019t be removed: %2").arg(name, system);
        break;
    }
    // The reasons above have no full stop. Inside notWritten the outer sentence supplies it, after
    // the bracket: "The date couldn’t be written (The file “a.jpg” couldn’t be opened: Permission
    // denied)." Alone, the reason gets its own.
    return error.stoppedWrite ? notWritten(reason) : reason + QLatin1Char('.');
}

// The meaning of name, other and detail depends on the kind: other is a sidecar's partner, a
// folder or a kind of photo, and detail may be a ready text or a kind of photo.
QString refusalWords(const Refusal& refusal)
{
    using Kind = Refusal::Kind;
    const QString name = fromUtf8(refusal.name);
    const QString other = fromUtf8(refusal.other);
    switch (refusal.kind) {
    // The detail is one of the core's texts about a photo, so coreText translates it; the other
    // kinds insert their detail as it is.
    case Kind::problem: return coreText(refusal.detail);
    case Kind::copiesFolderIsLink:
        return tr("The folder \u201C%1\u201D is a symbolic link, not a folder, so no copy was written.").arg(name);
    case Kind::folderNameNotUtf8:
        return tr("The undo log can\u2019t record the name of the folder, which isn\u2019t valid UTF-8, so no photo was "
                  "changed.");
    case Kind::nameNotUtf8:
        return notWritten(tr("the undo log can\u2019t record its name, which isn\u2019t valid UTF-8"));
    case Kind::undoLogTooLarge:
        // The limit is in bytes, and shifting by 20 bits divides by 1,048,576, rounding down:
        // 67,108,864 gives 64 MB.
        return notWritten(tr("the undo log would grow beyond %1 MB").arg(QString::number(refusal.limit >> 20)));
    case Kind::undoLogNotSaved:
        return notWritten(tr("the undo log couldn\u2019t be saved: %1").arg(fromUtf8(refusal.detail)));
    case Kind::sharedSidecar:
        return notWritten(
            tr("it shares the sidecar \u201C%1\u201D with \u201C%2\u201D, which this batch writes first").arg(name, other));
    case Kind::outsideFolder:
        return tr("The file \u201C%1\u201D doesn\u2019t lie inside the folder \u201C%2\u201D, so it was left alone.")
            .arg(name, other);
    case Kind::throughLink:
        return tr("The file \u201C%1\u201D is reached through a symbolic link, so it was left alone.").arg(name);
    case Kind::kindMismatch:
        // An empty detail means the file is no photo at all; otherwise it holds the kind found.
        // With other "JPEG" and detail "PNG", the text says the log names a JPEG photo but the
        // file is a PNG photo.
        if (refusal.detail.empty())
            return tr("The undo log names \u201C%1\u201D as a %2 photo, but the file isn\u2019t a photo, so it was left "
                      "alone.")
                .arg(name, other);
        return tr("The undo log names \u201C%1\u201D as a %2 photo, but the file is a %3 photo, so it was left alone.")
            .arg(name, other, fromUtf8(refusal.detail));
    case Kind::leftAsChanged: return tr("Left as another program changed it: %1").arg(fromUtf8(refusal.detail));
    case Kind::text: return fromUtf8(refusal.detail);
    }
    // A kind without a case above gets the core's own wording.
    return fromUtf8(qm::refusalText(refusal));
}

} // namespace

QString failureText(const WriteFailure& failure)
{
    if (const auto* error = std::get_if<WriteError>(&failure)) return writeErrorText(*error);
    if (const auto* error = std::get_if<FileError>(&failure)) return fileErrorText(*error);
    // Being neither of the two above, the failure must be a Refusal. std::get throws if it isn't,
    // so a new alternative in WriteFailure needs its own branch before this line.
    return refusalWords(std::get<Refusal>(failure));
}

} // namespace qm::views
