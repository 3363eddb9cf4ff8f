// Replacing a self-contained folder copy: finding the copy from its marker,
// refusing hostile archives with the copy left as it was, a good archive
// taking the copy's place, and the two-rename path where the file system
// cannot exchange two names.

#include "FolderArchives.h"

#include "Tillerbrook/FolderCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace qm::updates::test {
namespace {

// Each test gets a new temporary folder with a fresh old copy in it, and `before` holds that
// copy's tree as first made. A test proves that a refused update changed nothing by comparing
// treeOf(copy.root) with `before` and by finding only "Quillmere" in the parent folder.
class FolderCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a folder
        // that was never made.
        ASSERT_TRUE(folder.isValid());
        // The path has its links resolved, as copy.root has, so that paths built from either
        // compare equal as text.
        parent = QFileInfo(folder.path()).canonicalFilePath();
        copy = makeInstalledCopy(parent);
        before = treeOf(copy.root);
    }

    // Hidden and system entries are listed too, so that a work folder or a dangling link left
    // beside the copy by an update shows up.
    QStringList parentEntries() const
    {
        return QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir folder;
    QString parent;
    FolderCopy copy;
    QMap<QString, QByteArray> before;
};

TEST_F(FolderCopyTest, GoodArchiveTakesTheCopysPlace)
{
    // The second round installs the old copy over the first round's result: the old program, the
    // marker and lib/libold.so are written into the folder that is already there. The xz archive
    // therefore has an old library to drop again.
    for (const ArchiveFilter filter : {ArchiveFilter::gzip, ArchiveFilter::xz}) {
        const QByteArray archive = makeArchive(goodEntries(), filter);
        const auto replaced = replaceFolderCopy(copy, archive);
        ASSERT_TRUE(replaced) << replaced.error().toStdString();
        EXPECT_EQ(parentEntries(), QStringList{"Quillmere"});
        const auto tree = treeOf(copy.root);
        EXPECT_EQ(tree.value("bin/quillmere"), "new program");
        EXPECT_EQ(tree.value("lib/libthing.so.1.2"), "new library");
        EXPECT_FALSE(tree.contains("lib/libold.so"));
        // The archive stores the relative target "libthing.so.1.2"; symLinkTarget gives it as an
        // absolute path, which must lie under the copy's final root.
        EXPECT_EQ(QFileInfo(copy.root + "/lib/libthing.so.1").symLinkTarget(), copy.root + "/lib/libthing.so.1.2");
        // Opening this file follows two links: "../../lib/libthing.so.1" climbs from share/doc to
        // the root and down to lib, and that link leads on to libthing.so.1.2.
        QFile link(copy.root + "/share/doc/library");
        ASSERT_TRUE(link.open(QIODevice::ReadOnly));
        EXPECT_EQ(link.readAll(), "new library");
        const QFileInfo program(copy.executablePath());
        EXPECT_TRUE(program.isExecutable());
        EXPECT_FALSE(program.permissions() & QFileDevice::WriteOther);
        // The next update of the same copy works as well.
        copy = makeInstalledCopy(parent);
    }
}

