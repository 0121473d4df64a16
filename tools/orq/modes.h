// The shell's modes: the interactive dot prompt (line editing and history
// where readline is available), a script file, standard input, and the
// statements of one -c argument. Each returns the process exit status:
// non-zero in the batch modes when a command failed.
#ifndef ORQ_SHELL_MODES_H
#define ORQ_SHELL_MODES_H

#include <cstdio>
#include <string>

namespace orq {

int runInteractive();
// Statements from a stream, one line each (a script or standard input).
int runStream(std::FILE *input);
int runScript(const std::string &path);
// Statements separated by ';'.
int runCommands(const std::string &text);

}  // namespace orq

#endif
