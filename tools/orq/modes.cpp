/*
 * Feeds statements to runStatement from a stream, a script, a text argument or the prompt. All of
 * them pass each line through runLine, and each loop ends once state().quit is set. Batch runs
 * turn state().failed into status 1, a script that can't be opened gives 2, and the prompt returns
 * 0 whatever failed.
 */
#include "modes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef ORQ_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include "commands.h"
#include "lexer.h"
#include "state.h"

namespace orq {

namespace {

const char PROMPT[] = ". ";

int batchStatus() { return state().failed ? 1 : 0; }

// The comment goes before the split, so a ';' inside it starts no statement. Quit is tested before
// each statement, so the rest of a line is dropped once one of them sets it.
void runLine(const std::string &line) {
    for (const std::string &statement : splitStatements(stripComment(line))) {
        if (state().quit) return;
        runStatement(statement);
        // Whoever reads the output sees each statement's result as it ends.
        std::fflush(stdout);
    }
}

// An empty line gives true with empty text; false means the input ended with nothing read. A last
// line without a newline still counts.
bool readStreamLine(std::FILE *input, std::string &line) {
    line.clear();
    int c;
    while ((c = std::fgetc(input)) != EOF) {
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

#ifdef ORQ_HAVE_READLINE
std::string historyPath() {
    const char *home = std::getenv("HOME");
    return home ? std::string(home) + "/.orq_history" : std::string();
}
#endif

}  // namespace

int runStream(std::FILE *input) {
    std::string line;
    state().line = 0;
    while (!state().quit && readStreamLine(input, line)) {
        // Counted before the line runs, so the first is 1; blank and comment lines count too.
        ++state().line;
        runLine(line);
    }
    return batchStatus();
}

int runScript(const std::string &path) {
    std::FILE *input = std::fopen(path.c_str(), "r");
    if (!input) {
        shellError("Cannot read " + path + " : " + std::strerror(errno) + ".");
        return 2;
    }
    // Set only for the run itself, so the failure to open above is reported without a script name.
    state().script = path;
    int status = runStream(input);
    state().script.clear();
    std::fclose(input);
    return status;
}

int runCommands(const std::string &text) {
    // Lines of the text count as a script's lines; ';' parts them further.
    std::size_t begin = 0;
    while (!state().quit && begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        runLine(text.substr(begin, end - begin));
        // Steps past the newline. With "A\nB" begin goes 0, 2, 4, and 4 exceeds the size of 3,
        // which ends the loop.
        begin = end + 1;
    }
    return batchStatus();
}

int runInteractive() {
#ifdef ORQ_HAVE_READLINE
    std::string history = historyPath();
    if (!history.empty()) read_history(history.c_str());
    while (!state().quit) {
        char *raw = readline(PROMPT);
        // Null means end of input; otherwise the buffer is the caller's to free, hence the copy.
        if (!raw) break;
        std::string line = raw;
        std::free(raw);
        if (!trim(line).empty()) add_history(line.c_str());
        runLine(line);
    }
    if (!history.empty()) write_history(history.c_str());
#else
    std::string line;
    while (!state().quit) {
        std::fputs(PROMPT, stdout);
        std::fflush(stdout);
        if (!readStreamLine(stdin, line)) break;
        runLine(line);
    }
#endif
    // End of input leaves the cursor behind the prompt, so the line is finished here.
    if (!state().quit) std::fputc('\n', stdout);
    return 0;
}

}  // namespace orq
