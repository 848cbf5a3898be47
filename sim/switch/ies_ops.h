// The platform library's table of ten switch operations, in slot order, as the glue
// library's loader fills it.
#pragma once

#include <cstdint>

struct IesOps {
    void (*mdio_close)(void *);
    void *(*mdio_open)(int);
    int (*read22)(void *, uint8_t, uint8_t, uint16_t *);
    int (*write22)(void *, uint8_t, uint8_t, uint16_t);
    int (*read45)(void *, uint8_t, uint8_t, uint16_t, uint16_t *);
    int (*write45)(void *, uint8_t, uint8_t, uint16_t, uint16_t);
    void (*i2c_close)(void *);
    void *(*i2c_open)(int);
    int (*i2c_read)(void *, uint8_t, uint8_t, uint8_t *);
    int (*i2c_write)(void *, uint8_t, uint8_t, uint8_t);
};
