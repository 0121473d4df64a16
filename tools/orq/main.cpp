// orq: the xBase dot prompt, an ordinary application of the engine.
//
//   orq                 interactive at a terminal; commands from standard
//                       input otherwise
//   orq -               commands from standard input
//   orq script.prg      runs a script
//   orq -c "cmd; cmd"   runs the statements given
//   orq --version       names the shell and the engine
//
// The exit status of a batch run is chosen after every table is closed, so
// that a change the final write-back loses makes it 1 too.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "areas.h"
#include "modes.h"
#include "orq3016.h"
#include "state.h"
#include "ui.h"

#ifndef ORQ_VERSION
#define ORQ_VERSION "0"
#endif

namespace {

const char USAGE[] =
    "usage: orq [script.prg | - | -c \"command; command ...\" | --version]\n"
    "Without arguments orq reads commands from the terminal (a dot prompt) or\n"
    "from standard input; - reads standard input in any case. HELP lists the\n"
    "commands.\n";

std::string versionLine() {
    const char *engine = KV_VERSION();
    return std::string("orq ") + ORQ_VERSION + " (engine " + (engine ? engine : "?") + ")";
}

int run(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "-c") == 0) return orq::runCommands(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "-") == 0) return orq::runStream(stdin);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", versionLine().c_str());
        return 0;
    }
    if (argc == 2 && argv[1][0] != '-') return orq::runScript(argv[1]);
    if (argc == 1) {
        if (orq::state().interactive) {
            std::printf("%s: HELP lists the commands, QUIT leaves.\n", versionLine().c_str());
            return orq::runInteractive();
        }
        return orq::runStream(stdin);
    }
    bool asked = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    if (!asked && std::strcmp(argv[1], "-c") == 0 && argc == 2)
        std::fputs("orq: -c needs the commands to run.\n", stderr);
    else if (!asked && argv[1][0] == '-' && std::strcmp(argv[1], "-c") != 0)
        std::fprintf(stderr, "orq: unknown option %s.\n", argv[1]);
    std::fputs(USAGE, asked ? stdout : stderr);
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    orq::state().interactive = argc == 1 && isatty(STDIN_FILENO);
    orq::installUi();
    // COMMIT means on disk: the cached blocks of an exclusive table are
    // written before the files are forced (commit flush).
    // With string type 0 the engine takes the value from an address.
    const uint16_t READ_STRING_TYPE = 1010, SET_COMMIT_FLUSH = 1007;
    int32_t on = 1;
    KV_SYSPROP(SET_COMMIT_FLUSH, KV_SYSPROP(READ_STRING_TYPE, 0) == 0 ? reinterpret_cast<intptr_t>(&on) : on);
    int status = run(argc, argv);
    orq::state().script.clear();  // errors of the final close belong to no line
    orq::closeAllTables();
    orq::endStatement();
    std::fflush(stdout);
    bool batch = !orq::state().interactive;
    if (batch && status == 0 && orq::state().failed) status = 1;
    return status;
}
