// MDIO buses and the switch's I2C buses, reached through the switch library's operation table.
//
// The switch client library and the glue library are loaded at most once per process; a failed
// load leaves an empty table behind, so every later switch call fails with EOPNOTSUPP and the
// port script is never run twice.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "bus_util.h"
#include "plt_internal.h"

// One open MDIO bus, allocated by qel_mdio_open and freed by qel_mdio_close. The read and write
// calls pass sw to the switch library unchanged.
struct qel_mdio_handle {
    void *sw;     // the switch library's handle of the bus
    uint32_t bus; // 0 to 5
};

namespace
{

constexpr uint32_t MDIO_MAX_BUS = 5;
// PHY, port, device and clause 22 register numbers are five bits wide, so 31 is the highest valid
// value of each.
constexpr uint8_t MDIO_MAX_FIELD = 31;
constexpr uint8_t MVL1543_PAGE_REG = 22;
constexpr size_t PORT_LINE_LEN = 256;

// The glue library fills ten pointers in this order.
static_assert(sizeof(qel_ies_ops) == 10 * sizeof(void *));

// The process's switch operations; NULL until the first load, never freed after it.
qel_ies_ops *ies_ops;

const char LOAD_FN[] = "qel_mdio_ies_load_qel_pointer";
const char LOADER_NAME[] = "qel_mdio_load_ies_library";

// Picks the slot of an operation, or fails with EOPNOTSUPP when the table lacks it.
template <typename F> F ies_slot(F qel_ies_ops::*slot)
{
    // Covers both a table that was never allocated and a slot left NULL. Callers need only test
    // the result, since errno is already set.
    if (!ies_ops || !(ies_ops->*slot)) {
        errno = EOPNOTSUPP;
        return nullptr;
    }
    return ies_ops->*slot;
}

// Returns 0 as soon as a table exists, even an empty one from a failed load. Success here
// therefore doesn't mean an operation is present; ies_slot decides that afterwards.
int ies_load_if_needed()
{
    return ies_ops ? 0 : qel_mdio_load_ies_library(0);
}

int not_offered()
{
    errno = EOPNOTSUPP;
    return -1;
}

} // namespace

