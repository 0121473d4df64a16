// Checks a person wants when a table is opened: does the table header's
// record count agree with the file's size, and is the memo file as long as
// its header says. Reads only those header fields, whose layout the driver
// owns (driver/table/dbf.h, driver/memo/memo.h); a file too short to hold
// them is left to the engine to refuse.
#ifndef ORQ_SHELL_FILECHECK_H
#define ORQ_SHELL_FILECHECK_H

#include <string>

namespace orq {

// Writes a warning line for each disagreement found; `path` as written.
void warnAboutFiles(const std::string &path);

}  // namespace orq

#endif
