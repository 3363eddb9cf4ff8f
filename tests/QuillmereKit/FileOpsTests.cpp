/*
 * Runs the FileOps functions against a real file system and states the contract their callers rely
 * on: which items are refused, with which error, and what is left on disk afterwards. Each test
 * builds its files, links and pipes in a TempFolder of its own, so tests share no state and can
 * run in any order. Results are mostly checked by independent means, such as std::filesystem, stat
 * and readWholeFile, so that a mistake in one FileOps function is not hidden by another. ASSERT
 * guards a value that later lines depend on, while EXPECT lets the test go on and report more. The
 * pipes have no writer, so a function that opened one and waited would hang the test instead of
 * failing it.
 */
#include "QuillmereKit/Platform/FileOps.h"

#include "ReaderFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qm;
using qm::readerfixtures::readWholeFile;
using qm::readerfixtures::TempFolder;
using qm::readerfixtures::writeFile;

namespace {

// Turns a listing into a map from file name to the regular-file flag, so that tests compare whole
// folders without depending on the order of the entries. A failed listing is reported here and
// gives an empty map, which then also differs from a non-empty expectation.
std::map<std::string, std::optional<bool>> listing(const fs::path& folder)
{
    auto entries = FileOps::listVisible(folder);
    EXPECT_TRUE(entries.has_value()) << folder;
    std::map<std::string, std::optional<bool>> names;
    if (entries)
        for (const auto& entry : *entries) {
            // Entries must carry the folder path exactly as it was passed in, not a resolved or
            // relative form of it.
            EXPECT_EQ(entry.url.parent_path(), folder);
            names[entry.url.filename().string()] = entry.isRegularFile;
        }
    return names;
}

// Follows links, as stat does. The mask drops the file type and keeps the permission, set-id and
// sticky bits: a regular file's 0100640 becomes 0640. If stat fails, the zeroed struct makes the
// result 0.
mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Whether two files hold the same bytes, read a piece at a time.
bool sameBytes(const fs::path& a, const fs::path& b)
{
    // A file that cannot be opened sets the fail bit but not the end-of-file bit, so the loop is
    // skipped and the last line returns false.
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::string x(1 << 20, '\0'), y(1 << 20, '\0');
    while (first && second) {
        first.read(x.data(), std::streamsize(x.size()));
        second.read(y.data(), std::streamsize(y.size()));
        // Only gcount() bytes of each buffer are valid after a short read; the rest is left from
        // the piece before. For two files of 64 MiB there are 64 full reads, then a 65th that gets
        // 0 bytes and sets end-of-file on both, which ends the loop.
        if (first.gcount() != second.gcount() || x.compare(0, std::size_t(first.gcount()), y, 0, std::size_t(second.gcount())) != 0)
            return false;
    }
    return first.eof() && second.eof();
}

// Goes through seconds since the Unix epoch, the same route the tests use for fixed dates, so the
// result can be compared with the times FileOps reports.
Instant nowInstant()
{
    using namespace std::chrono;
    return instantFromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
}

} // namespace

TEST(FileOpsListing, TopLevelWithoutHiddenEntriesTellsRegularFiles)
{
    TempFolder folder;
    writeFile(folder / "a.jpg", "a");
    writeFile(folder / ".hidden", "h");
    writeFile(folder / "._a.jpg", "companion");
    fs::create_directory(folder / "sub");
    writeFile(folder / "sub" / "inner.jpg", "i");
    fs::create_directory(folder / ".git");
    // The link points at a regular file and is still expected as false, because the flag describes
    // the entry itself and not its target.
    fs::create_symlink(folder / "a.jpg", folder / "link.jpg");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    // The three names that start with a dot are left out, and so is sub/inner.jpg, since a listing
    // does not descend.
    std::map<std::string, std::optional<bool>> expected{
        {"a.jpg", true}, {"sub", false}, {"link.jpg", false}, {"pipe", false}};
    EXPECT_EQ(listing(folder.path()), expected);
}

