// boardsim: a simulated board that programs run against, unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "boardsim.h"

// Picks a subcommand from argv[1] and hands the remaining arguments to its function in the
// boardsim namespace, whose return value becomes the exit status. Each form is matched by its name
// together with its argument count, so a known command with the wrong number of arguments falls
// through to the usage text and status 2, like an unknown one.
static const char kUsage[] = "usage: boardsim init DIR BOARD.yaml\n"
                             "       boardsim run DIR -- CMD [ARGS...]\n"
                             "       boardsim shell DIR\n"
                             "       boardsim ctl DIR COMMAND...\n"
                             "       boardsim trace [-t] DIR\n"
                             "       boardsim trace --clear DIR\n";

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "init" && argc == 4)
        return boardsim::cmd_init(argv[2], argv[3]);
    // The vector from argv + 4 still ends in main's own null pointer, which the execvp() in
    // cmd_run needs.
    if (cmd == "run" && argc >= 5 && strcmp(argv[3], "--") == 0)
        return boardsim::cmd_run(argv[2], argv + 4);
    if (cmd == "shell" && argc == 3) {
        const char *sh = getenv("SHELL");
        // An empty SHELL counts as unset.
        char *shell_argv[] = {const_cast<char *>(sh && *sh ? sh : "/bin/sh"), nullptr};
        return boardsim::cmd_run(argv[2], shell_argv);
    }
    if (cmd == "ctl" && argc >= 4)
        return boardsim::cmd_ctl(argv[2], argc - 3, argv + 3);
    if (cmd == "trace" && argc == 3)
        return boardsim::cmd_trace(argv[2], false);
    if (cmd == "trace" && argc == 4 && strcmp(argv[2], "-t") == 0)
        return boardsim::cmd_trace(argv[3], true);
    if (cmd == "trace" && argc == 4 && strcmp(argv[2], "--clear") == 0)
        return boardsim::cmd_trace_clear(argv[3]);
    fputs(kUsage, stderr);
    return 2;
}
