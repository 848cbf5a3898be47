// `boardsim ctl` and `boardsim trace`: look at and change a board from outside.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "board.h"
#include "boardsim.h"
#include "registry.h"

namespace boardsim
{

namespace
{

int usage()
{
    const char *lead = "usage:";
    for (const DeviceKind *k : device_kinds())
        for (const CtlVerb &v : k->verbs)
            if (v.usage) {
                fprintf(stderr, "%s boardsim ctl DIR %s\n", lead, v.usage);
                lead = "      ";
            }
    return 2;
}

// The verb of a command line: first those whose first argument has a prefix of theirs
// ("fail mdio-0 ..."), then the plain ones.
const CtlVerb *find_verb(int argc, char **argv)
{
    for (bool prefixed : {true, false})
        for (const DeviceKind *k : device_kinds())
            for (const CtlVerb &v : k->verbs) {
                if (strcmp(v.verb, argv[0]) != 0 || (v.arg_prefix != nullptr) != prefixed)
                    continue;
                if (!prefixed ||
                    (argc > 1 && strncmp(argv[1], v.arg_prefix, strlen(v.arg_prefix)) == 0))
                    return &v;
            }
    return nullptr;
}

} // namespace

int cmd_ctl(const std::string &dir, int argc, char **argv)
{
    Board b;
    std::string err;
    if (b.open(dir, &err) < 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        return 1;
    }
    BoardLock hold(b);
    const CtlVerb *v = find_verb(argc, argv);
    int r = v ? v->run(b, argc, argv) : kCtlUsage;
    return r == kCtlUsage ? usage() : r;
}

int cmd_trace(const std::string &dir, bool stamps)
{
    Board b;
    std::string err;
    if (b.open(dir, &err) < 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        return 1;
    }
    // Held while reading too: a writer past the trace's bound moves records within the file.
    BoardLock hold(b);
    b.sync_programs();
    std::ifstream in(dir + "/trace.log");
    if (!in) {
        fprintf(stderr, "boardsim: %s/trace.log: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        if (!stamps && sp != std::string::npos)
            line.erase(0, sp + 1);
        printf("%s\n", line.c_str());
    }
    return 0;
}

} // namespace boardsim
