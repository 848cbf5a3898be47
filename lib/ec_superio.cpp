// The host's two port-I/O chips: the embedded controller behind its index/data window at
// 0xA04-0xA07 and the super-I/O chip (configuration registers at 0x2E/0x2F, eight pins in the
// block at 0xA00). Each chip's multi-step port sequences are made atomic across processes by
// its named semaphore, held for exactly one register operation.

#include <cerrno>
#include <cstdlib>
#include <sys/io.h>

#include "bus_util.h"
#include "named_sem.h"
#include "plt_internal.h"

// Reads and writes byte registers and single pins with inb and outb. Opening a handle obtains port
// permission through ioperm and then opens the chip's semaphore; closing gives both up. Each
// register or pin call checks its arguments and holds the semaphore until it returns. Selecting a
// register and moving its data are separate port accesses to state inside the chip, so the select,
// write and pin helpers must run with the semaphore held.
struct qel_iop_handle {
    named_sem sem;
};

struct qel_nct_handle {
    named_sem sem;
};

namespace
{

constexpr uint16_t EC_PORTS = 0xA04;
// Covers 0xA04 to 0xA09; the sequences here use the first four.
constexpr int EC_PORT_COUNT = 6;
constexpr uint16_t EC_INDEX = 0xA04;
constexpr uint16_t EC_STEP0 = 0xA05; // written 0
constexpr uint16_t EC_STEP1 = 0xA06; // written 1
constexpr uint16_t EC_DATA = 0xA07;
// 10 ms, slept with the semaphore still held, so other users of the controller wait as well.
constexpr uint32_t EC_WRITE_WAIT_US = 10000;
// Never both non-zero: writing one clears the other first.
constexpr uint8_t EC_EXCLUSIVE_A = 0xF2;
constexpr uint8_t EC_EXCLUSIVE_B = 0xF3;

constexpr uint16_t PIN_PORTS = 0xA00;
constexpr int PIN_PORT_COUNT = 8;
constexpr uint16_t PIN_INDEX = 0xA00;
constexpr uint16_t PIN_DATA = 0xA02;
constexpr uint16_t SIO_PORTS = 0x2E;
constexpr int SIO_PORT_COUNT = 2;
constexpr uint16_t SIO_INDEX = 0x2E;
constexpr uint16_t SIO_DATA = 0x2F;
constexpr uint8_t SIO_ENTER = 0x87; // twice
constexpr uint8_t SIO_EXIT = 0xAA;
constexpr uint8_t SIO_LDN = 0x07;
constexpr uint8_t LAST_PIN = 7;

// Leaves reg selected, so that the next access to EC_DATA, read or write, goes to it.
void ec_select(uint8_t reg)
{
    outb(reg, EC_INDEX);
    outb(0, EC_STEP0);
    outb(1, EC_STEP1);
}

// One full write sequence and the controller's time to act on it.
void ec_write_sequence(uint8_t reg, uint8_t value)
{
    ec_select(reg);
    outb(value, EC_DATA);
    qel_usleep(EC_WRITE_WAIT_US);
}

// Enters configuration mode, stores ldn in register 0x07 and leaves reg selected for SIO_DATA. The
// caller must write SIO_EXIT before it gives up the semaphore.
void sio_select(uint8_t ldn, uint8_t reg)
{
    outb(SIO_ENTER, SIO_INDEX);
    outb(SIO_ENTER, SIO_INDEX);
    outb(SIO_LDN, SIO_INDEX);
    outb(ldn, SIO_DATA);
    outb(reg, SIO_INDEX);
}

// Index 0 stays selected afterwards, which lets qel_nct_pin_set write PIN_DATA directly.
uint8_t pins_read()
{
    outb(0, PIN_INDEX);
    return inb(PIN_DATA);
}

void iop_release(qel_iop_handle *h)
{
    named_sem_close(&h->sem);
    free(h);
}

void nct_release(qel_nct_handle *h)
{
    named_sem_close(&h->sem);
    free(h);
}

} // namespace

