/* The I3C driver's interface on /dev/i3c-rdk: one request, a common command code (bus
 * set-up) or a private transfer to a target, as the library, the simulator and the tests
 * hand it to ioctl(). */
#ifndef QEL_UAPI_I3C_RDK_H
#define QEL_UAPI_I3C_RDK_H

#include <stddef.h>
#include <stdint.h>
#include <linux/ioctl.h>

struct i3c_rdk_request {
    uint32_t kind; /* I3C_RDK_KIND_XFER or I3C_RDK_KIND_CCC */
    uint32_t pad0;
    uint64_t data; /* address of len bytes, sent or filled */
    uint16_t len;
    uint8_t addr; /* the target's address; for a CCC, whom it is addressed to */
    uint8_t pad1[4];
    uint8_t read; /* 1: read, 0: write */
    uint8_t ccc;  /* the common command code of I3C_RDK_KIND_CCC */
    uint8_t pad2[7];
};

#define I3C_RDK_IOC_XFER _IOWR(0x07, 0x1e, struct i3c_rdk_request)

#define I3C_RDK_KIND_XFER 0
#define I3C_RDK_KIND_CCC 2

#define I3C_RDK_BROADCAST 0x7e
#define I3C_RDK_CCC_RSTDAA 0x06  /* reset every dynamic address (broadcast) */
#define I3C_RDK_CCC_SETDASA 0x87 /* static address (addr) to the dynamic address in data[0] */

#ifdef __cplusplus
static_assert(sizeof(i3c_rdk_request) == 32);
static_assert(offsetof(i3c_rdk_request, data) == 8 && offsetof(i3c_rdk_request, len) == 16 &&
              offsetof(i3c_rdk_request, addr) == 18 && offsetof(i3c_rdk_request, read) == 23 &&
              offsetof(i3c_rdk_request, ccc) == 24);
static_assert(I3C_RDK_IOC_XFER == 0xC020071EUL);
#endif

#endif
