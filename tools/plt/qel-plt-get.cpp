// qel-plt-get: prints keys of the platform database.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>

#include "qel/stdout_status.h"
#include "qelbsp.h"

namespace
{

void usage(const char *prog)
{
    printf("Usage: %s [key]\n\n"
           "  -b           Display bare value without key for lookups.\n"
           "  -h           Display this help information.\n",
           prog);
}

const struct option long_options[] = {
    {"bare", no_argument, nullptr, 'b'},
    {"silicon", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

// Prints the whole database when run without arguments, otherwise the one key named last on the
// command line.
int main(int argc, char **argv)
{
    qel::check_stdout_at_exit();
    bool bare = false, silicon = false;
    int c;
    while ((c = getopt_long(argc, argv, "sbh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'b':
            bare = true;
            break;
        case 's':
            silicon = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // The words are counted, options included: a key alone makes argc 2, while -b and a key make 3
    // and pass because bare is set.
    if (argc > 2 && !bare) {
        fprintf(stderr, "Unexpected argument after options\n");
        return 1;
    }
    qel_plt_handle *h = qel_plt_open(O_RDONLY);
    if (!h) {
        fprintf(stderr, "Error opening platform db. %s\n", strerror(errno));
        return 1;
    }
    if (silicon) {
        printf("Option -s must be used on the NPU\n");
    } else if (argc == 1) {
        // One walk: an entry's value follows its key's NUL.
        const char *cursor = nullptr;
        // cursor starts as null and carries the position from call to call; a null key ends the
        // walk.
        while (const char *key = qel_plt_key_next(h, &cursor)) {
            size_t klen = strlen(key);
            const char *value = key + klen + 1;
            // klen is already known, so the key goes out without a second scan. The unlocked calls
            // skip the stream lock for each piece, which suits a main that starts no thread.
            fwrite_unlocked(key, 1, klen, stdout);
            putc_unlocked('=', stdout);
            fputs_unlocked(value, stdout);
            putc_unlocked('\n', stdout);
        }
    } else {
        // getopt_long has moved the non-options to the end: the key is the last word.
        const char *key = argv[argc - 1];
        const char *value = qel_plt_get(h, key);
        // A missing key is reported on standard output and the exit status stays 0, so a caller
        // has to tell it by the text.
        if (!value)
            printf("key %s not found.\n", key);
        else if (bare)
            printf("%s\n", value);
        else
            printf("%s=%s\n", key, value);
    }
    qel_plt_close(h);
    return 0;
}
