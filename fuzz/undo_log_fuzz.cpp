// Fuzzes the undo log decoder with log files as they may be found on disk
// (damaged, edited by hand, left by another version). Besides crashes and
// undefined behaviour it stops on a broken promise: a log that decodes must
// encode, its encoding must decode to the same log, and no path text of a
// decoded log holds a control character (a NUL would cut the path short).

#include "QuillmereKit/UndoLog.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using qmfuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto log = qm::UndoLog::decode(bytes);
    if (!log) {
        require(!log.error().message.empty(), "a failure says why");
        return 0;
    }
    const auto plainPath = [](std::string_view text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        return true;
    };
    require(plainPath(log->folderName) && plainPath(log->folderPath), "folder texts hold no control character");
    for (const qm::UndoEntry& entry : log->entries)
        require(plainPath(entry.file), "entry paths hold no control character");
    (void)std::hash<qm::UndoLog>{}(*log);
    const auto encoded = log->encoded();
    require(encoded.has_value(), "a decoded log encodes");
    const auto again = qm::UndoLog::decode(*encoded);
    require(again.has_value(), "an encoded log decodes");
    require(*again == *log, "a log survives encoding and decoding");
    const auto twice = again->encoded();
    require(twice.has_value() && *twice == *encoded, "encoding is stable");
    return 0;
}
