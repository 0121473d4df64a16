// The shell's state: where output goes, whether a person is answering, and
// whether any command has failed (the exit status of a batch run).
//
// Invariants: every error a person sees is one line on standard error, and
// standard output is flushed before it, so the two streams read in order when
// they are joined. `failed` only ever goes from false to true.
#ifndef ORQ_SHELL_STATE_H
#define ORQ_SHELL_STATE_H

#include <cstdio>
#include <string>

namespace orq {

struct ShellState {
    bool interactive = false;      // a person at a terminal answers prompts
    bool failed = false;           // some command failed
    bool quit = false;             // QUIT was given
    bool exclusiveDefault = false; // SET EXCLUSIVE: how USE opens by default
    unsigned errorsShown = 0;      // error lines written so far
    int memoWidth = 50;            // SET MEMOWIDTH: lines of memo texts shown
};

ShellState &state();

// Writes "Error: <text>" for a failure found by the shell itself.
void shellError(const std::string &text);
// Writes one error line exactly as given and counts it.
void errorLine(const std::string &line);
// Writes a line of normal output.
void printLine(const std::string &line);

}  // namespace orq

#endif
