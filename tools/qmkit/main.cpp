// qmkit: a developer's command-line driver of the core library, for
// benchmarks, interop tests and trying things out. Not part of the
// application.

#include "Commands.h"

#include <cstdio>
#include <string_view>

namespace {

struct Command {
    std::string_view name;
    int (*run)(const qmkit::Arguments&);
    std::string_view usage;
};

// One row per command, in the order they are listed in the usage text.
constexpr Command kCommands[] = {
    {"parse", qmkit::cmd_parse, "parse TEXT [--zone ZONE]"},
    {"scan", qmkit::cmd_scan, "scan DIR [--zone ZONE]"},
    {"samples", qmkit::cmd_samples,
     "samples DIR [--count N] [--scanned \"yyyy-MM-dd HH:mm:ss\"] [--size WxH] [--zone ZONE]"},
    {"write", qmkit::cmd_write,
     "write DIR (--to copies:FOLDER | --to inplace) [--zone ZONE] [--step SECONDS] [--no-file-dates] "
     "[--no-offset] [--log FILE]\n"
     "              (--exact \"yyyy-MM-dd HH:mm:ss\" | --range \"START\" \"END\" | --shift \"+1y 2d 3h 4m 5s\"\n"
     "               | --from-name [--no-folder] | --approximate TEXT)"},
    {"restore", qmkit::cmd_restore, "restore LOGFILE DIR"},
};

int usage() {
    std::fputs("usage: qmkit COMMAND [ARGUMENTS]\ncommands:\n", stderr);
    for (const Command& command : kCommands) {
        std::fprintf(stderr, "  qmkit %.*s\n", int(command.usage.size()), command.usage.data());
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view name = argv[1];
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return command.run(qmkit::Arguments(argv + 2, argv + argc));
        }
    }
    std::fprintf(stderr, "qmkit: unknown command \"%s\"\n", argv[1]);
    return usage();
}
