// The loader of plt db and mockup files.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plt_load.h"
#include "plt_module.h"
#include "qel/raii.h"

int load_plt_db_file(qel_plt_handle *h, const char *path, char slot)
{
    qel::handle_ptr<FILE, fclose> in{fopen(path, "r")};
    if (!in)
        return -1;
    module_fixup_state st;
    if (slot && module_fixup_init(h, slot, &st) < 0)
        return -1;
    // Lines longer than the buffer are split; their rest is read as a further line.
    char line[256];
    int rc = 0;
    while (fgets(line, sizeof(line), in.get())) {
        if (line[0] == '\n' || line[0] == ' ' || line[0] == '#')
            continue;
        char *eq = strchr(line, '=');
        if (!eq) {
            fprintf(stderr, "equal sign (=) not found\n");
            fprintf(stderr, "%s\n", line);
            return -1;
        }
        *eq = 0;
        char *key = line, *value = eq + 1;
        if (char *nl = strchr(value, '\n'))
            *nl = 0;
        if (slot) {
            // A line with an empty key or value is consumed without acting on the state.
            rc = *key && *value ? plt_module_set(h, key, value, &st) : 0;
            continue;
        }
        rc = qel_plt_set(h, key, value);
        if (rc < 0)
            fprintf(stderr, "Error setting %s=%s %s\n", key, value, strerror(errno));
    }
    return rc;
}
