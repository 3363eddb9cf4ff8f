// Starts the real program under an X server (xvfb-run) with a folder of
// sample prints, reads the window's state from its state log, hands the same
// folder over from a second launch and checks that the second launch ends.

#include "tests/QuillmereApp/AppTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace qm::test;

TEST(WindowProcess, ShowsTheFolderAndTakesOverASecondLaunch)
{
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed; the program is not started under an X server";

    TempFolder temp;
    const fs::path folder = makeSamples(temp / "Summer 1992", 4);
    fs::create_directories(temp / "run");
    ::chmod((temp / "run").c_str(), 0700);

    // Both launches get the same folders inside the scratch folder, so they can find each other
    // and stay apart from a program the user has running. QT_QPA_PLATFORM is removed because a
    // value inherited from the test run, such as offscreen, would keep the first launch off the X
    // server. The language is fixed because the log lines are matched in English.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((temp / "run").string()));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((temp / "config").string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((temp / "data").string()));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    env.insert(QStringLiteral("QUILLMERE_STATE_LOG"), QStringLiteral("1"));
    const QString program = QStringLiteral(QM_QUILLMERE_PATH);
    const QString folderArgument = QString::fromStdString(folder.string());

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1400x900x24"), program,
                          folderArgument});
    ASSERT_TRUE(first.waitForStarted(10'000));
    QByteArray log;
    // Reading the output empties it, so each call adds the new part to the log and searches the
    // whole. A line that arrives in two pieces is still found.
    auto logged = [&](const QByteArray& line) {
        log += first.readAllStandardOutput();
        return log.contains(line);
    };
    ASSERT_TRUE(waitUntil([&] { return logged("quillmere-state: Summer 1992 | 4 photos\n"); }, 60'000))
        << log.toStdString() << first.readAllStandardError().toStdString();
    // The process started here is xvfb-run, so the program's own pid has to come from its log. The
    // prefix is 21 characters long, and the number runs up to the line feed. No more output is
    // read at this point, so the pid line must have come by the time the folder line did.
    const QByteArray pidLine = log.mid(log.indexOf("quillmere-state: pid ") + 21);
    const qint64 pid = pidLine.left(pidLine.indexOf('\n')).toLongLong();
    ASSERT_GT(pid, 0);

    // The second launch needs no display: it hands the folder over and ends.
    QProcessEnvironment secondEnv = env;
    secondEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess second;
    second.setProcessEnvironment(secondEnv);
    // The folder goes over as a file URL, with the space in its name written as %20 and the
    // slashes kept.
    second.start(program, {QStringLiteral("file://") + QUrl::toPercentEncoding(folderArgument, "/")});
    ASSERT_TRUE(second.waitForFinished(30'000)) << "the second launch stayed";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty());

    ASSERT_TRUE(waitUntil([&] { return logged("quillmere-state: handed 1\n"); }, 30'000)) << log.toStdString();
    const qsizetype handed = log.indexOf("quillmere-state: handed 1\n");
    // The same folder line was logged at the start, so only one after the "handed" line shows that
    // the first launch opened the folder again. Calling logged first brings in new output before
    // the search.
    ASSERT_TRUE(waitUntil(
        [&] { return logged("") && log.indexOf("quillmere-state: Summer 1992 | 4 photos\n", handed) > 0; }, 30'000))
        << log.toStdString();

    ::kill(pid_t(pid), SIGTERM);
    // The signal went to the program itself; xvfb-run ends after its command does, so this wait
    // covers both.
    EXPECT_TRUE(first.waitForFinished(30'000));
}

} // namespace
