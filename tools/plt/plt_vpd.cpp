// The base board's VPD EEPROM and the choice of the board's plt db file.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plt_load.h"
#include "plt_steps.h"
#include "qel/raii.h"

namespace
{

constexpr int VPD_BUSES = 8;
constexpr int VPD_ADDRESS = 0x57;
constexpr uint32_t VPD_SIZE = 256;
// A sealed image holds at least its header and its check word.
constexpr uint32_t VPD_MIN_USED = 20;
// The magic as it reads with the update bit clear.
constexpr uint8_t VPD_MAGIC[4] = {0x00, 0x02, 0x49, 0x48};

// Formats a key, command or path of at most PLT_NAME_LEN - 1 characters; false, after a
// message naming the caller and what (key or cmd), when it does not fit.
__attribute__((format(printf, 4, 5))) bool format_name(char out[PLT_NAME_LEN], const char *caller,
                                                       const char *what, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out, PLT_NAME_LEN, fmt, ap);
    va_end(ap);
    if (n >= 0 && n < PLT_NAME_LEN)
        return true;
    fprintf(stderr, "%s Error with %s truncation\n", caller, what);
    errno = ENAMETOOLONG;
    return false;
}

uint32_t rd32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The class letter of the base board's VPD; it becomes part of a shell command and a file
// name, so anything but a letter or a digit counts as no class.
const char *board_class(qel_plt_handle *h, char out[2])
{
    out[0] = out[1] = 0;
    const char *cls = qel_plt_me_get(h, "class");
    if (!cls)
        return out;
    if (!isalnum(static_cast<unsigned char>(cls[0]))) {
        fprintf(stderr, "Ignoring class %s in the VPD: not a letter or digit\n", cls);
        return out;
    }
    out[0] = cls[0];
    return out;
}

} // namespace

qel_plt_handle *read_vpd_image(qel_eeprom_handle *eeprom, uint8_t image[256])
{
    for (uint32_t i = 0; i < VPD_SIZE; i++) {
        if (qel_eeprom_smbus_read(eeprom, uint8_t(i), &image[i]) < 0)
            return nullptr;
        if (i < sizeof(VPD_MAGIC) && image[i] != VPD_MAGIC[i])
            return nullptr;
    }
    // The image comes from outside: its length must lie within the bytes read.
    uint32_t used = rd32(image + 4);
    if (used < VPD_MIN_USED || used > VPD_SIZE)
        return nullptr;
    qel_plt_handle *vpd = qel_plt_open_pointer(image);
    if (!vpd)
        return nullptr;
    const char *partno = qel_plt_get(vpd, "assembly.partno");
    if (!partno) {
        fprintf(stderr, "Missing assembly.partno in VPD\n");
        qel_plt_close(vpd);
        return nullptr;
    }
    if (qel_plt_check_partno(partno) < 0) {
        fprintf(stderr, "Error with part number format.\n");
        qel_plt_close(vpd);
        return nullptr;
    }
    return vpd;
}

int find_base_board_vpd(qel_plt_handle *h)
{
    uint8_t image[VPD_SIZE];
    qel_plt_handle *vpd = nullptr;
    for (int bus = 0; bus < VPD_BUSES && !vpd; bus++) {
        memset(image, 0xFF, sizeof(image));
        qel::handle_ptr<qel_eeprom_handle, qel_eeprom_close> eeprom{
            qel_eeprom_open(bus, 8, VPD_ADDRESS)};
        if (eeprom)
            vpd = read_vpd_image(eeprom.get(), image);
    }
    if (!vpd) {
        fprintf(stderr, "Did not find a baseboard VPD EEPROM on I2C busses 0-7 at address 0x57\n");
        return -1;
    }
    qel::handle_ptr<qel_plt_handle, qel_plt_close> vpd_owner{vpd};
    const char *me = qel_plt_get_me(h);
    const char *cursor = nullptr;
    while (const char *key = qel_plt_key_next(vpd, &cursor)) {
        char full[PLT_NAME_LEN];
        if (!format_name(full, __func__, "key", "%s.%s", me, key))
            return -1;
        if (qel_plt_set(h, full, qel_plt_get(vpd, key)) < 0)
            return -1;
    }
    return 0;
}

