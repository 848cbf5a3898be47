// Plug-in slots: which slots of the base board hold a module, and each module's VPD and plt db
// file.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plt_steps.h"
#include "qel/raii.h"

namespace
{

// Unused entries of parts are null, and slots_of_board skips them. Each letter of slots must lie
// between A and D, because probe_slot_presence uses it as an index into four entries.
struct slot_list {
    const char *parts[4]; // base part numbers (first eight characters)
    const char *slots;
};

const slot_list board_slots[] = {
    {{"VNKA0202", "VNKA0004"}, "A"},
    {{"VNKA0203", "VNKA0228"}, "AB"},
    {{"VNKA0204", "VNKA0205", "VNKA0225", "VNKA0226"}, "ABCD"},
};

// device1.id to device4.id of a four-slot board, by whether slot D holds a module while
// slot C is empty.
constexpr int DEVICE_IDS[2][4] = {{1, 0, 2, 3}, {1, 0, 3, 2}};

// The slots of the base board, in probing order; nullptr when the database names no part
// number.
const char *slots_of_board(qel_plt_handle *h)
{
    const char *partno = qel_plt_me_get(h, "assembly.partno");
    if (!partno) {
        fprintf(stderr, "Did not find %s.assembly.partno in platform database\n",
                qel_plt_get_me(h));
        errno = ENOENT;
        return nullptr;
    }
    for (const slot_list &b : board_slots) {
        for (const char *part : b.parts) {
            // Only the first eight characters count, so VNKA0204-0001 matches VNKA0204 whatever
            // its suffix.
            if (part && strncmp(partno, part, 8) == 0)
                return b.slots;
        }
    }
    // A part number that is not listed means a board without slots, which is no error: both probes
    // then do nothing and succeed. Only a missing part number gives nullptr.
    return "";
}

int set_slot_key(qel_plt_handle *h, char slot, const char *what, int value)
{
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.slot%c.%s", qel_plt_get_me(h), slot, what);
    return qel_plt_set_int(h, key, value);
}

// The slot's presdet entry names the CPLD register and the bit that tell whether a module is
// plugged in; the result, 0 or 1, goes to *present.
int read_slot_presence(qel_plt_handle *h, qel_spi_cpld_handle *cpld, char slot, int *present)
{
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "slot%c.presdet", slot);
    const char *presdet = qel_plt_me_get(h, key);
    if (!presdet) {
        fprintf(stderr, "Did not find %s in platform database\n", key);
        errno = ENOENT;
        return -1;
    }
    int reg, bit;
    // %i takes decimal as well as 0x-prefixed numbers, so "cpld:0x12:3" means register 18, bit 3.
    if (sscanf(presdet, "cpld:%i:%i", &reg, &bit) != 2) {
        fprintf(stderr, "Error parsing presdet %s\n", presdet);
        errno = EINVAL;
        return -1;
    }
    uint32_t value;
    if (qel_spi_cpld_read(cpld, uint8_t(reg), &value) < 0) {
        fprintf(stderr, "Error with qel_spi_cpld_read reg %d %s\n", reg, strerror(errno));
        return -1;
    }
    *present = (value >> (unsigned(bit) % 32)) & 1;
    return 0;
}

