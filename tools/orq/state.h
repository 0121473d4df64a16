// The shell's state: where output goes, whether a person is answering, and
// whether any command has failed (the exit status of a batch run).
//
// Invariants: every error a person sees is one line on standard error, and
// standard output is flushed before it, so the two streams read in order when
// they are joined. `failed` only ever goes from false to true. Within one
// statement an error line equal to the one before it is not written again;
// the statement's end says how often it repeated.
#ifndef ORQ_SHELL_STATE_H
#define ORQ_SHELL_STATE_H

#include <cstdio>
#include <string>

namespace orq {

struct ShellState {
    bool interactive = false;      // a person at a terminal answers prompts
    bool failed = false;           // some command failed
    bool quit = false;             // QUIT was given
    bool exclusiveDefault = true;  // SET EXCLUSIVE: how USE and CREATE open by default
    bool safety = true;            // SET SAFETY: ask before a file is replaced
    unsigned errorsShown = 0;      // error lines written so far
    int memoWidth = 50;            // SET MEMOWIDTH: lines of memo texts shown
    std::string script;            // the script being run, for "file:line: " in errors
    long line = 0;                 // its line being run
    std::string lastError;         // the last error line of this statement
    long repeats = 0;              // how often it came again unwritten
};

ShellState &state();

// Writes "Error: <text>" for a failure found by the shell itself.
void shellError(const std::string &text);
// Writes one error line exactly as given (behind the script position) and
// counts it.
void errorLine(const std::string &line);
// Writes a warning line to standard error; a warning fails nothing.
void warningLine(const std::string &text);
// Writes a line of normal output.
void printLine(const std::string &line);
// Called when a statement ends: reports an error that repeated unwritten,
// and forgets it.
void endStatement();

// 274006 -> "274,006".
std::string groupedNumber(long value);
// "1 record", "274,006 records".
std::string recordCount(long count);

}  // namespace orq

#endif
