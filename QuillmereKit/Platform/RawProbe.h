#pragma once
// Whether a file is a camera RAW image that LibRaw recognises, and its size,
// without unpacking the sensor data. All LibRaw calls are in RawProbe.cpp.
// Safe on any thread (each probe uses its own LibRaw object).
//
// LibRaw's format parsers are third-party code that damaged files have sent
// into endless loops, so the library itself never calls LibRaw in its own
// process: `probeCameraRawBounded` runs the probe in a small helper program
// of ours (quillmere-raw-probe, beside the running program or where the build
// put it), reads its one-line answer and kills it when it runs out of time.
// The in-process `probeCameraRaw` is what that helper runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::raw {

struct RawInfo {
    // The size of the developed picture as shown: LibRaw's output size, with
    // width and height swapped when the camera was held upright (flip 5 or 6).
    int width = 0;
    int height = 0;
    // True for a DNG file.
    bool dng = false;

    bool operator==(const RawInfo&) const = default;
};

// Nothing when LibRaw does not identify the file as a camera RAW image.
// Unbounded in time: only the helper program calls these.
std::optional<RawInfo> probeCameraRaw(const std::filesystem::path& path);
std::optional<RawInfo> probeCameraRaw(std::span<const std::uint8_t> bytes);

// The helper's answer on its standard output: "raw <width> <height> <0|1>\n"
// or "none\n"; and that answer read back (nothing for any other text).
std::string probeAnswer(const std::optional<RawInfo>& info);
struct ParsedAnswer {
    std::optional<RawInfo> info;
};
std::optional<ParsedAnswer> parseProbeAnswer(std::string_view text);

// How the bounded probe runs: the helper program, the time one probe may
// take, and for a folder read the time that all its probes together may take
// and how many run side by side.
struct ProbeCommand {
    std::filesystem::path helper;
    std::chrono::milliseconds limit{5000};
    std::chrono::milliseconds folderLimit{30000};
    // At most this many probes at once in a folder read; 0: the number of
    // processor cores, at least 2 and at most 8.
    unsigned parallel = 0;
};

// The helper found beside the running program, else at the path the build
// defines; an empty helper path when neither exists. Limit: five seconds,
// far more than LibRaw needs to read the header of any real RAW file; a
// folder's probes: 30 seconds in all, so that a folder of files that each
// hang the reader is read in about half a minute, however many there are.
ProbeCommand defaultProbeCommand();

// How many probes a folder read runs side by side under the command.
unsigned parallelProbes(const ProbeCommand& command);

// While one lives, the probes that `probeCameraRawBounded(path)` runs on this
// thread end by the deadline as well as by their own limit; once it has
// passed, they give `timedOut` without starting the helper. A folder read
// sets one on each of its reading threads, so that its probes share one time
// budget.
class ProbeDeadline {
public:
    explicit ProbeDeadline(std::chrono::steady_clock::time_point deadline);
    ~ProbeDeadline();
    ProbeDeadline(const ProbeDeadline&) = delete;
    ProbeDeadline& operator=(const ProbeDeadline&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> outer_;
};

// The command that `probeCameraRawBounded(path)` uses: the default one unless
// replaced (tests use a short limit and a helper that hangs). Thread-safe.
ProbeCommand currentProbeCommand();
void setProbeCommand(std::optional<ProbeCommand> command);

struct ProbeResult {
    enum class Outcome {
        raw,       // LibRaw recognised the file; `info` holds its size
        notRaw,    // LibRaw does not recognise the file
        timedOut,  // the probe ran out of time and was killed
        failed     // the helper is missing, could not start, crashed or gave no answer
    };
    Outcome outcome = Outcome::failed;
    RawInfo info;
};

// Runs the helper on the file and waits at most the command's limit for its
// answer; the helper is killed and reaped when it runs out of time.
ProbeResult probeCameraRawBounded(const std::filesystem::path& path, const ProbeCommand& command);
// The same with the current command, within this thread's ProbeDeadline.
ProbeResult probeCameraRawBounded(const std::filesystem::path& path);

} // namespace qm::raw
