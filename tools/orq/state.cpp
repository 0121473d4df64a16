/*
 * Keeps the single ShellState, created on first use, and writes output lines; errorLine counts
 * each error so that callers can compare errorsShown before and after a step.
 */
#include "state.h"

namespace orq {

ShellState &state() {
    static ShellState theState;
    return theState;
}

void errorLine(const std::string &line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ShellState &s = state();
    ++s.errorsShown;
    s.failed = true;
}

void shellError(const std::string &text) { errorLine("Error: " + text); }

void printLine(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace orq
