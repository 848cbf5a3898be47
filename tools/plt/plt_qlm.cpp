// The NPU's QLM modes on boards whose SerDes groups 2 and 3 are configured from flash: the
// modes follow the board's port layout, and a change takes a reboot.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "plt_steps.h"
#include "qel/raii.h"

namespace
{

constexpr char QLM_FLASH[] = "/dev/mtd1";
constexpr char QLM_FLASH_PRESENT[] = "/dev/mtd2";
constexpr char QLM_CONFIG[] = "/tmp/qlm_config.txt";

// Nibble values of the mode word: low nibble QLM 2, high nibble QLM 3.
constexpr unsigned XFI = 1, XLAUI = 4;

const char *mode_name(unsigned nibble)
{
    return nibble == XFI ? "XFI" : "XLAUI";
}

// The mode word that the flash holds, 0x11 for what it does not say; writes that word back
// when the flash ends or holds a line that does not parse before both lines were read.
int read_qlm_flash(FILE *flash, unsigned *word)
{
    *word = 0x11;
    char line[128];
    for (int lines = 0; lines < 2; lines++) {
        int qlm;
        char mode;
        if (!fgets(line, sizeof(line), flash) || sscanf(line, "QLM=%d MODE=X%c", &qlm, &mode) != 2)
            return write_qlm_config(*word);
        unsigned nibble = mode == 'F' ? XFI : mode == 'L' ? XLAUI : 0;
        if (!nibble || (qlm != 2 && qlm != 3))
            return 0;
        int shift = qlm == 2 ? 0 : 4;
        *word = (*word & ~(0xFu << shift)) | nibble << shift;
    }
    return 0;
}

bool eth_has_four_lanes(qel_plt_handle *h, int eth)
{
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.eth%d.lanes", qel_plt_get_me(h), eth);
    int lanes;
    return qel_plt_get_int(h, key, &lanes) == 0 && lanes == 4;
}

} // namespace

int write_qlm_config(unsigned word)
{
    if (word != 0x11 && word != 0x14 && word != 0x41 && word != 0x44) {
        errno = EINVAL;
        return -1;
    }
    // /tmp is world-writable: never write through a file or link someone else left there.
    if (unlink(QLM_CONFIG) < 0 && errno != ENOENT)
        return -1;
    qel::unique_fd fd{open(QLM_CONFIG, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (!fd)
        return -1;
    char text[64];
    int n = snprintf(text, sizeof(text), "QLM=2 MODE=%s\nQLM=3 MODE=%s\n", mode_name(word & 0xF),
                     mode_name(word >> 4));
    // A configuration that was not written whole is never flashed.
    ssize_t written = write(fd.get(), text, size_t(n));
    if (written != n) {
        if (written >= 0)
            errno = ENOSPC;
        return -1;
    }
    if (close(fd.release()) < 0)
        return -1;
    char cmd[PLT_NAME_LEN];
    snprintf(cmd, sizeof(cmd), "flashcp %s %s", QLM_CONFIG, QLM_FLASH);
    if (system(cmd) != 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int update_qlm_modes(qel_plt_handle *h)
{
    const char *partno = qel_plt_me_get(h, "assembly.partno");
    if (!partno || strncmp(partno, "VNKA0202", 8) != 0 || access(QLM_FLASH_PRESENT, F_OK) < 0)
        return 0;
    unsigned current;
    {
        qel::handle_ptr<FILE, fclose> flash{fopen(QLM_FLASH, "r")};
        if (!flash)
            return 0;
        if (read_qlm_flash(flash.get(), &current) < 0)
            return -1;
    }
    unsigned wanted = 0x11;
    if (eth_has_four_lanes(h, 12))
        wanted = (wanted & 0xF0) | XLAUI;
    if (eth_has_four_lanes(h, 16))
        wanted = (wanted & 0x0F) | XLAUI << 4;
    if (current == wanted)
        return 0;
    if (write_qlm_config(wanted) < 0)
        return -1;
    // The new modes take effect at the next boot; the database is still sealed meanwhile.
    if (system("reboot") < 0) {
        fprintf(stderr, "Error trying to run reboot\n");
        return -1;
    }
    return 0;
}