TEST_F(FolderCopyTest, HostileArchivesAreRefusedAndTheCopyIsLeftAsItWas)
{
    const std::string top = "Quillmere-2.0";
    // A case starts from the good entries, leaves out those whose path is in `drop`, then appends
    // `extra`. Limits not given are the defaults.
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> extra;
        UnpackLimits limits = {};
        std::vector<std::string> drop = {};
    };
    // Each limit lets the good entries pass and stops only its own case. The good files hold 34
    // bytes in all against 8,192 zeros; there are 8 good entries against 18 with the ten added;
    // and a/b/c/d lies four levels below the top folder, where the good entries reach three.
    UnpackLimits small;
    small.maxBytes = 4'096;
    UnpackLimits fewEntries;
    fewEntries.maxEntries = 12;
    UnpackLimits shallow;
    shallow.maxDepth = 3;
    std::vector<ArchiveEntry> many;
    for (int i = 0; i < 10; ++i) many.push_back(fileEntry(top + "/share/f" + std::to_string(i), "x"));
    // Some cases look harmless by name alone. In "link climbing after descending", the target
    // "lib/self/.." reads as "lib" when its parts are cancelled as text, but lib/self leads to the
    // top folder, so the ".." after it leaves the archive's tree. In "entry through a link" the
    // file's path stays inside the top folder yet passes through a link made just before it.
    const Case cases[] = {
        {"absolute path", {fileEntry("/tmp/quillmere-evil", "x")}},
        {"dot-dot", {fileEntry(top + "/../evil", "x")}},
        {"dot-dot inside", {fileEntry(top + "/bin/../../evil", "x")}},
        {"outside the top folder", {fileEntry("Other/evil", "x")}},
        {"file at the top", {fileEntry("evil", "x")}},
        {"absolute link", {linkEntry(top + "/lib/passwd", "/etc/passwd")}},
        {"link climbing out", {linkEntry(top + "/lib/up", "../../outside")}},
        {"link climbing after descending", {linkEntry(top + "/lib/self", ".."), linkEntry(top + "/out", "lib/self/..")}},
        {"entry through a link", {linkEntry(top + "/linked", "lib"), fileEntry(top + "/linked/evil", "x")}},
        {"hard link", {hardLinkEntry(top + "/bin/again", top + "/bin/quillmere")}},
        {"character device", {specialEntry(top + "/null", AE_IFCHR)}},
        {"fifo", {specialEntry(top + "/pipe", AE_IFIFO)}},
        {"set-user-ID", {fileEntry(top + "/bin/helper", "x", 04755)}},
        {"set-group-ID", {fileEntry(top + "/bin/helper", "x", 02755)}},
        {"duplicate file", {fileEntry(top + "/bin/quillmere", "second", 0755)}},
        {"file over a folder", {fileEntry(top + "/lib", "x")}},
        {"size bomb", {fileEntry(top + "/share/zeros", std::string(8'192, '\0'))}, small},
        {"entry-count bomb", many, fewEntries},
        {"too deep", {fileEntry(top + "/a/b/c/d", "x")}, shallow},
        {"no executable", {}, {}, {top + "/bin/quillmere"}},
        {"executable not executable", {fileEntry(top + "/bin/quillmere", "new program")}, {}, {top + "/bin/quillmere"}},
        {"executable is a link", {linkEntry(top + "/bin/quillmere", "../lib/libthing.so.1.2")}, {},
         {top + "/bin/quillmere"}},
        {"no marker", {}, {}, {top + "/bin/quillmere-folder-copy"}},
        {"other marker", {fileEntry(top + "/bin/quillmere-folder-copy", ".")}, {}, {top + "/bin/quillmere-folder-copy"}},
    };
    // All cases share one installed copy without making it anew, since each refusal has to leave
    // it equal to `before`.
    for (const Case& c : cases) {
        std::vector<ArchiveEntry> entries;
        for (const ArchiveEntry& e : goodEntries(top))
            if (std::find(c.drop.begin(), c.drop.end(), e.path) == c.drop.end()) entries.push_back(e);
        // Extras come last, so a case can swap an entry by dropping it and adding another with the
        // same path, and "duplicate file" meets a path that was already unpacked.
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        const auto replaced = replaceFolderCopy(copy, makeArchive(entries), c.limits);
        EXPECT_FALSE(replaced) << c.name;
        EXPECT_EQ(treeOf(copy.root), before) << c.name;
        EXPECT_EQ(parentEntries(), QStringList{"Quillmere"}) << c.name;
    }
    // The absolute path lies outside the parent folder, where the checks in the loop would not see
    // it.
    EXPECT_FALSE(QFileInfo::exists("/tmp/quillmere-evil"));
}

TEST_F(FolderCopyTest, BytesThatAreNoArchiveAreRefused)
{
    // A script, a gzip header with nothing sound behind it, and nothing.
    const QByteArray badStream = makeArchive(goodEntries()).left(10) + QByteArray(200, 'x');
    // One copy serves all three inputs, as a refusal must change neither the copy nor its parent
    // folder.
    for (const QByteArray& bytes : {QByteArray("#!/bin/sh\necho hello\n"), badStream, QByteArray()}) {
        EXPECT_FALSE(replaceFolderCopy(copy, bytes));
        EXPECT_EQ(treeOf(copy.root), before);
        EXPECT_EQ(parentEntries(), QStringList{"Quillmere"});
    }
}

TEST_F(FolderCopyTest, WithoutExchangeTwoRenamesReplaceOrPutTheCopyBack)
{
    int plainRenames = 0;
    int failAtPlainRename = 0;
    // Takes the place of the real rename call. An exchange fails with EINVAL, as renameat2 does on
    // a file system that lacks it; other renames are counted and passed on with their flags,
    // except the one whose number is failAtPlainRename.
    const FolderRename noExchange = [&](int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
        if (flags & RENAME_EXCHANGE) {
            errno = EINVAL;
            return -1;
        }
        // The count is raised before it is compared, so the first rename is number 1 and a
        // failAtPlainRename of 0 lets them all through.
        if (++plainRenames == failAtPlainRename) {
            errno = EIO;
            return -1;
        }
        return ::renameat2(fromFolder, from, toFolder, to, flags);
    };

    // The new folder cannot take the copy's name: the copy comes back.
    failAtPlainRename = 2;
    // Only rename 2 fails. The first has already moved the copy aside, and a third must succeed to
    // put it back.
    EXPECT_FALSE(replaceFolderCopy(copy, makeArchive(goodEntries()), {}, noExchange));
    EXPECT_EQ(treeOf(copy.root), before);
    EXPECT_EQ(parentEntries(), QStringList{"Quillmere"});

    // The copy cannot step aside: nothing moves.
    plainRenames = 0;
    // The counter was set back to 0 above, because the run before left it past 1 and this failure
    // would never come.
    failAtPlainRename = 1;
    EXPECT_FALSE(replaceFolderCopy(copy, makeArchive(goodEntries()), {}, noExchange));
    EXPECT_EQ(treeOf(copy.root), before);
    EXPECT_EQ(parentEntries(), QStringList{"Quillmere"});

    plainRenames = 0;
    failAtPlainRename = 0;
    const auto replaced = replaceFolderCopy(copy, makeArchive(goodEntries()), {}, noExchange);
    ASSERT_TRUE(replaced) << replaced.error().toStdString();
    // One rename moves the old copy aside and one brings the new folder in; a higher count would
    // mean a needless move or a move back.
    EXPECT_EQ(plainRenames, 2);
    EXPECT_EQ(treeOf(copy.root).value("bin/quillmere"), "new program");
    EXPECT_EQ(parentEntries(), QStringList{"Quillmere"});
}

TEST_F(FolderCopyTest, TheMarkerNamesTheCopysRoot)
{
    const QString marker = copy.root + "/bin/quillmere-folder-copy";
    // The old marker is removed first so that the text goes into a new file. The ASSERT inside
    // leaves only this lambda, not the test that calls it.
    const auto setMarker = [&](const QByteArray& text) {
        QFile::remove(marker);
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    struct Case { QByteArray text; std::optional<QString> root; };
    // The text is read relative to the executable's folder, bin. "." gives bin itself, which still
    // holds the executable, while "../lib" is a real folder that does not. An empty root means
    // that no copy may be found.
    const Case cases[] = {
        {"..\n", copy.root},
        {"../", copy.root},
        {".", copy.root + "/bin"},
        {"./..", copy.root},
        {"../lib", std::nullopt},
        {"/tmp", std::nullopt},
        {"", std::nullopt},
        {QByteArray(300, '.'), std::nullopt},
    };
    for (const Case& c : cases) {
        setMarker(c.text);
        const auto found = findFolderCopy(copy.executablePath(), "quillmere-folder-copy");
        // From here on `found` and c.root are both set or both empty, so *c.root can be read once
        // `found` is known to be set.
        ASSERT_EQ(found.has_value(), c.root.has_value()) << c.text.toStdString();
        if (!found) continue;
        EXPECT_EQ(found->root, *c.root);
        // The root and the path below it may split differently, as with ".", but joined they must
        // give the same executable.
        EXPECT_EQ(found->executablePath(), copy.executablePath());
        EXPECT_EQ(found->markerText, c.text.trimmed());
    }

    // No marker, a marker that is a link, and a copy that would be the
    // home folder are no folder copies.
    QFile::remove(marker);
    EXPECT_FALSE(findFolderCopy(copy.executablePath(), "quillmere-folder-copy"));
    ASSERT_TRUE(QFile::link(copy.root + "/lib/libold.so", marker));
    EXPECT_FALSE(findFolderCopy(copy.executablePath(), "quillmere-folder-copy"));
    QFile::remove(marker);
    setMarker("..");
    // HOME belongs to the whole process, so it is put back for later tests. The checks in between
    // are EXPECTs, which do not leave the test before that.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(copy.root));
    EXPECT_FALSE(findFolderCopy(copy.executablePath(), "quillmere-folder-copy"));
    // Here the home folder lies inside the copy, so replacing the copy would take the home folder
    // with it.
    qputenv("HOME", QFile::encodeName(parent + "/Quillmere/lib"));
    EXPECT_FALSE(findFolderCopy(copy.executablePath(), "quillmere-folder-copy"));
    qputenv("HOME", home);
    // The same marker is accepted once HOME is back, which shows that HOME alone caused the two
    // refusals.
    EXPECT_TRUE(findFolderCopy(copy.executablePath(), "quillmere-folder-copy"));
    EXPECT_TRUE(canReplaceFolderCopy(copy));
}

TEST(FolderCopyRoot, SystemFoldersAndTheHomeFolderAreNeverCopies)
{
    struct Case { const char* root; bool allowed; };
    // "/usrlocal/Quillmere" is allowed because "/usr" must match as a whole path component, not as
    // leading text. "/home" is refused as it contains the home folder, though a folder below the
    // home folder may be a copy.
    const Case cases[] = {
        {"/home/ana/Apps/Quillmere", true}, {"/opt/Quillmere", true},      {"/srv/apps/Quillmere", true},
        {"/usrlocal/Quillmere", true},      {"/", false},                  {"/usr", false},
        {"/usr/lib/quillmere", false},      {"/usr/local/Quillmere", false}, {"/bin", false},
        {"/etc/quillmere", false},          {"/var/lib/quillmere", false}, {"/home/ana", false},
        {"/home", false},                   {"relative/Quillmere", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mayBeFolderCopyRoot(c.root, "/home/ana"), c.allowed) << c.root;
}

TEST_F(FolderCopyTest, ACopyInAFolderTheUserCannotWriteIsNotReplaceable)
{
    // Permission bits do not stop the superuser, so the check below would fail for root.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser can write any folder";
    // Renaming the copy needs write permission on the folder that holds it; the copy's own
    // permissions stay as they were.
    ASSERT_TRUE(QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(canReplaceFolderCopy(copy));
    // Write permission is given back before the fixture ends, as QTemporaryDir cannot remove the
    // copy from a folder that is not writable.
    QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(canReplaceFolderCopy(copy));
}

} // namespace
} // namespace qm::updates::test