extern "C" {

QEL_EXPORT qel_mdio_ies_loader qel_mdio_ies_load_qel_pointer;

QEL_EXPORT int qel_mdio_load_ies_rpc_port(void)
{
    char line[PORT_LINE_LEN];
    char *got;
    {
        // The inner scope closes the pipe before the line is examined. The text survives because
        // it sits in the local buffer, and got is only tested for NULL.
        qel::handle_ptr<FILE, pclose> p{popen("qel-gr-ispf.sh", "r")};
        if (!p)
            return -1;
        got = fgets(line, sizeof(line), p.get());
    }
    if (!got)
        return -1;
    // Only a newline is cut: a last line without one keeps its last character.
    size_t n = strlen(line);
    // The length test keeps line[n - 1] inside the buffer when the string is empty.
    if (n && line[n - 1] == '\n')
        line[n - 1] = '\0';
    // setenv copies the string, so passing a stack buffer is fine, and the final 1 replaces a
    // value already in the environment.
    return setenv("IES_SERVER_PORT_FILE", line, 1);
}

QEL_EXPORT int qel_mdio_load_ies_library(uint32_t mode)
{
    // A non-NULL table means a load was attempted, not that it succeeded. The mode of any later
    // call is ignored. If calloc below fails, the pointer stays NULL and the next call tries
    // again.
    if (ies_ops)
        return 0;
    ies_ops = static_cast<qel_ies_ops *>(calloc(1, sizeof(qel_ies_ops)));
    if (!ies_ops)
        return -1;

    void *client = nullptr;
    // Mode 0 runs the port script first, so the environment variable is set before any code of the
    // client library runs. Other modes skip both the script and the client library, leaving client
    // NULL for the cleanup paths below.
    if (mode == 0) {
        if (qel_mdio_load_ies_rpc_port() < 0)
            return -1;
        // The glue library resolves the client's symbols globally.
        client = dlopen("libiesclient-60cs.so", RTLD_NOW | RTLD_GLOBAL);
        if (!client) {
            fprintf(stderr, "%s: dlopen failed libiesclient.so %s\n", LOADER_NAME, dlerror());
            return -1;
        }
    }
    void *glue = dlopen("libswitchglue.so", RTLD_NOW | RTLD_GLOBAL);
    if (!glue) {
        fprintf(stderr, "%s: dlopen failed libswitchglue.so %s\n", LOADER_NAME, dlerror());
        if (client)
            dlclose(client);
        return -1;
    }
    // Clears any older error so that the message printed below belongs to the dlsym call.
    dlerror();
    void *fn = dlsym(glue, LOAD_FN);
    if (!fn) {
        fprintf(stderr, "%s: dlsym failed %s\n", LOADER_NAME, dlerror());
        dlclose(glue);
        if (client)
            dlclose(client);
        return -1;
    }
    qel_mdio_ies_load_qel_pointer = reinterpret_cast<qel_mdio_ies_loader>(fn);
    // The glue library receives the address of the table pointer, not the table itself. Both
    // libraries stay open from here on, because the slots point into loaded code.
    qel_mdio_ies_load_qel_pointer(&ies_ops, mode);
    return 0;
}

QEL_EXPORT qel_mdio_handle *qel_mdio_open(uint32_t bus)
{
    if (ies_load_if_needed() < 0)
        return nullptr;
    // The range is checked after the load, so even an invalid bus number triggers the first load,
    // and a load error is reported ahead of EINVAL.
    if (bus > MDIO_MAX_BUS) {
        errno = EINVAL;
        return nullptr;
    }
    // Looked up before the allocation, so a missing operation leaves nothing to free.
    auto open = ies_slot(&qel_ies_ops::mdio_open);
    if (!open)
        return nullptr;
    auto *h = static_cast<qel_mdio_handle *>(calloc(1, sizeof(qel_mdio_handle)));
    if (!h)
        return nullptr;
    h->bus = bus;
    h->sw = open(bus);
    if (!h->sw)
        return release_failed(h, free);
    return h;
}

QEL_EXPORT void qel_mdio_close(qel_mdio_handle *h)
{
    if (!h)
        return;
    // Tests the slot directly instead of using ies_slot, so a missing close operation neither sets
    // errno nor stops the handle from being freed.
    if (h->sw && ies_ops && ies_ops->mdio_close)
        ies_ops->mdio_close(h->sw);
    free(h);
}

QEL_EXPORT int qel_mdio_read22(qel_mdio_handle *h, uint8_t phy, uint8_t reg, uint16_t *value)
{
    // One comparison checks both fields, because the OR exceeds 31 exactly when either value has a
    // bit above the low five. For example, 31 | 1 is 31 and passes, while 32 | 3 is 35 and fails.
    if (!h || !value || (phy | reg) > MDIO_MAX_FIELD) {
        errno = EINVAL;
        return -1;
    }
    auto op = ies_slot(&qel_ies_ops::read22);
    return op ? op(h->sw, phy, reg, value) : -1;
}

QEL_EXPORT int qel_mdio_write22(qel_mdio_handle *h, uint8_t phy, uint8_t reg, uint16_t value)
{
    if (!h || (phy | reg) > MDIO_MAX_FIELD) {
        errno = EINVAL;
        return -1;
    }
    auto op = ies_slot(&qel_ies_ops::write22);
    return op ? op(h->sw, phy, reg, value) : -1;
}

QEL_EXPORT int qel_mdio_read45(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                               uint16_t *value)
{
    // Only port and dev are limited to 31; reg may use its full 16 bits.
    if (!h || !value || (port | dev) > MDIO_MAX_FIELD) {
        errno = EINVAL;
        return -1;
    }
    auto op = ies_slot(&qel_ies_ops::read45);
    return op ? op(h->sw, port, dev, reg, value) : -1;
}

QEL_EXPORT int qel_mdio_write45(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                                uint16_t value)
{
    if (!h || (port | dev) > MDIO_MAX_FIELD) {
        errno = EINVAL;
        return -1;
    }
    auto op = ies_slot(&qel_ies_ops::write45);
    return op ? op(h->sw, port, dev, reg, value) : -1;
}

// Selects the page through register 22, then reads reg on that page. These are two separate bus
// operations, so callers must not let another page selection for the same PHY come between them.
// The page stays selected afterwards.
QEL_EXPORT int qel_mdio_read22_1543(qel_mdio_handle *h, uint8_t phy, uint16_t page, uint8_t reg,
                                    uint16_t *value)
{
    // Checked before the page write, so a NULL result pointer leaves the PHY's page unchanged.
    if (!value) {
        errno = EINVAL;
        return -1;
    }
    int r = qel_mdio_write22(h, phy, MVL1543_PAGE_REG, page);
    if (r < 0)
        return r;
    return qel_mdio_read22(h, phy, reg, value);
}

QEL_EXPORT int qel_mdio_write22_1543(qel_mdio_handle *h, uint8_t phy, uint16_t page, uint8_t reg,
                                     uint16_t value)
{
    // A failed page selection ends the call, since the value would otherwise land in reg on
    // whichever page was active.
    int r = qel_mdio_write22(h, phy, MVL1543_PAGE_REG, page);
    if (r < 0)
        return r;
    return qel_mdio_write22(h, phy, reg, value);
}

// Accepts any mode and reports success without touching the bus.
QEL_EXPORT int qel_mdio_set_mode(qel_mdio_handle *, uint8_t)
{
    return 0;
}

QEL_EXPORT int qel_mdio_wait_for_switch_bus_ready(int)
{
    return 0;
}

// Register-level access to the switch is not offered; the names stay for the tools.
QEL_EXPORT int qel_mdio_write22_read22_uio(qel_mdio_handle *, uint8_t, uint8_t, uint16_t,
                                           uint16_t *)
{
    return not_offered();
}

// Defines a read and write pair for each name; switch_led, for instance, yields
// qel_mdio_read_switch_led and qel_mdio_write_switch_led. Both fail with EOPNOTSUPP.
#define QEL_MDIO_SWITCH_STUBS(name)                                                                \
    QEL_EXPORT int qel_mdio_read_##name(qel_mdio_handle *, uint8_t, uint8_t, uint16_t, uint16_t *) \
    {                                                                                              \
        return not_offered();                                                                      \
    }                                                                                              \
    QEL_EXPORT int qel_mdio_write_##name(qel_mdio_handle *, uint8_t, uint8_t, uint16_t, uint16_t)  \
    {                                                                                              \
        return not_offered();                                                                      \
    }

QEL_MDIO_SWITCH_STUBS(switch)
QEL_MDIO_SWITCH_STUBS(switch_led)
QEL_MDIO_SWITCH_STUBS(switch_queue)
QEL_MDIO_SWITCH_STUBS(switch_queue_counters)
QEL_MDIO_SWITCH_STUBS(switch_fc)
#undef QEL_MDIO_SWITCH_STUBS

QEL_EXPORT int qel_mdio_read_switch_dev(qel_mdio_handle *, uint8_t, uint8_t, uint8_t, uint16_t,
                                        uint16_t *)
{
    return not_offered();
}

QEL_EXPORT int qel_mdio_write_switch_dev(qel_mdio_handle *, uint8_t, uint8_t, uint8_t, uint16_t,
                                         uint16_t)
{
    return not_offered();
}

QEL_EXPORT int qel_mdio_read_switch_phy(qel_mdio_handle *, uint8_t, uint8_t, uint16_t, uint8_t,
                                        uint16_t *)
{
    return not_offered();
}

QEL_EXPORT int qel_mdio_write_switch_phy(qel_mdio_handle *, uint8_t, uint8_t, uint16_t, uint8_t,
                                         uint16_t)
{
    return not_offered();
}

// Unlike qel_mdio_open, this returns the library's own handle without a wrapper and passes the bus
// number on unchecked.
QEL_EXPORT qel_ies_i2c_handle *qel_ies_i2c_open(uint32_t bus)
{
    if (ies_load_if_needed() < 0)
        return nullptr;
    auto op = ies_slot(&qel_ies_ops::i2c_open);
    return op ? op(bus) : nullptr;
}

// A return of 0 means the close operation existed and was called; it carries no result from the
// library.
QEL_EXPORT int qel_ies_i2c_close(qel_ies_i2c_handle *h)
{
    auto op = ies_slot(&qel_ies_ops::i2c_close);
    if (!op)
        return -1;
    op(h);
    return 0;
}

// Arguments go to the library as given, and its return value comes back unchanged. Only a missing
// operation is detected here.
QEL_EXPORT int qel_ies_i2c_read(qel_ies_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t *value)
{
    auto op = ies_slot(&qel_ies_ops::i2c_read);
    return op ? op(h, addr, offset, value) : -1;
}

QEL_EXPORT int qel_ies_i2c_write(qel_ies_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t value)
{
    auto op = ies_slot(&qel_ies_ops::i2c_write);
    return op ? op(h, addr, offset, value) : -1;
}

} // extern "C"
