// qmkit restore LOGFILE DIR
//
// Puts the batch of an undo log back into the photos of DIR and prints the
// report as one JSON object:
//   {"restored": [paths], "failures": [{"name", "reason"}]}, with "leftAsChanged"
//   ([{"name", "reason"}]) when the restore left properties another program changed
// Exit status: 0 when every entry was put back, 1 when some were not or the
// log cannot be read, 2 for bad arguments.

#include "Commands.h"

#include "QuillmereKit/Restorer.h"
#include "QuillmereKit/UndoLog.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <malloc.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* usage = "usage: qmkit restore LOGFILE DIR\n";

} // namespace

namespace qmkit {

int cmd_restore(const Arguments& args)
{
    if (args.size() != 2 || args[0].starts_with("--") || args[1].starts_with("--")) {
        std::fputs(usage, stderr);
        return 2;
    }
    const fs::path logFile = args[0];
    std::error_code error;
    if (!fs::is_directory(args[1], error)) {
        std::fprintf(stderr, "qmkit restore: \"%s\" is not a folder\n%s", args[1].c_str(), usage);
        return 2;
    }
    const fs::path folder = fs::absolute(args[1], error).lexically_normal();

    const auto log = qm::UndoLog::read(logFile);
    if (!log) {
        const char* what = log.error().code == qm::ReadError::Code::malformed ? "is not an undo log" : "cannot be read";
        std::fprintf(stderr, "qmkit restore: %s %s: %s\n", logFile.c_str(), what, log.error().message.c_str());
        return 1;
    }

    keepPhotoBuffers();
    const qm::RestoreReport report = qm::Restorer::restore(*log, folder);
    nlohmann::json restored = nlohmann::json::array();
    for (const fs::path& url : report.restored) restored.push_back(url.string());
    nlohmann::json failures = nlohmann::json::array();
    for (const qm::Failure& failure : report.failures)
        failures.push_back({{"name", failure.name}, {"reason", failure.reason()}});
    nlohmann::json json{{"restored", restored}, {"failures", failures}};
    // Photos in which properties were left as another program changed them.
    for (const qm::Failure& left : report.leftAsChanged)
        json["leftAsChanged"].push_back({{"name", left.name}, {"reason", left.reason()}});
    std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return report.failures.empty() ? 0 : 1;
}

} // namespace qmkit