extern "C" {

QEL_EXPORT qel_iop_handle *qel_iop_open(void)
{
    auto *h = static_cast<qel_iop_handle *>(calloc(1, sizeof(qel_iop_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    // Gives the semaphore a defined empty state, since iop_release closes it even when the open
    // below was never reached.
    h->sem = named_sem{};
    // On Linux this permission belongs to the calling thread, not to the handle.
    if (ioperm(EC_PORTS, EC_PORT_COUNT, 1) < 0)
        return release_failed(h, iop_release);
    if (named_sem_open(&h->sem, QEL_IOP_EC_SEM) < 0) {
        // Keeps the semaphore failure's errno across the clean-up calls.
        qel::errno_keeper keep;
        ioperm(EC_PORTS, EC_PORT_COUNT, 0);
        iop_release(h);
        return nullptr;
    }
    return h;
}

QEL_EXPORT void qel_iop_close(qel_iop_handle *h)
{
    if (!h)
        return;
    ioperm(EC_PORTS, EC_PORT_COUNT, 0);
    iop_release(h);
}

QEL_EXPORT int qel_iop_ec_read(qel_iop_handle *h, uint8_t reg, uint8_t *value)
{
    if (!h || !value)
        return qel::fail_with(EINVAL);
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    ec_select(reg);
    *value = inb(EC_DATA);
    return 0;
}

QEL_EXPORT int qel_iop_ec_write(qel_iop_handle *h, uint8_t reg, uint8_t value)
{
    if (!h)
        return qel::fail_with(EINVAL);
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    // The partner is cleared under the same hold, so no other holder can slip in between. Writing
    // 0x40 to 0xF2 first sends 0 to 0xF3 and then 0x40 to 0xF2, at a cost of two waits, 20 ms or
    // more.
    if (reg == EC_EXCLUSIVE_A)
        ec_write_sequence(EC_EXCLUSIVE_B, 0);
    else if (reg == EC_EXCLUSIVE_B)
        ec_write_sequence(EC_EXCLUSIVE_A, 0);
    ec_write_sequence(reg, value);
    return 0;
}

QEL_EXPORT qel_nct_handle *qel_nct_open(void)
{
    auto *h = static_cast<qel_nct_handle *>(calloc(1, sizeof(qel_nct_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->sem = named_sem{};
    if (ioperm(PIN_PORTS, PIN_PORT_COUNT, 1) < 0)
        return release_failed(h, nct_release);
    // Whichever step fails, both port ranges are dropped; withdrawing one that was not granted
    // changes nothing.
    if (ioperm(SIO_PORTS, SIO_PORT_COUNT, 1) < 0 || named_sem_open(&h->sem, QEL_NCT_GPIO_SEM) < 0) {
        qel::errno_keeper keep;
        ioperm(PIN_PORTS, PIN_PORT_COUNT, 0);
        ioperm(SIO_PORTS, SIO_PORT_COUNT, 0);
        nct_release(h);
        return nullptr;
    }
    return h;
}

QEL_EXPORT void qel_nct_close(qel_nct_handle *h)
{
    if (!h)
        return;
    ioperm(PIN_PORTS, PIN_PORT_COUNT, 0);
    ioperm(SIO_PORTS, SIO_PORT_COUNT, 0);
    nct_release(h);
}

QEL_EXPORT int qel_nct_ia_readb(qel_nct_handle *h, uint8_t ldn, uint8_t reg, uint8_t *value)
{
    if (!h || !value)
        return qel::fail_with(EINVAL);
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    sio_select(ldn, reg);
    *value = inb(SIO_DATA);
    // Leaves configuration mode while the semaphore is still held, so the next holder starts from
    // the normal state.
    outb(SIO_EXIT, SIO_INDEX);
    return 0;
}

QEL_EXPORT int qel_nct_ia_writeb(qel_nct_handle *h, uint8_t ldn, uint8_t reg, uint8_t value)
{
    if (!h)
        return qel::fail_with(EINVAL);
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    sio_select(ldn, reg);
    outb(value, SIO_DATA);
    outb(SIO_EXIT, SIO_INDEX);
    return 0;
}

QEL_EXPORT int qel_nct_pin_set(qel_nct_handle *h, uint8_t pin, int value)
{
    if (!h || pin > LAST_PIN)
        return qel::fail_with(EINVAL);
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    // The pins share one byte, so the others are read and written back unchanged. From 0x05,
    // setting pin 3 writes 0x0D and clearing pin 0 writes 0x04; the semaphore prevents lost
    // updates between processes.
    uint8_t levels = pins_read();
    uint8_t bit = uint8_t(1u << pin);
    outb(value ? levels | bit : levels & ~bit, PIN_DATA);
    return 0;
}

QEL_EXPORT int qel_nct_pin_get(qel_nct_handle *h, uint8_t pin, int *value)
{
    if (!h || !value || pin > LAST_PIN)
        return qel::fail_with(EINVAL);
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    *value = (pins_read() >> pin) & 1;
    return 0;
}

} // extern "C"