// A path that is absent and one that is not a folder must give different errors; neither may pass
// for an empty folder.
TEST(FileOpsListing, FailsForAMissingFolderAndForAFile)
{
    TempFolder folder;
    writeFile(folder / "file.jpg", "x");
    auto missing = FileOps::listVisible(folder / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    auto file = FileOps::listVisible(folder / "file.jpg");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), std::errc::not_a_directory);
}

TEST(FileOpsTimes, ReadsModificationAndBirthTimes)
{
    TempFolder folder;
    // Taken before the file is made, so that it is a lower bound for the birth time.
    Instant before = nowInstant();
    writeFile(folder / "a.jpg", "a");
    // 2003-07-14 16:22:05.25 UTC, a fraction that a double holds exactly.
    const Instant modified = instantFromUnix(1058199725.25);
    ASSERT_TRUE(FileOps::setModificationDate(folder / "a.jpg", modified));

    auto times = FileOps::times(folder / "a.jpg");
    ASSERT_TRUE(times);
    ASSERT_TRUE(times->modified);
    EXPECT_DOUBLE_EQ(*times->modified, modified);
    // The birth time is there where the file system records one (ext4, xfs,
    // btrfs, tmpfs on recent kernels); it is the moment the file was made.
    if (times->created) {
        // The margin of 2 on both sides is needed because file systems may stamp files from a
        // coarser clock that runs slightly behind the system clock; an exact bound could fail by a
        // fraction of a second.
        EXPECT_GE(*times->created, before - 2);
        EXPECT_LE(*times->created, nowInstant() + 2);
    }

    auto missing = FileOps::times(folder / "gone.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(FileOpsRead, ReadsOrdinaryFilesAndRefusesOthersWithoutWaiting)
{
    TempFolder folder;
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
    writeFile(folder / "big.bin", bytes);
    writeFile(folder / "empty.xmp", "");
    fs::create_directory(folder / "dir.xmp");
    ASSERT_EQ(::mkfifo((folder / "pipe.xmp").c_str(), 0600), 0);

    // The fallback "?" makes a failed read show up as a mismatch. It matters most for the empty
    // file below, where an empty fallback would make failure look like success.
    EXPECT_EQ(FileOps::readFile(folder / "big.bin").value_or("?"), bytes);
    EXPECT_EQ(FileOps::readFile(folder / "empty.xmp").value_or("?"), "");

    struct Case {
        const char* name;
        std::errc error;
    };
    // Each refusal has its own error, so a caller can tell a missing file from an item of the
    // wrong kind. The pipe has to be refused without waiting for a writer, as none ever comes.
    for (const Case& c : {Case{"dir.xmp", std::errc::is_a_directory}, Case{"pipe.xmp", std::errc::invalid_argument},
                          Case{"gone.xmp", std::errc::no_such_file_or_directory}}) {
        auto result = FileOps::readFile(folder / c.name);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

// The comparison of a written file with the bytes written: exact in size and
// in every byte, across the pieces it is read in (here 600 KB, over two
// piece boundaries), and false for anything but an ordinary file.
TEST(FileOpsRead, HoldsExactlyComparesEveryByteAndTheSize)
{
    TempFolder folder;
    std::string bytes(600000, '\0');
    // Adding i / 7 stretches the repeat of the pattern from 256 bytes to 1792 (7 × 256). That
    // length divides no power of two, so comparing one piece with the bytes of another cannot go
    // unnoticed when pieces are a power of two long.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 7);
    // Gives a view of the string's bytes without copying them, so the string must outlive the
    // span.
    auto span = [](const std::string& text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    // This copy and the next keep the size and differ in a single bit, one in the last byte (index
    // 599999) and one halfway. Only a comparison of the contents up to the very end can tell them
    // apart from the original.
    std::string lastChanged = bytes;
    lastChanged.back() ^= 1;
    std::string middleChanged = bytes;
    middleChanged[300000] ^= 0x80;
    writeFile(folder / "same.tif", bytes);
    writeFile(folder / "last.tif", lastChanged);
    writeFile(folder / "middle.tif", middleChanged);
    // The short and the long file agree with the expected bytes as far as both go, so only the
    // size gives them away.
    writeFile(folder / "short.tif", bytes.substr(0, bytes.size() - 1));
    writeFile(folder / "long.tif", bytes + "x");
    writeFile(folder / "empty.tif", "");
    fs::create_directory(folder / "dir.tif");
    // Reading through this link would give exactly the right bytes, yet false is expected: the
    // name itself must be an ordinary file.
    fs::create_symlink(folder / "same.tif", folder / "link.tif");
    ASSERT_EQ(::mkfifo((folder / "pipe.tif").c_str(), 0600), 0);

    struct Case {
        const char* name;
        bool same;
    };
    for (const Case& c : {Case{"same.tif", true}, Case{"last.tif", false}, Case{"middle.tif", false},
                          Case{"short.tif", false}, Case{"long.tif", false}, Case{"dir.tif", false},
                          Case{"link.tif", false}, Case{"pipe.tif", false}, Case{"gone.tif", false}})
        EXPECT_EQ(FileOps::holdsExactly(folder / c.name, span(bytes)), c.same) << c.name;
    // An empty file holds exactly an empty span. The line after it checks that the lack of any
    // differing byte is not enough when bytes were expected.
    EXPECT_TRUE(FileOps::holdsExactly(folder / "empty.tif", {}));
    EXPECT_FALSE(FileOps::holdsExactly(folder / "empty.tif", span(bytes)));
}

TEST(FileOpsWrite, WriteIfAbsentRefusesAnExistingItemAndLeavesItAlone)
{
    TempFolder folder;
    ASSERT_TRUE(FileOps::writeIfAbsent(folder / "new.jpg", "fresh"));
    EXPECT_EQ(readWholeFile(folder / "new.jpg"), "fresh");

    auto again = FileOps::writeIfAbsent(folder / "new.jpg", "other");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::errc::file_exists);
    EXPECT_EQ(readWholeFile(folder / "new.jpg"), "fresh");

    // A folder counts as an existing item too: the write fails and the folder stays.
    fs::create_directory(folder / "taken.jpg");
    EXPECT_FALSE(FileOps::writeIfAbsent(folder / "taken.jpg", "x"));
    EXPECT_TRUE(fs::is_directory(folder / "taken.jpg"));

    // The parent folder is not created on the way; its absence is reported.
    auto noFolder = FileOps::writeIfAbsent(folder / "missing" / "a.jpg", "x");
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error(), std::errc::no_such_file_or_directory);
}

TEST(FileOpsFlush, AFlusherAnswersForEveryPath)
{
    // More files than flushing threads, with the ones that cannot be
    // flushed among them: each answer belongs to its own path.
    TempFolder folder;
    writeFile(folder / "target.jpg", "t");
    fs::create_symlink(folder / "target.jpg", folder / "link.jpg");
    std::vector<fs::path> paths;
    // Keyed by position in paths, so every pass of the loop below must push exactly one path. That
    // is why the branch for the link pushes its own path before it continues.
    std::map<std::size_t, std::errc> refused;
    for (std::size_t i = 0; i < 40; ++i) {
        const fs::path path = folder / ("photo" + std::to_string(i) + ".jpg");
        if (i == 3 || i == 31) {
            refused[i] = std::errc::no_such_file_or_directory;  // never written
        } else if (i == 17) {
            paths.push_back(folder / "link.jpg");  // links are not followed
            refused[i] = std::errc::too_many_symbolic_link_levels;
            continue;
        } else {
            writeFile(path, "bytes " + std::to_string(i));
        }
        paths.push_back(path);
    }
    std::vector<std::future<FileOps::Result<void>>> pending;
    {
        // Three threads serve 40 paths, so requests have to queue and may finish out of order. The
        // inner scope ends the flusher's life before any answer is looked at.
        FileOps::Flusher flusher(3);
        for (const fs::path& path : paths) pending.push_back(flusher.flush(path));
    }  // waits for every flush handed in
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A wait of zero seconds only asks whether the answer is there. With get() alone, the test
        // would block on an unfinished flush and not notice that the destructor had returned too
        // early.
        ASSERT_EQ(pending[i].wait_for(std::chrono::seconds(0)), std::future_status::ready) << paths[i];
        const FileOps::Result<void> result = pending[i].get();
        if (auto it = refused.find(i); it != refused.end()) {
            ASSERT_FALSE(result) << paths[i];
            EXPECT_EQ(result.error(), it->second) << paths[i];
        } else {
            EXPECT_TRUE(result) << paths[i];
        }
    }
}

TEST(FileOpsFlush, AFileSystemIsFlushedWholeOnlyWhereThatFlushesEachFile)
{
    TempFolder folder;
    writeFile(folder / "a.jpg", "new");
    const auto held = FileOps::HeldFolder::open(folder.path());
    ASSERT_TRUE(held);
    EXPECT_TRUE(FileOps::flushFileSystem(*held));
    // The device it names is the folder's own.
    if (const auto device = FileOps::wholeFlushDevice(*held)) {
        EXPECT_EQ(*device, FileOps::identity(folder.path()).value().device);
    }
    // A file system that keeps no files of its own, and a folder not held.
    const auto proc = FileOps::HeldFolder::open("/proc", FileOps::HeldFolder::LastLink::follow);
    ASSERT_TRUE(proc);
    EXPECT_FALSE(FileOps::wholeFlushDevice(*proc));
    EXPECT_FALSE(FileOps::wholeFlushDevice(FileOps::HeldFolder{}));
    const auto none = FileOps::flushFileSystem(FileOps::HeldFolder{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), std::errc::bad_file_descriptor);

    // Files flushed together: with one flush of the file system, or, where
    // that fails, each on its own, whose failure is the result.
    FileOps::Flusher flusher;
    EXPECT_TRUE(flusher.flushTogether(*held, {"a.jpg"}).get());
    // A default HeldFolder has no open descriptor, so both the whole flush and the flush of a.jpg
    // on its own must fail. The error of the latter is what the future delivers.
    const auto unheld = flusher.flushTogether(FileOps::HeldFolder{}, {"a.jpg"}).get();
    ASSERT_FALSE(unheld);
    EXPECT_EQ(unheld.error(), std::errc::bad_file_descriptor);
}

TEST(FileOpsWrite, WriteAtomicallyReplacesAndLeavesNothingAside)
{
    TempFolder folder;
    ASSERT_TRUE(FileOps::writeAtomically(folder / "IMG_1.xmp", "first"));
    ASSERT_TRUE(FileOps::writeAtomically(folder / "IMG_1.xmp", "second"));
    EXPECT_EQ(readWholeFile(folder / "IMG_1.xmp"), "second");
    // No temporary file stays behind, hidden or not.
    size_t count = 0;
    // directory_iterator also returns names that start with a dot, which listVisible would leave
    // out, so a forgotten temporary file is counted whatever its name.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++count;
    EXPECT_EQ(count, 1u);

    EXPECT_FALSE(FileOps::writeAtomically(folder / "missing" / "a.xmp", "x"));
}

TEST(FileOpsWrite, WriteAtomicallyThatCannotRenameRemovesItsTemporaryFile)
{
    TempFolder folder;
    // A file cannot be renamed over a folder, so the step that fails is the last one, when the
    // temporary file already exists and has to be cleaned up.
    fs::create_directory(folder / "IMG_1.xmp"); // a folder in the way, not empty
    writeFile(folder / "IMG_1.xmp" / "inside", "keep");
    auto result = FileOps::writeAtomically(folder / "IMG_1.xmp", "new");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message().empty());
    EXPECT_EQ(readWholeFile(folder / "IMG_1.xmp" / "inside"), "keep");
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++count;
    // The one remaining entry is the folder IMG_1.xmp itself; the file inside it is not counted,
    // because the iterator stays at the top level.
    EXPECT_EQ(count, 1u);
}

TEST(FileOpsWrite, WriteAtomicallyFailureLeavesTheOldFile)
{
    // Root may write to the folder despite its mode, so the failure this test needs would not
    // happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempFolder folder;
    fs::create_directory(folder / "locked");
    writeFile(folder / "locked" / "a.xmp", "old");
    // Without write permission on the folder no entry can be created or renamed in it, while a.xmp
    // can still be read for the check at the end. The file's own mode is not changed, so the
    // refusal comes from the folder.
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto result = FileOps::writeAtomically(folder / "locked" / "a.xmp", "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::permission_denied);
    EXPECT_FALSE(result.error().message().empty());
    EXPECT_EQ(readWholeFile(folder / "locked" / "a.xmp"), "old");
}

TEST(FileOpsReplace, ReplacementTakesThePlaceAndThePermissionsOfTheOriginal)
{
    TempFolder folder;
    writeFile(folder / "photo.jpg", "old");
    // The original gets 0640 and the replacement 0600, so the mode seen afterwards tells whose
    // permissions were kept: contents come from the new file, mode from the old one.
    fs::permissions(folder / "photo.jpg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    writeFile(folder / ".quillmere-X.jpg", "new");
    fs::permissions(folder / ".quillmere-X.jpg", fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(FileOps::replaceItem(folder / "photo.jpg", folder / ".quillmere-X.jpg"));
    EXPECT_EQ(readWholeFile(folder / "photo.jpg"), "new");
    EXPECT_EQ(modeOf(folder / "photo.jpg"), 0640u);
    EXPECT_FALSE(fs::exists(folder / ".quillmere-X.jpg"));

    // Without an original nothing is moved.
    writeFile(folder / ".quillmere-Y.jpg", "other");
    // The replacement must survive this failure, since it may be the only copy of the new
    // contents.
    EXPECT_FALSE(FileOps::replaceItem(folder / "gone.jpg", folder / ".quillmere-Y.jpg"));
    EXPECT_TRUE(fs::exists(folder / ".quillmere-Y.jpg"));
    EXPECT_FALSE(fs::exists(folder / "gone.jpg"));
}

TEST(FileOpsWrite, WriteAtomicallyKeepsThePermissionsOfTheFileItReplaces)
{
    TempFolder folder;
    writeFile(folder / "a.xmp", "old");
    fs::permissions(folder / "a.xmp", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // The mode argument 0644 applies to new files only. Here the existing file's 0600 wins, so
    // that rewriting a private file does not open it to others.
    ASSERT_TRUE(FileOps::writeAtomically(folder / "a.xmp", "new", 0644));
    EXPECT_EQ(readWholeFile(folder / "a.xmp"), "new");
    EXPECT_EQ(modeOf(folder / "a.xmp"), 0600u);
    // A new file gets the mode asked for, exactly.
    ASSERT_TRUE(FileOps::writeAtomically(folder / "b.xmp", "new", 0640));
    EXPECT_EQ(modeOf(folder / "b.xmp"), 0640u);
    // 0606 shows that the process's umask has no say: a common umask of 022 would turn it into
    // 0604.
    ASSERT_TRUE(FileOps::writeIfAbsent(folder / "c.jpg", "new", FileOps::Flush::none, 0606));
    EXPECT_EQ(modeOf(folder / "c.jpg"), 0606u);
}

TEST(FileOpsRename, RenameNoReplaceNeverReplacesAnItem)
{
    TempFolder folder;
    writeFile(folder / ".hidden", "copy");
    writeFile(folder / "taken.jpg", "someone else's");
    // A plain rename would silently replace taken.jpg. After the refusal both files must still be
    // there with their own contents.
    auto refused = FileOps::renameNoReplace(folder / ".hidden", folder / "taken.jpg");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::file_exists);
    EXPECT_EQ(readWholeFile(folder / "taken.jpg"), "someone else's");
    EXPECT_EQ(readWholeFile(folder / ".hidden"), "copy");

    ASSERT_TRUE(FileOps::renameNoReplace(folder / ".hidden", folder / "free.jpg"));
    EXPECT_EQ(readWholeFile(folder / "free.jpg"), "copy");
    EXPECT_FALSE(fs::exists(folder / ".hidden"));
}

TEST(FileOpsRead, ReadFileTellsWhichFileItRead)
{
    TempFolder folder;
    writeFile(folder / "a.jpg", "abc");
    FileOps::FileIdentity read;
    ASSERT_TRUE(FileOps::readFile(folder / "a.jpg", &read));
    const auto now = FileOps::identity(folder / "a.jpg");
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->sameContents(read));
    EXPECT_EQ(read.size, 3);
    EXPECT_EQ(read.links, 1u);

    // Another file under the name, or the same file grown, is not the one read.
    writeFile(folder / "b.jpg", "abc");
    // The new a.jpg has the same name, size and bytes as the one that was read, but is a different
    // file, so its identity must not match.
    fs::rename(folder / "b.jpg", folder / "a.jpg");
    EXPECT_FALSE(FileOps::identity(folder / "a.jpg")->sameContents(read));
    // Reads again to take the identity of the file now in place. Otherwise the check below would
    // pass because of the rename and say nothing about the growth from 3 to 4 bytes.
    ASSERT_TRUE(FileOps::readFile(folder / "a.jpg", &read));
    writeFile(folder / "a.jpg", "abcd");
    EXPECT_FALSE(FileOps::identity(folder / "a.jpg")->sameContents(read));
}

// Asking the kernel to read a photo ahead changes nothing of what is seen:
// the identity is that of the item at the name, a link is not followed and a
// pipe does not stall the caller (nor does anything that is not a file).
TEST(FileOpsRead, AnIdentityReadAheadIsTheIdentityOfTheItemThere)
{
    TempFolder folder;
    writeFile(folder / "a.jpg", std::string(200000, 'p'));
    writeFile(folder / "empty.jpg", "");
    fs::create_directory(folder / "folder.jpg");
    fs::create_symlink(folder / "a.jpg", folder / "link.jpg");
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
    auto held = FileOps::HeldFolder::open(folder.path());
    ASSERT_TRUE(held);
    for (const char* name : {"a.jpg", "empty.jpg", "folder.jpg", "link.jpg", "pipe.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        // The result is not looked at: this is only a hint for up to 1 MiB, which must neither
        // block on the pipe nor alter what the two calls below see.
        FileOps::readAhead(folder / name, std::uint64_t(1) << 20);
        const auto plain = FileOps::identity(*held, name);
        const auto ahead = FileOps::identityReadingAhead(*held, name);
        ASSERT_EQ(plain.has_value(), ahead.has_value());
        // Taken for the missing name, where both calls must fail with the same error; there is no
        // identity to compare.
        if (!plain) {
            EXPECT_EQ(plain.error(), ahead.error());
            continue;
        }
        EXPECT_TRUE(plain->sameContents(*ahead));
        EXPECT_EQ(plain->mode, ahead->mode);
    }
}

TEST(FileOpsCopy, CopiesContentsPermissionsAndModificationDateButNeverOverwrites)
{
    TempFolder folder;
    std::string bytes(100000, 'r');
    writeFile(folder / "IMG_1.NEF", bytes);
    // Read-only even for its owner, so the copy has to end up read-only too although its data must
    // be written first. The date can still be set below, because the owner of a file may set its
    // times without write permission.
    fs::permissions(folder / "IMG_1.NEF", fs::perms::owner_read | fs::perms::group_read);
    const Instant modified = instantFromUnix(1058199725.0);
    ASSERT_TRUE(FileOps::setModificationDate(folder / "IMG_1.NEF", modified));
    fs::create_directory(folder / "copies");

    ASSERT_TRUE(FileOps::copyFile(folder / "IMG_1.NEF", folder / "copies" / "IMG_1.NEF"));
    EXPECT_EQ(readWholeFile(folder / "copies" / "IMG_1.NEF"), bytes);
    EXPECT_EQ(modeOf(folder / "copies" / "IMG_1.NEF"), 0440u);
    // Writing data moves a file's modification date, so this holds only if the date is set after
    // the last byte has been written.
    EXPECT_DOUBLE_EQ(FileOps::times(folder / "copies" / "IMG_1.NEF")->modified.value_or(0), modified);

    writeFile(folder / "copies" / "IMG_2.NEF", "keep");
    auto refused = FileOps::copyFile(folder / "IMG_1.NEF", folder / "copies" / "IMG_2.NEF");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::file_exists);
    EXPECT_EQ(readWholeFile(folder / "copies" / "IMG_2.NEF"), "keep");

    EXPECT_FALSE(FileOps::copyFile(folder / "gone.NEF", folder / "copies" / "gone.NEF"));
    // A source that cannot be opened must not leave an empty file at the destination.
    EXPECT_FALSE(fs::exists(folder / "copies" / "gone.NEF"));
}

TEST(FileOpsCopy, ASparseFileKeepsItsHoles)
{
    // 64 MB long with 64 KB of data: at the start, in the middle, and none
    // at the end (a trailing hole, which only the final length makes).
    TempFolder folder;
    const fs::path original = folder / "IMG_1.NEF";
    constexpr off_t length = off_t(64) << 20;
    const std::string piece(32 << 10, 'd');
    {
        const int fd = ::open(original.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), 0), ssize_t(piece.size()));
        // Writing at 32 MiB leaves a hole after the first 32 KiB. The data then ends at 33587200,
        // and ftruncate extends the file to 67108864 with nothing written in between.
        ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), length / 2), ssize_t(piece.size()));
        ASSERT_EQ(::ftruncate(fd, length), 0);
        ASSERT_EQ(::close(fd), 0);
    }
    const std::uint64_t allocated = FileOps::allocatedBytes(original).value_or(0);
    // With holes only about 64 KiB should be allocated. Half the length or more means the holes
    // were filled in, and 0 means the figure is unavailable or says nothing, so there is no
    // baseline for the copy.
    if (allocated == 0 || allocated >= std::uint64_t(length) / 2)
        GTEST_SKIP() << "the file system of " << folder.path() << " keeps no holes";

    const fs::path copy = folder / "copy.NEF";
    ASSERT_TRUE(FileOps::copyFile(original, copy));
    EXPECT_EQ(fs::file_size(copy), std::uintmax_t(length));
    // The extra 1 MiB allows for differences in how the file system allots blocks, and is still
    // far below the 64 MiB of a filled-in copy. The huge fallback makes a failed query fail the
    // check.
    EXPECT_LE(FileOps::allocatedBytes(copy).value_or(UINT64_MAX), allocated + (std::uint64_t(1) << 20));
    EXPECT_TRUE(sameBytes(copy, original));

    // The same through two descriptors, and a source that is one hole.
    const fs::path empty = folder / "empty.NEF";
    {
        const int fd = ::open(empty.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, length), 0);
        ASSERT_EQ(::close(fd), 0);
    }
    const int from = ::open(empty.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open((folder / "empty copy.NEF").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    // This source has no data at all, so nothing is written that could give the copy its size; the
    // length passed in has to set it.
    EXPECT_TRUE(FileOps::copyContents(from, to, std::uint64_t(length)));
    ::close(from);
    ::close(to);
    EXPECT_EQ(fs::file_size(folder / "empty copy.NEF"), std::uintmax_t(length));
    // The fallback must not be 0 here, or a failed query would count as a copy without any
    // allocated blocks.
    EXPECT_EQ(FileOps::allocatedBytes(folder / "empty copy.NEF").value_or(UINT64_MAX), 0u);
}

TEST(FileOpsFolders, RemoveExistsAndCreateDirectories)
{
    TempFolder folder;
    ASSERT_TRUE(FileOps::createDirectories(folder / "a" / "b" / "c"));
    EXPECT_TRUE(FileOps::createDirectories(folder / "a" / "b")); // already there
    EXPECT_TRUE(FileOps::exists(folder / "a" / "b" / "c"));

    writeFile(folder / "file", "x");
    // An existing folder counts as success, but a file of that name does not, whether it is the
    // last part of the path or, as in the next line, a parent.
    EXPECT_FALSE(FileOps::createDirectories(folder / "file"));
    EXPECT_FALSE(FileOps::createDirectories(folder / "file" / "sub"));

    ASSERT_TRUE(FileOps::remove(folder / "file"));
    EXPECT_FALSE(FileOps::exists(folder / "file"));
    // Removing something that is already gone is reported as an error, so callers that do not mind
    // have to accept this one themselves.
    auto again = FileOps::remove(folder / "file");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::errc::no_such_file_or_directory);
    // Removal is not recursive: a folder with anything in it is refused, which keeps a wrong path
    // from taking a whole tree with it.
    EXPECT_FALSE(FileOps::remove(folder / "a")); // not empty
}
