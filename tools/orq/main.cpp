// orq: the xBase dot prompt, an ordinary application of the engine.
//
//   orq                 interactive at a terminal; commands from standard
//                       input otherwise
//   orq script.prg      runs a script
//   orq -c "cmd; cmd"   runs the statements given
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "modes.h"
#include "orq3016.h"
#include "state.h"
#include "ui.h"

namespace {

const char USAGE[] =
    "usage: orq [script.prg | -c \"command; command ...\"]\n"
    "Without arguments orq reads commands from the terminal (a dot prompt) or\n"
    "from standard input. HELP lists the commands.\n";

int run(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "-c") == 0) return orq::runCommands(argv[2]);
    if (argc == 2 && argv[1][0] != '-') return orq::runScript(argv[1]);
    if (argc == 1) {
        if (orq::state().interactive) return orq::runInteractive();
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
    int status = run(argc, argv);
    KV_CLOSEALL();
    std::fflush(stdout);
    return status;
}
