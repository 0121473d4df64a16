/*
 * Holds one Session for the whole process and writes the output lines; an error line is also
 * counted and marked as a failure in that Session.
 */
#include "session.h"

namespace orq {

Session &session() {
    static Session theSession;
    return theSession;
}

void errorLine(const std::string &line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    Session &s = session();
    ++s.errorsShown;
    s.failed = true;
}

void shellError(const std::string &text) { errorLine("Error: " + text); }

void printLine(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace orq
