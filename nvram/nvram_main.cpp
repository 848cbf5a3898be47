// nvram: get, set, del, print, clear and devremove on the store, one command per run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvram.h"

// Runs one store command per process: it checks the arguments, opens the store, carries out the
// command and closes the store again. A leading "q" on the command silences results and failure
// messages. devremove is handled before the store is opened, because it removes the mapping that
// opening would use or create. Failures after that go through nvram_fail, which closes the store
// and returns the code.
[[noreturn]] static void nvram_usage()
{
    fputs("usage:\n", stderr);
    fputs("  nvram get <key>\n", stderr);
    fputs("  nvram set <key> <value>\n", stderr);
    fputs("  nvram del <key>\n", stderr);
    exit(1);
}

// Prints "<operation> failed with <code>" unless quiet, closes the store and hands back the code
// as the exit status.
static int nvram_fail(bool quiet, const char *operation, int code)
{
    if (!quiet)
        fprintf(stderr, "%s failed with %d\n", operation, code);
    nvram_close();
    return code;
}

int nvram_main(int argc, char **argv)
{
    nvram_choose_placement(placement_wording::command);
    // Commands that take no key may stand alone; the others need argv[2], which get and del read
    // unchecked below.
    if (argc < 2 || (argc == 2 && strcmp(argv[1], "print") != 0 && strcmp(argv[1], "clear") != 0 &&
                     strcmp(argv[1], "devremove") != 0))
        nvram_usage();

    const char *cmd = argv[1];
    bool quiet = cmd[0] == 'q';
    if (quiet)
        cmd++;

    if (strcmp(cmd, "devremove") == 0) {
        dmcrypt_remove(NVRAM_MAPPING);
        return 0;
    }

    // Mode 1 skips validation, so that a damaged store can still be cleared.
    int r = strcmp(cmd, "clear") == 0 ? nvram_init(1) : nvram_open();
    if (r != 0)
        return nvram_fail(quiet, "nvram_init", r);

    if (strcmp(cmd, "get") == 0) {
        char *value = nullptr;
        uint32_t len = 0;
        int hidden = 0;
        r = nvram_get(argv[2], &value, &len, &hidden);
        // A hidden value may already be allocated when decoding fails, so it is released here too.
        if (r != 0) {
            if (hidden && value)
                secure_free(value, len);
            return nvram_fail(quiet, "nvram_get", r);
        }
        // The value may lack a NUL, so its length bounds the print. A plain value points into the
        // mapping and must be used before nvram_close.
        if (!quiet)
            printf("%.*s\n", int(strnlen(value, len)), value);
        if (hidden)
            secure_free(value, len);
    } else if (strcmp(cmd, "set") == 0) {
        if (argc < 4)
            nvram_usage();
        // The stored length includes the NUL.
        r = nvram_set(argv[2], argv[3], uint32_t(strlen(argv[3]) + 1));
        if (r != 0)
            return nvram_fail(quiet, "nvram_set", r);
    } else if (strcmp(cmd, "print") == 0) {
        nvram_print();
    } else if (strcmp(cmd, "clear") == 0) {
        r = nvram_clear();
        if (r != 0)
            return nvram_fail(quiet, "nvram_clear", r);
    } else if (strcmp(cmd, "del") == 0) {
        r = nvram_del(argv[2]);
        if (r != 0)
            return nvram_fail(quiet, "nvram_del", r);
        if (!quiet)
            printf("%s deleted\n", argv[2]);
    } else {
        nvram_usage();
    }
    nvram_close();
    return 0;
}
