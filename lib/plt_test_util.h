// Helpers shared by the platform database's unit tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "qelbsp.h"

using bytes = std::vector<uint8_t>;

// A private directory for one test, removed with its contents.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelbsp_test.XXXXXX";
        path = mkdtemp(tmpl.data()) ? tmpl : "";
    }
    ~temp_dir()
    {
        if (!path.empty())
            (void)!system(("rm -rf '" + path + "'").c_str());
    }
    std::string file(const char *name) const { return path + "/" + name; }
};

inline bytes read_file(const std::string &path)
{
    bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back(uint8_t(c));
    fclose(f);
    return b;
}

inline void write_file(const std::string &path, const bytes &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (!b.empty())
        fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

inline uint32_t le32(const bytes &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}

inline void put_le32(bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = uint8_t(v >> (8 * i));
}

// The cksum utility's CRC of some bytes, as an independent reference for the seal.
inline uint32_t cksum_tool(const bytes &b)
{
    temp_dir d;
    std::string f = d.file("in");
    write_file(f, b);
    FILE *p = popen(("cksum < '" + f + "'").c_str(), "r");
    unsigned long crc = 0;
    if (!p || fscanf(p, "%lu", &crc) != 1)
        abort();
    pclose(p);
    return uint32_t(crc);
}

// An image: header (magic, used, capacity = used), the given body from offset 16, sealed
// with crc32_posix unless told otherwise. body must leave room for the CRC word.
inline bytes make_image(const bytes &body, uint32_t magic = QEL_PLT_MAGIC, bool seal = true)
{
    size_t used = 16 + body.size() + 4;
    bytes img(used, 0);
    put_le32(img, 0, magic);
    put_le32(img, 4, uint32_t(used));
    put_le32(img, 8, uint32_t(used));
    std::copy(body.begin(), body.end(), img.begin() + 16);
    if (seal)
        put_le32(img, used - 4, crc32_posix(img.data(), used - 4));
    return img;
}

inline bytes text(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// Image bytes written as text, '|' standing for a zero byte.
inline bytes raw(const std::string &s)
{
    bytes b = text(s);
    for (auto &c : b)
        if (c == '|')
            c = 0;
    return b;
}

// Writes a database file with the given keys through the library and seals it.
inline void make_db(const std::string &path,
                    const std::vector<std::pair<const char *, const char *>> &kv)
{
    qel_plt_handle *h = qel_plt_open_name(path.c_str(), O_RDWR);
    if (!h)
        abort();
    for (auto &[k, v] : kv)
        qel_plt_set(h, k, v);
    qel_plt_close(h);
}
