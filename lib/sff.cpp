// The board's SFP and QSFP cages: one handle for all of them from the database, module selection
// on shared QSFP buses, the module EEPROM read into a per-cage cache, its check codes, and the
// cages' control and status lines (CPLD bits or GPIO lines).
//
// Selection drives module-select lines that neighbouring cages share and takes no lock of its
// own: a selection and the reads after it belong to one process at a time.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "bus_util.h"
#include "gpio_line.h"
#include "plt_internal.h"
#include "plt_keys.h"
#include "sff_internal.h"

// Turns the board database into a table of cages and serves module data and lines from it.
// qel_sff_open parses each phy into a port, and qel_sff_select then reads presence, drives the
// module-select lines, reads the EEPROM into the port's cache and copies the vendor strings into a
// selection. The cache, identifier and presence belong to the port, so selections of the same phy
// share them, while the strings are copies made when the selection was created. A selection points
// into the handle that made it and must not be used after that handle is closed. Line calls go
// through sff_pin_read and sff_pin_drive, which apply each pin's inversion.
struct qel_sff_select_handle {
    qel_sff_handle *owner;
    int phy;
    qel_sff_port *port;
    char vendor_name[17];
    char vendor_pn[17];
    char vendor_sn[17];
};

namespace
{

// Both addresses are in 7-bit form: A0h >> 1 is 0x50 and A2h >> 1 is 0x51, which is 81.
constexpr int SFF_ADDR = 0x50;    // module EEPROM (SFF-8472 A0h, SFF-8636 lower page)
constexpr int SFF_DIAG_ADDR = 81; // SFF-8472 A2h
constexpr int SFF_SPEC_QSFP = 8436;
constexpr int SFF_KEY_LEN = 128;
constexpr int SFF_STRING_LEN = 16;

constexpr uint8_t ID_SFP = 3;
constexpr uint8_t ID_QSFP = 12;
constexpr uint8_t ID_QSFP_PLUS = 13;
constexpr uint8_t ID_QSFP28 = 17;
constexpr uint8_t ID_NO_ANSWER = 255;
constexpr uint8_t QSFP_PAGE_SELECT = 127;
// The SFP strings and both SFP check codes lie below this byte, so an SFP read stops here and
// leaves the rest of the cache as it was.
constexpr int SFP_LAST_BYTE = 127;

// SFF-8472 rate select bits: RS0 in the status/control byte, RS1 in the extended control byte.
constexpr uint8_t SFP_RS0_BYTE = 110;
constexpr uint8_t SFP_RS1_BYTE = 118;
constexpr uint8_t SFP_RS_BIT = 1u << 3;

// The order must match sff_pin_index: parse_cage stores the pin named by entry i in pins[i], and
// the rest of the code looks pins up by the enumerator.
const char *const PIN_NAMES[SFF_PINS] = {"present",    "tx_fault",      "rx_los",        "irq",
                                         "tx_disable", "rate_select_0", "rate_select_1", "lp_mode",
                                         "reset",      "modsel"};

using i2c_bus_ptr = qel::handle_ptr<qel_i2c_handle, qel_i2c_close>;
using plt_ptr = qel::handle_ptr<qel_plt_handle, qel_plt_close>;

struct vendor_offsets {
    int name, pn, sn;
};
constexpr vendor_offsets SFP_STRINGS = {20, 40, 68};
// These offsets lie in the upper half of the address space, so they hold the strings only while
// page 0 is selected; read_module sees to that.
constexpr vendor_offsets QSFP_STRINGS = {148, 168, 196};

// A check code range: the sum modulo 256 of [first, last] equals the byte after it.
struct cc_range {
    int first, last;
};

bool is_qsfp_id(uint8_t id)
{
    return id == ID_QSFP || id == ID_QSFP_PLUS || id == ID_QSFP28;
}

// The code is the 1-based position in the table, so "SFP28" gives 3. Callers see these numbers
// through qel_sff_db_type, so new names belong at the end. A null or unknown type gives 0.
uint8_t type_code(const char *type)
{
    static const char *const names[] = {"SFP", "SFP+", "SFP28", "QSFP", "QSFP28"};
    for (int i = 0; type && i < 5; i++)
        if (strcmp(type, names[i]) == 0)
            return uint8_t(i + 1);
    return 0;
}

// Copies one 16-byte field of the module EEPROM and clears trailing spaces and NULs; the first
// character always stays.
void fill_string(char out[SFF_STRING_LEN + 1], const uint8_t *cache, int offset)
{
    memcpy(out, cache + offset, SFF_STRING_LEN);
    out[SFF_STRING_LEN] = '\0';
    // Stopping at index 1 means that a field of 16 spaces becomes one space, while "ACME" padded
    // with 12 spaces becomes "ACME".
    for (int i = SFF_STRING_LEN - 1; i > 0 && (out[i] == ' ' || out[i] == '\0'); i--)
        out[i] = '\0';
}

void fill_strings(qel_sff_select_handle *s)
{
    const qel_sff_port *p = s->port;
    // The layout follows the identifier of the last bus read, not byte 0 of the cache. Everything
    // but an SFP, including a port not read yet, uses the QSFP offsets.
    const vendor_offsets &o = p->identifier == ID_SFP ? SFP_STRINGS : QSFP_STRINGS;
    fill_string(s->vendor_name, p->cache, o.name);
    fill_string(s->vendor_pn, p->cache, o.pn);
    fill_string(s->vendor_sn, p->cache, o.sn);
}

// The cast to uint8_t does the modulo: a range that adds up to 300 needs a check byte of 300 - 256
// = 44.
bool cc_matches(const uint8_t *cache, cc_range r)
{
    unsigned sum = 0;
    bool all_zero = true;
    for (int i = r.first; i <= r.last; i++) {
        sum += cache[i];
        all_zero = all_zero && cache[i] == 0;
    }
    // An empty range matches its empty check byte, but no module reads as all zeros.
    return !all_zero && uint8_t(sum) == cache[r.last + 1];
}

// A non-null cache is what marks a port as a usable cage; parse_cage leaves it null for the
// others, and they are refused here just like an out-of-range phy.
qel_sff_port *cage_port(qel_sff_handle *h, int phy)
{
    if (!h || phy < 0 || phy >= h->port_count || !h->ports[phy].cache)
        return nullptr;
    return &h->ports[phy];
}

// The caller must have checked phy with cage_port. The zeroed allocation makes the three strings
// empty until fill_strings runs.
qel_sff_select_handle *new_selection(qel_sff_handle *h, int phy)
{
    auto *s = static_cast<qel_sff_select_handle *>(calloc(1, sizeof(qel_sff_select_handle)));
    if (!s) {
        errno = ENOMEM;
        return nullptr;
    }
    s->owner = h;
    s->phy = phy;
    s->port = &h->ports[phy];
    return s;
}

// Refreshes the port's stored presence; when the read fails, the old value stays.
int read_present(qel_sff_handle *h, qel_sff_port *p)
{
    uint32_t v;
    int r = sff_pin_read(h->cplds, &p->pins[SFF_PIN_PRESENT], &v);
    if (r < 0)
        return r;
    p->present = int(v);
    return 0;
}

// QSFP cages share their bus with neighbours: deselect every other cage on it, then select
// this one. Cages without a modsel line are passed over.
int select_module(qel_sff_handle *h, qel_sff_port *port)
{
    // The neighbours go first because modules on one bus answer at the same address, and two
    // selected at once would collide. If a step fails, the cages already handled stay deselected.
    for (int i = 0; i < h->port_count; i++) {
        qel_sff_port *o = &h->ports[i];
        if (o == port || !o->cache || o->bus != port->bus ||
            o->pins[SFF_PIN_MODSEL].kind == QEL_PIN_UNSET)
            continue;
        // The 0 and 1 driven here are logical values; an active-low select line is handled by the
        // pin's invert flag in sff_pin_drive.
        int r = sff_pin_drive(h->cplds, &o->pins[SFF_PIN_MODSEL], 0);
        if (r < 0)
            return r;
    }
    if (port->pins[SFF_PIN_MODSEL].kind == QEL_PIN_UNSET)
        return 0;
    return sff_pin_drive(h->cplds, &port->pins[SFF_PIN_MODSEL], 1);
}

// Reads the module's identifier and EEPROM into the cache over an open bus.
int read_module(qel_i2c_handle *bus, qel_sff_port *p)
{
    uint8_t id;
    int r = qel_i2c_read(bus, SFF_ADDR, 0, &id);
    if (r < 0)
        return r;
    // The identifier is stored before the check, so after EAGAIN the port holds 255 and
    // qel_sff_verify_checkcode rejects it with EINVAL, while the cache keeps its earlier bytes.
    p->identifier = id;
    if (id == ID_NO_ANSWER)
        return qel::fail_with(EAGAIN);
    if (is_qsfp_id(id)) {
        uint8_t page;
        if ((r = qel_i2c_read(bus, SFF_ADDR, QSFP_PAGE_SELECT, &page)) < 0)
            return r;
        // The module may have been left on another upper page. Bytes 128 and up must come from
        // page 0, and the write is skipped when that page is already in place.
        if (page != 0 && (r = qel_i2c_write(bus, SFF_ADDR, QSFP_PAGE_SELECT, 0)) < 0)
            return r;
    }
    p->cache[0] = id;
    int last = id == ID_SFP ? SFP_LAST_BYTE : SFF_CACHE_SIZE - 1;
    // Byte 0 is already stored, so the loop starts at 1. A failure part way leaves new bytes
    // before the failing offset and old ones from there on.
    for (int i = 1; i <= last; i++)
        if ((r = qel_i2c_read(bus, SFF_ADDR, uint8_t(i), &p->cache[i])) < 0)
            return r;
    return 0;
}

int read_line(qel_sff_select_handle *s, sff_pin_index pin, uint32_t *value)
{
    if (!s || !value)
        return qel::fail_with(EINVAL);
    return sff_pin_read(s->owner->cplds, &s->port->pins[pin], value);
}

int drive_line(qel_sff_select_handle *s, sff_pin_index pin, int value)
{
    if (!s)
        return qel::fail_with(EINVAL);
    return sff_pin_drive(s->owner->cplds, &s->port->pins[pin], value);
}

// Sets or clears the rate select bit of one byte at A2h by read, modify and write.
int update_rs_bit(qel_i2c_handle *bus, uint8_t offset, int on)
{
    uint8_t v;
    int r = qel_i2c_read(bus, SFF_DIAG_ADDR, offset, &v);
    if (r < 0)
        return r;
    // Only bit 3 changes: 0x41 becomes 0x49 when on, and 0x49 goes back to 0x41 when off. The
    // other bits are written back as read.
    v = on ? uint8_t(v | SFP_RS_BIT) : uint8_t(v & ~SFP_RS_BIT);
    return qel_i2c_write(bus, SFF_DIAG_ADDR, offset, v);
}

// Parses the cage of phy n from the database into p; -1 with errno fails the whole open.
int parse_cage(qel_plt_handle *db, const char *me, int n, qel_sff_port *p)
{
    char key[SFF_KEY_LEN];
    snprintf(key, sizeof(key), "%s.phy%d.sff", me, n);
    int spec;
    if (qel_plt_get_int(db, key, &spec) < 0)
        return 0; // no cage
    p->spec = spec;
    snprintf(key, sizeof(key), "%s.phy%d.type", me, n);
    p->type = type_code(qel_plt_get(db, key));
    // The spec number is part of the next key: spec 8436 on phy 5 looks up "phy5.SFF-8436" under
    // this board's prefix.
    snprintf(key, sizeof(key), "%s.phy%d.SFF-%d", me, n, spec);
    const char *v = qel_plt_get(db, key);
    plt_location loc;
    if (!v)
        return 0;
    if (plt_parse_location(v, &loc) < 0 || loc.kind != PLT_LOC_I2C1 || loc.addr != SFF_ADDR) {
        errno = EINVAL; // not a cage; the open goes on
        return 0;
    }
    p->bus = loc.bus;
    // From here on the port counts as a cage. If a pin below fails the open, qel_sff_close frees
    // this buffer, as port_count already covers the port.
    p->cache = static_cast<uint8_t *>(calloc(1, SFF_CACHE_SIZE));
    if (!p->cache)
        return qel::fail_with(ENOMEM);
    for (int i = 0; i < SFF_PINS; i++) {
        snprintf(key, sizeof(key), "%s.phy%d.pin.%s", me, n, PIN_NAMES[i]);
        v = qel_plt_get(db, key);
        int r = plt_parse_pin(v, &p->pins[i]);
        // The present line is mandatory, since each selection reads it first: a missing key gives
        // ENOENT and a malformed value EINVAL. The other pins are optional.
        if (i == SFF_PIN_PRESENT && r < 0)
            return qel::fail_with(v ? EINVAL : ENOENT);
        // Clears whatever a failed parse may have left, so that no half-filled spec is used later.
        if (r < 0)
            p->pins[i] = qel_pin_spec{};
    }
    return 0;
}

} // namespace

