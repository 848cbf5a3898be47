// The loader of plt db and mockup files.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plt_load.h"

namespace
{

struct file_closer {
    FILE *f;
    ~file_closer()
    {
        if (f)
            fclose(f);
    }
};

} // namespace

int load_plt_db_file(qel_plt_handle *h, const char *path, char slot)
{
    file_closer in{fopen(path, "r")};
    if (!in.f)
        return -1;
    // Lines longer than the buffer are split; their rest is read as a further line.
    char line[256];
    int rc = 0;
    while (fgets(line, sizeof(line), in.f)) {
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
            rc = load_plt_db_module_line(h, slot, key, value);
            continue;
        }
        rc = qel_plt_set(h, key, value);
        if (rc < 0)
            fprintf(stderr, "Error setting %s=%s %s\n", key, value, strerror(errno));
    }
    return rc;
}
