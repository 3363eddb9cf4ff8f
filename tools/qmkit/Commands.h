#pragma once
// The commands of the qmkit developer tool. Each command takes the arguments
// after its name and returns the process's exit status. To add a command,
// declare its function here, add one row to the table in main.cpp and put
// the function in its own cmd_<name>.cpp.

#include <string>
#include <vector>

namespace qmkit {

using Arguments = std::vector<std::string>;

// qmkit parse TEXT [--zone ZONE]: the date that a name or typed text suggests.
int cmd_parse(const Arguments& arguments);

// qmkit scan DIR [--zone ZONE]: the photos and skipped files of a folder as JSON.
int cmd_scan(const Arguments& arguments);

// qmkit samples DIR [--count N] [--scanned "yyyy-MM-dd HH:mm:ss"] [--size WxH] [--zone ZONE]:
// writes an envelope of sample prints.
int cmd_samples(const Arguments& arguments);

// Keeps the memory of one photo's buffers (file bytes, rewritten file,
// picture data; a few MB) in the process from photo to photo: without it the
// allocator hands every buffer of more than 128 KB back to the system when it
// is freed and the next photo pays for fresh pages again, which costs about as
// much as the writing itself. For commands that handle a folder photo by photo.
void keepPhotoBuffers();

// qmkit write DIR (--to copies:FOLDER | --to inplace) [--zone ZONE] [--step SECONDS]
//             [--no-file-dates] [--no-offset] [--log FILE] WAY: plans new dates for the
// photos of a folder, writes them and prints the batch report as JSON.
int cmd_write(const Arguments& arguments);

// qmkit restore LOGFILE DIR: puts a batch back from its undo log and prints the report as JSON.
int cmd_restore(const Arguments& arguments);

} // namespace qmkit