namespace
{

// The register that holds a CPLD line, read into *reg.
int read_pin_register(qel_cpld_handle *cplds, const qel_pin_spec *pin, uint32_t *reg)
{
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so the bit
    // number is checked before either caller shifts by it.
    if (pin->bit < 0 || pin->bit > 31)
        return qel::fail_with(EINVAL);
    return qel_cpld_read(cplds, pin->cpld, uint8_t(pin->reg), reg);
}

} // namespace

// Gives the logical value: with register 0xA4 and bit 2 the raw bit is 1, and an inverted pin
// reports 0. On failure *value is left alone.
int sff_pin_read(qel_cpld_handle *cplds, const qel_pin_spec *pin, uint32_t *value)
{
    switch (pin->kind) {
    case QEL_PIN_CPLD: {
        uint32_t reg;
        int r = read_pin_register(cplds, pin, &reg);
        if (r < 0)
            return r;
        *value = ((reg >> pin->bit) & 1u) ^ uint32_t(pin->invert & 1);
        return 0;
    }
    case QEL_PIN_GPIO:
        return pin_get_gpio(pin, value);
    default:
        return qel::fail_with(EOPNOTSUPP);
    }
}

int sff_pin_drive(qel_cpld_handle *cplds, const qel_pin_spec *pin, int v)
{
    // Only the lowest bit of v counts, so 2 drives the same as 0. With invert set, a logical 1
    // becomes level 0.
    uint32_t level = uint32_t(v & 1) ^ uint32_t(pin->invert & 1);
    switch (pin->kind) {
    case QEL_PIN_CPLD: {
        uint32_t reg;
        int r = read_pin_register(cplds, pin, &reg);
        if (r < 0)
            return r;
        // The shift binds tighter than the OR. Register 0xF0 with bit 3 and level 1 becomes 0xF8,
        // and the neighbouring lines in the register keep their state.
        reg = (reg & ~(1u << pin->bit)) | level << pin->bit;
        return qel_cpld_write(cplds, pin->cpld, uint8_t(pin->reg), reg);
    }
    case QEL_PIN_GPIO:
        return gpio_drive_line(pin->chip, pin->line, int(level));
    default:
        // qel_sff_init_pins relies on this exact errno to tell a line the board lacks from a real
        // failure.
        return qel::fail_with(EOPNOTSUPP);
    }
}