// Finds the module's EEPROM through the slot's vpd entry, copies the EEPROM's keys into the main
// database under the slot's prefix, and then loads the module's db file. Keys copied before a
// failure are not taken out again.
int load_slot_module(qel_plt_handle *h, char slot)
{
    const char *me = qel_plt_get_me(h);
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.slot%c.vpd", me, slot);
    const char *vpd = qel_plt_get(h, key);
    if (!vpd) {
        fprintf(stderr, "Error reading vpd %s\n", key);
        errno = ENOENT;
        return -1;
    }
    int bus, address;
    if (sscanf(vpd, "i2c1:%i:%i", &bus, &address) != 2) {
        fprintf(stderr, "Error parsing vpd %s=%s\n", key, vpd);
        errno = EINVAL;
        return -1;
    }
    address &= 0xff;

    uint8_t image[256];
    memset(image, 0xFF, sizeof(image));
    // Declared outside the block because the parsed VPD is still needed after the EEPROM handle
    // has been closed at the block's end.
    qel_plt_handle *module_vpd;
    {
        qel::handle_ptr<qel_eeprom_handle, qel_eeprom_close> eeprom{
            qel_eeprom_open(uint32_t(bus), 8, address)};
        if (!eeprom) {
            fprintf(stderr, "Error opening I2C bus %d at address 0x%2.2x\n", bus, address);
            return -1;
        }
        // The slot must be selected before the read, since the bus and address alone do not name
        // it in this call sequence.
        if (qel_eeprom_smbus_read_i2c_select(eeprom.get(), h, slot) < 0) {
            fprintf(stderr, "Error with qel_eeprom_smbus_read_i2c_select\n");
            return -1;
        }
        module_vpd = read_vpd_image(eeprom.get(), image);
    }
    if (!module_vpd) {
        fprintf(stderr, "Did not find a VPD EEPROM on I2C bus %d at address 0x%2.2x\n", bus,
                address);
        errno = ENODEV;
        return -1;
    }
    // From here on, every return closes the module's own VPD database.
    qel::handle_ptr<qel_plt_handle, qel_plt_close> vpd_owner{module_vpd};

    const char *cursor = nullptr;
    while (const char *k = qel_plt_key_next(module_vpd, &cursor)) {
        char full[PLT_NAME_LEN];
        // snprintf returns the length the whole key would have, so 128 or more means it was cut; a
        // cut key could land on another entry's name.
        if (snprintf(full, sizeof(full), "%s.slot%c.%s", me, slot, k) >= int(sizeof(full))) {
            fprintf(stderr, "%s Error with key truncation\n", __func__);
            errno = ENAMETOOLONG;
            return -1;
        }
        if (qel_plt_set(h, full, qel_plt_get(module_vpd, k)) < 0)
            return -1;
    }
    // This has to follow the copy loop, because the file is chosen by the part number and revision
    // that the slot's VPD keys give.
    if (find_and_load_db_file(h, slot) < 0) {
        fprintf(stderr, "Error loading db file for slot %c\n", slot);
        return -1;
    }
    return 0;
}

} // namespace

int probe_slot_presence(qel_plt_handle *h)
{
    const char *slots = slots_of_board(h);
    if (!slots)
        return -1;
    // A board without slots returns before the CPLD is opened.
    if (!*slots)
        return 0;
    int present[4] = {};
    {
        qel::handle_ptr<qel_spi_cpld_handle, qel_spi_cpld_close> cpld{qel_spi_cpld_open_wipi(h)};
        if (!cpld) {
            fprintf(stderr, "Error with qel_spi_cpld_open %s\n", strerror(errno));
            return -1;
        }
        for (const char *s = slots; *s; s++) {
            int p = 0;
            // The key is written for empty slots too, with 0, because probe_slot_modules fails
            // when it is missing.
            if (read_slot_presence(h, cpld.get(), *s, &p) < 0 ||
                set_slot_key(h, *s, "present", p) < 0)
                return -1;
            present[*s - 'A'] = p;
            // Slots C and D are also device3 and device4, so their presence is recorded under both
            // names.
            if (*s == 'C' || *s == 'D') {
                char key[PLT_NAME_LEN];
                snprintf(key, sizeof(key), "%s.device%d.present", qel_plt_get_me(h),
                         *s == 'C' ? 3 : 4);
                if (qel_plt_set_int(h, key, p) < 0)
                    return -1;
            }
        }
    }
    if (strlen(slots) == 4) {
        // With C empty and D filled the index is 1, so device3.id becomes 3 and device4.id 2. In
        // every other case row 0 applies, and they are 2 and 3.
        const int *ids = DEVICE_IDS[!present[2] && present[3]];
        for (int d = 0; d < 4; d++) {
            char key[PLT_NAME_LEN];
            snprintf(key, sizeof(key), "%s.device%d.id", qel_plt_get_me(h), d + 1);
            if (qel_plt_set_int(h, key, ids[d]) < 0)
                return -1;
        }
    }
    return 0;
}

// Needs the present keys from probe_slot_presence. Modules load in slot order, and the first
// failure ends the loop.
int probe_slot_modules(qel_plt_handle *h)
{
    const char *slots = slots_of_board(h);
    if (!slots)
        return -1;
    for (const char *s = slots; *s; s++) {
        char key[PLT_NAME_LEN];
        snprintf(key, sizeof(key), "%s.slot%c.present", qel_plt_get_me(h), *s);
        int present;
        // Cleared first so that a failed lookup that leaves errno at zero can be told apart and
        // reported as ENOENT, as callers expect errno to be set.
        errno = 0;
        if (qel_plt_get_int(h, key, &present) < 0) {
            if (!errno)
                errno = ENOENT;
            return -1;
        }
        if (present && load_slot_module(h, *s) < 0)
            return -1;
    }
    return 0;
}
