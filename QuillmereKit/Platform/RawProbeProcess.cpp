// The bounded RAW probe: LibRaw runs in a child process of ours that is
// killed when it takes too long. The child is started with posix_spawn (a
// fresh program image), never by forking this multi-threaded process.

#include "QuillmereKit/Platform/RawProbe.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qm::raw {
namespace {

constexpr const char* kHelperName = "quillmere-raw-probe";
// An answer is one short line; anything longer is not one.
constexpr std::size_t kMaxAnswer = 64;

std::mutex commandMutex;
std::optional<ProbeCommand> replacedCommand;
// The deadline of the folder read running on this thread, if any.
thread_local std::optional<std::chrono::steady_clock::time_point> threadDeadline;

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path findHelper()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / kHelperName;
        if (isExecutableFile(beside)) return beside;
    }
#ifdef QM_RAW_PROBE_PATH
    if (isExecutableFile(QM_RAW_PROBE_PATH)) return QM_RAW_PROBE_PATH;
#endif
    return {};
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

void reap(pid_t child)
{
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

ProbeCommand defaultProbeCommand()
{
    static const std::filesystem::path helper = findHelper();
    return ProbeCommand{helper, std::chrono::milliseconds(5000), std::chrono::milliseconds(30000), 0};
}

ProbeCommand currentProbeCommand()
{
    std::lock_guard lock(commandMutex);
    return replacedCommand ? *replacedCommand : defaultProbeCommand();
}

void setProbeCommand(std::optional<ProbeCommand> command)
{
    std::lock_guard lock(commandMutex);
    replacedCommand = std::move(command);
}

unsigned parallelProbes(const ProbeCommand& command)
{
    if (command.parallel > 0) return command.parallel;
    // The probes mostly wait for their helpers, so two run at once even on
    // one core; more than eight would only crowd the disk.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

ProbeDeadline::ProbeDeadline(std::chrono::steady_clock::time_point deadline) : outer_(threadDeadline)
{
    threadDeadline = outer_ ? std::min(*outer_, deadline) : deadline;
}

ProbeDeadline::~ProbeDeadline() { threadDeadline = outer_; }

ProbeResult probeCameraRawBounded(const std::filesystem::path& path)
{
    ProbeCommand command = currentProbeCommand();
    if (threadDeadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*threadDeadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ProbeResult{ProbeResult::Outcome::timedOut, {}};
        command.limit = std::min(command.limit, left);
    }
    const ProbeResult result = probeCameraRawBounded(path, command);
    if (command.helper.empty()) {
        FileOps::debugLog("raw probe of " + path.string() + ": no helper program was found");
    } else {
        static constexpr const char* outcomes[] = {"raw", "not raw", "timed out", "failed"};
        FileOps::debugLog("raw probe of " + path.string() + " by " + command.helper.string() + ": "
                          + outcomes[static_cast<int>(result.outcome)]);
    }
    return result;
}

ProbeResult probeCameraRawBounded(const std::filesystem::path& path, const ProbeCommand& command)
{
    ProbeResult result;
    if (command.helper.empty()) return result;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return result;
    Fd readEnd{ends[0]};
    Fd writeEnd{ends[1]};

    // The child: the answer pipe as its standard output, nothing to read,
    // nowhere to print its errors.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return result;
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own process group, so that a kill reaches nothing else.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);

    std::string helper = command.helper.string();
    std::string file = path.string();
    std::string separator = "--";
    std::vector<char*> argv = {helper.data(), separator.data(), file.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, helper.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return result;
    writeEnd.reset();

    // The answer, until the child closes its output or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + command.limit;
    std::string answer;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd waiting{readEnd.fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60000)) + 1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        char buffer[kMaxAnswer];
        const ssize_t got = ::read(readEnd.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (got == 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() > kMaxAnswer) {
            ::kill(child, SIGKILL);
            reap(child);
            return result;
        }
    }
    if (timedOut) {
        ::kill(child, SIGKILL);
        reap(child);
        result.outcome = ProbeResult::Outcome::timedOut;
        return result;
    }
    // The output is closed: the child is exiting. It is waited for within
    // the same limit (through a process descriptor; without one, plainly).
    Fd exited{static_cast<int>(::syscall(SYS_pidfd_open, child, 0))};
    if (exited.fd >= 0) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd waiting{exited.fd, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60000)) + 1) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0) break;
            if (ready == 0 && left.count() > 0) continue;
            ::kill(child, SIGKILL);
            reap(child);
            result.outcome = ProbeResult::Outcome::timedOut;
            return result;
        }
    }
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return result;
    const auto parsed = parseProbeAnswer(answer);
    if (!parsed) return result;
    if (parsed->info) {
        result.outcome = ProbeResult::Outcome::raw;
        result.info = *parsed->info;
    } else {
        result.outcome = ProbeResult::Outcome::notRaw;
    }
    return result;
}

} // namespace qm::raw