extern "C" {

// Does not look at pin->kind; the caller must pass a spec whose chip and line are filled in.
QEL_EXPORT int pin_get_gpio(const qel_pin_spec *pin, uint32_t *value)
{
    if (!pin || !value)
        return qel::fail_with(EINVAL);
    int level;
    int r = gpio_read_line(pin->chip, pin->line, &level);
    if (r < 0)
        return r;
    *value = uint32_t(level & 1) ^ uint32_t(pin->invert & 1);
    return 0;
}

QEL_EXPORT qel_sff_handle *qel_sff_open(void)
{
    auto *h = static_cast<qel_sff_handle *>(calloc(1, sizeof(qel_sff_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->event_cpld = SFF_NO_EVENT_CPLD;
    int r = 0;
    bool cpld_present = false;
    {
        plt_ptr owner{qel_plt_open(O_RDONLY)};
        qel_plt_handle *db = owner.get();
        if (!db)
            return release_failed(h, qel_sff_close);
        int count = qel_plt_get_phy_count(db);
        // A count of 0 gives a valid handle without cages; calloc is skipped then because its null
        // result for size 0 could pass for ENOMEM. port_count is set only once the array exists,
        // so qel_sff_close never walks a missing one.
        if (count < 0)
            r = -1;
        else if (count > 0 && !(h->ports = static_cast<qel_sff_port *>(
                                    calloc(size_t(count), sizeof(qel_sff_port)))))
            r = qel::fail_with(ENOMEM);
        else
            h->port_count = count;
        const char *me = qel_plt_get_me(db);
        for (int n = 0; r == 0 && n < h->port_count; n++) {
            r = parse_cage(db, me, n, &h->ports[n]);
            const qel_sff_port &p = h->ports[n];
            cpld_present =
                cpld_present || (p.cache && p.pins[SFF_PIN_PRESENT].kind == QEL_PIN_CPLD);
        }
    }
    if (r < 0)
        return release_failed(h, qel_sff_close);
    // The CPLDs are opened only when some cage has its present line there; otherwise cplds stays
    // null.
    if (cpld_present && !(h->cplds = qel_cpld_open()))
        return release_failed(h, qel_sff_close);
    return h;
}

// Also releases a partly built handle from a failed open. Pointers handed out by
// qel_sff_get_present_p and qel_sff_get_cache_p end here.
QEL_EXPORT void qel_sff_close(qel_sff_handle *h)
{
    if (!h)
        return;
    for (int i = 0; i < h->port_count; i++)
        free(h->ports[i].cache);
    free(h->ports);
    qel_cpld_close(h->cplds);
    free(h);
}

QEL_EXPORT qel_sff_select_handle *qel_sff_select(qel_sff_handle *h, int phy)
{
    qel_sff_port *p = cage_port(h, phy);
    if (!p) {
        errno = EINVAL;
        return nullptr;
    }
    qel_sff_select_handle *s = new_selection(h, phy);
    if (!s)
        return nullptr;
    if (read_present(h, p) < 0)
        return release_failed(s, qel_sff_select_close);
    if (!p->present)
        return s; // an empty cage: empty strings, no bus access
    if (p->spec == SFF_SPEC_QSFP && select_module(h, p) < 0)
        return release_failed(s, qel_sff_select_close);
    {
        // The block closes the bus on success and failure alike. On failure the caller still sees
        // the original errno, because the owner preserves it when closing.
        i2c_bus_ptr bus{qel_i2c_open(uint32_t(p->bus))};
        if (!bus || read_module(bus.get(), p) < 0)
            return release_failed(s, qel_sff_select_close);
    }
    fill_strings(s);
    return s;
}

// Touches no hardware: the strings come from what the cache holds now, be it from an earlier
// qel_sff_select or written through qel_sff_get_cache_p.
QEL_EXPORT qel_sff_select_handle *qel_sff_select_open(qel_sff_handle *h, int phy)
{
    if (!cage_port(h, phy)) {
        errno = EINVAL;
        return nullptr;
    }
    qel_sff_select_handle *s = new_selection(h, phy);
    if (s)
        fill_strings(s);
    return s;
}

QEL_EXPORT void qel_sff_select_close(qel_sff_select_handle *s)
{
    free(s);
}

// Returns 1 when both check codes match, 0 when either does not, and -1 for an unknown identifier.
// It works on the cached bytes, with check bytes at 63 and 95 for SFP and at 191 and 223 for QSFP.
QEL_EXPORT int qel_sff_verify_checkcode(qel_sff_select_handle *s)
{
    if (!s)
        return qel::fail_with(EINVAL);
    const qel_sff_port *p = s->port;
    if (p->identifier == ID_SFP)
        return cc_matches(p->cache, {0, 62}) && cc_matches(p->cache, {64, 94});
    if (is_qsfp_id(p->identifier))
        return cc_matches(p->cache, {128, 190}) && cc_matches(p->cache, {192, 222});
    return qel::fail_with(EINVAL);
}

QEL_EXPORT int qel_sff_present(qel_sff_select_handle *s, int *present)
{
    if (!s || !present)
        return qel::fail_with(EINVAL);
    // *present is an input too: a negative value asks for a fresh read of the line, anything else
    // returns the stored presence. Callers must set it before the call.
    if (*present < 0) {
        int r = read_present(s->owner, s->port);
        if (r < 0)
            return r;
    }
    *present = s->port->present;
    return 0;
}

QEL_EXPORT int qel_sff_tx_fault(qel_sff_select_handle *s, uint32_t *value)
{
    return read_line(s, SFF_PIN_TX_FAULT, value);
}

QEL_EXPORT int qel_sff_rx_los(qel_sff_select_handle *s, uint32_t *value)
{
    return read_line(s, SFF_PIN_RX_LOS, value);
}

QEL_EXPORT int qel_sff_irq(qel_sff_select_handle *s, uint32_t *value)
{
    return read_line(s, SFF_PIN_IRQ, value);
}

QEL_EXPORT int qel_sff_tx_disable(qel_sff_select_handle *s, int value)
{
    return drive_line(s, SFF_PIN_TX_DISABLE, value);
}

QEL_EXPORT int qel_sff_rate_select_0(qel_sff_select_handle *s, int value)
{
    return drive_line(s, SFF_PIN_RATE_SELECT_0, value);
}

QEL_EXPORT int qel_sff_rate_select_1(qel_sff_select_handle *s, int value)
{
    return drive_line(s, SFF_PIN_RATE_SELECT_1, value);
}

QEL_EXPORT int qel_sff_lp_mode(qel_sff_select_handle *s, int value)
{
    return drive_line(s, SFF_PIN_LP_MODE, value);
}

QEL_EXPORT int qel_sff_reset(qel_sff_select_handle *s, int value)
{
    return drive_line(s, SFF_PIN_RESET, value);
}

QEL_EXPORT const char *qel_sff_get_vendor_name(qel_sff_select_handle *s)
{
    return s ? s->vendor_name : nullptr;
}

QEL_EXPORT const char *qel_sff_get_vendor_pn(qel_sff_select_handle *s)
{
    return s ? s->vendor_pn : nullptr;
}

QEL_EXPORT const char *qel_sff_get_vendor_sn(qel_sff_select_handle *s)
{
    return s ? s->vendor_sn : nullptr;
}

QEL_EXPORT int qel_sff_get_present_p(qel_sff_handle *h, int phy, int **present)
{
    if (!h || !present || phy < 0 || phy >= h->port_count)
        return qel::fail_with(EINVAL);
    *present = &h->ports[phy].present;
    return 0;
}

// Succeeds with a null *cache for a phy that has no cage, so callers must check the pointer as
// well as the result.
QEL_EXPORT int qel_sff_get_cache_p(qel_sff_handle *h, int phy, uint8_t **cache)
{
    if (!h || !cache || phy < 0 || phy >= h->port_count)
        return qel::fail_with(EINVAL);
    *cache = h->ports[phy].cache;
    return 0;
}

QEL_EXPORT int qel_sff_db_type(qel_sff_select_handle *s, int *type)
{
    if (!s || !type)
        return qel::fail_with(EINVAL);
    *type = s->port->type;
    return 0;
}

QEL_EXPORT int qel_sff_init_pins(qel_sff_handle *h, int phy, int speed)
{
    qel_sff_select_handle *s = qel_sff_select(h, phy);
    if (!s)
        return -1;
    int present = 0;
    qel_sff_present(s, &present);
    struct step {
        sff_pin_index pin;
        int value;
    };
    // Driven in this order. Rate select 0 is the only step that depends on speed: 10000 gives 1
    // and any other speed gives 0.
    const step steps[] = {{SFF_PIN_TX_DISABLE, 0},
                          {SFF_PIN_RATE_SELECT_1, 1},
                          {SFF_PIN_RATE_SELECT_0, speed == 10000 ? 1 : 0},
                          {SFF_PIN_LP_MODE, 0}};
    qel::handle_ptr<qel_sff_select_handle, qel_sff_select_close> owner{s};
    for (const step &st : steps) {
        int r = drive_line(s, st.pin, st.value);
        // A line the board does not have is skipped. Any other error ends the sequence, with the
        // earlier lines already driven.
        if (r < 0 && errno != EOPNOTSUPP)
            return r;
    }
    return 0;
}

// Sets the rate through the module's registers instead of cage lines. It does not select the
// module or check its presence, so the selection must already be in effect.
QEL_EXPORT int sff_i2c_rs(qel_sff_select_handle *s, int on)
{
    if (!s)
        return qel::fail_with(EINVAL);
    i2c_bus_ptr bus{qel_i2c_open(uint32_t(s->port->bus))};
    if (!bus)
        return -1;
    int r = update_rs_bit(bus.get(), SFP_RS0_BYTE, on);
    // RS1 is touched only after RS0 succeeded; if RS1 then fails, RS0 keeps its new value.
    if (r >= 0)
        r = update_rs_bit(bus.get(), SFP_RS1_BYTE, on);
    return r;
}

} // extern "C"