int plt_db_name_revision(const char *name, const char *partno, const char *cls)
{
    size_t plen = strlen(partno), clen = strlen(cls);
    if (strncmp(name, partno, plen) != 0 || strncmp(name + plen, cls, clen) != 0)
        return -1;
    // Without a class of its own a board would otherwise match the files of its class
    // siblings, whose names hold the class letter where the R belongs.
    const char *r = name + plen + clen;
    if (*r != 'R' || !r[1] || !r[2])
        return -1;
    char digits[3] = {r[1], r[2], 0};
    return int(strtol(digits, nullptr, 10));
}

int vpd_partno_revision(qel_plt_handle *h, const char *caller, char slot, const char **partno,
                        int *revision)
{
    const char *me = qel_plt_get_me(h);
    char prefix[16] = "";
    if (slot)
        snprintf(prefix, sizeof(prefix), "slot%c.", slot);

    char key[PLT_NAME_LEN];
    if (!format_name(key, caller, "key", "%s.%sassembly.partno", me, prefix))
        return -1;
    *partno = qel_plt_get(h, key);
    if (!*partno) {
        fprintf(stderr, "Did not find an assembly.partno in the VPD %s\n", key);
        return -1;
    }
    if (qel_plt_check_partno(*partno) < 0) {
        fprintf(stderr, "Error with part number format.\n");
        errno = EINVAL;
        return -1;
    }
    if (!format_name(key, caller, "key", "%s.%sassembly.revision", me, prefix))
        return -1;
    const char *text = qel_plt_get(h, key);
    if (!text) {
        fprintf(stderr, "Did not find an assembly.revision in the VPD %s\n", key);
        return -1;
    }
    // A revision beyond int stays beyond every file's rather than wrapping to a small one.
    *revision = int(std::clamp<long>(strtol(text, nullptr, 10), INT_MIN, INT_MAX));
    return 0;
}

int find_and_load_db_file(qel_plt_handle *h, char slot)
{
    const char *partno;
    int board_rev;
    if (vpd_partno_revision(h, __func__, slot, &partno, &board_rev) < 0)
        return -1;
    char cls_buf[2];
    const char *cls = slot ? "" : board_class(h, cls_buf);

    char cmd[PLT_NAME_LEN];
    if (!format_name(cmd, __func__, "cmd", "cd " PLT_DB_DIR "; ls -1r %s%s*.txt", partno, cls))
        return -1;
    // Reverse name order puts higher revisions first only under byte-wise collation.
    setenv("LC_ALL", "C", 1);
    int chosen = -1;
    {
        qel::handle_ptr<FILE, pclose> listing{popen(cmd, "r")};
        if (!listing) {
            fprintf(stderr, "Did not find " PLT_DB_DIR " data\n");
            return -1;
        }
        char line[256];
        while (chosen < 0 && fgets(line, sizeof(line), listing.get())) {
            line[strcspn(line, "\n")] = 0;
            int rev = plt_db_name_revision(line, partno, cls);
            if (rev >= 0 && rev <= board_rev)
                chosen = rev;
        }
    }
    if (chosen < 0)
        return 0; // no file for this board: its VPD keys describe it alone

    char path[PLT_NAME_LEN];
    if (!format_name(path, __func__, "key", PLT_DB_DIR "/%s%sR%2.2d.txt", partno, cls, chosen))
        return -1;
    int rc = load_plt_db_file(h, path, slot);
    if (rc < 0)
        fprintf(stderr, "Error loading plt db file %s %s\n", path, strerror(errno));
    return rc;
}
