// qmkit parse TEXT [--zone ZONE]
//
// Prints the precision and the label of the date that the text suggests,
// separated by a tab, or "none". With --zone, a further tab and the guess's
// representative date as yyyy-MM-dd HH:mm:ss in that zone. The text is parsed
// as given (not trimmed), like a file name.

#include "Commands.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/DateGuess.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/NameDates.h"

#include <cstdio>
#include <optional>
#include <string>

namespace qmkit {

int cmd_parse(const Arguments& arguments) {
    std::optional<std::string> text;
    std::optional<std::string> zone;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--zone") {
            if (i + 1 >= arguments.size()) {
                std::fputs("qmkit parse: --zone needs a time zone\n", stderr);
                return 2;
            }
            zone = arguments[++i];
        } else if (!text) {
            text = arguments[i];
        } else {
            std::fputs("usage: qmkit parse TEXT [--zone ZONE]\n", stderr);
            return 2;
        }
    }
    if (!text) {
        std::fputs("usage: qmkit parse TEXT [--zone ZONE]\n", stderr);
        return 2;
    }
    if (zone && !qm::Calendar::isKnownZone(*zone)) {
        std::fprintf(stderr, "qmkit parse: unknown time zone \"%s\"\n", zone->c_str());
        return 2;
    }

    const auto guess = qm::NameDates::parse(*text);
    if (!guess) {
        std::puts("none");
        return 0;
    }
    std::string line = std::string(qm::rawValue(guess->precision)) + "\t" + guess->label;
    if (zone) line += "\t" + qm::ExifDate::display(guess->date(*zone), *zone);
    std::puts(line.c_str());
    return 0;
}

} // namespace qmkit
