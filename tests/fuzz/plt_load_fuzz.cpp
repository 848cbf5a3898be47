// Fuzzes the writer: an arbitrary existing database file is opened for writing, a mockup file is
// loaded into it and the result is closed; whatever the writer accepted must come back as a
// sealed, readable image.
//
// Input: a 16-bit little-endian length L, L bytes of the existing file (none: no file), then the
// mockup file's text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "plt_load.h"
#include "qelbsp.h"

namespace
{

std::string g_dir;

void write_all(const std::string &path, const uint8_t *p, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (n)
        fwrite(p, 1, n, f);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qel_fuzz_load.XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    g_dir = tmpl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t l = data[0] | size_t(data[1]) << 8;
    if (l > size - 2)
        l = size - 2;
    std::string db = g_dir + "/db", mock = g_dir + "/mockup";
    unlink(db.c_str());
    if (l)
        write_all(db, data + 2, l);
    write_all(mock, data + 2 + l, size - 2 - l);

    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    if (!w)
        return 0;
    // The loader reports bad lines on standard error; keep the fuzzer's log readable.
    int saved = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    load_plt_db_file(w, mock.c_str(), 0);
    qel_plt_close(w);
    dup2(saved, 2);
    close(saved);
    close(null);

    qel_plt_handle *r = qel_plt_open_name(db.c_str(), O_RDONLY);
    if (!r)
        __builtin_trap();
    const char *cursor = nullptr;
    while (const char *key = qel_plt_key_next(r, &cursor)) {
        if (!qel_plt_get(r, key))
            __builtin_trap();
    }
    qel_plt_close(r);
    return 0;
}
