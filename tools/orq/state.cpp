/*
 * Keeps the shell's one ShellState in a function-local static and writes output and error lines by
 * it. Errors pass through errorLine, which counts them and holds back repeats, then writeError,
 * which adds the script position. endStatement must run between statements, so that held repeats
 * are reported and the next statement starts fresh.
 */
#include "state.h"

namespace orq {

namespace {

std::string position() {
    const ShellState &s = state();
    if (s.script.empty()) return {};
    return s.script + ":" + std::to_string(s.line) + ": ";
}

void writeError(const std::string &line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s\n", position().c_str(), line.c_str());
    std::fflush(stderr);
}

}  // namespace

ShellState &state() {
    static ShellState theState;
    return theState;
}

void errorLine(const std::string &line) {
    ShellState &s = state();
    // A repeat counts here too, so callers that compare errorsShown before and after a call still
    // notice it.
    ++s.errorsShown;
    s.failed = true;
    if (line == s.lastError) {
        ++s.repeats;
        return;
    }
    endStatement();
    s.lastError = line;
    writeError(line);
}

void shellError(const std::string &text) { errorLine("Error: " + text); }

void warningLine(const std::string &text) { writeError("Warning: " + text); }

void printLine(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void endStatement() {
    ShellState &s = state();
    if (s.repeats > 0)
        writeError("(the error above " + std::string(s.repeats == 1 ? "came once more" : "came " +
                   groupedNumber(s.repeats) + " more times") + ")");
    s.repeats = 0;
    s.lastError.clear();
}

std::string groupedNumber(long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // 1234567 has 7 digits: commas go in at i = 1 and i = 4, where 6 and 3 digits are left.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::string recordCount(long count) {
    return groupedNumber(count) + (count == 1 ? " record" : " records");
}

}  // namespace orq
