// The SPI NOR boot flash behind the bridge: one SPI transaction per command (3-byte
// addresses), the flash's size, erase block and page size from its SFDP tables, and the read,
// erase and write flows. The bridge descriptor and the options are set by the tool before the
// first call; the flash parameters are set by spi_flash_rdid.
#pragma once

#include <cstdint>

struct FlashOptions {
    int fd = -1;          // the bridge's hidraw descriptor
    bool no_wip = false;  // -d: no write-in-progress polling before erase and program
    bool chip_erase = false; // -s: erase the whole chip before writing
    bool block_32k = false;  // -k: a 32 KB erase block wanted instead of 64 KB
};
extern FlashOptions g_flash_options;

struct FlashParams {
    int size = 0;         // bytes
    uint8_t erase_opcode = 0;
    int erase_block = 0;  // bytes
    int page_size = 256;  // bytes, at most 256
};
extern FlashParams g_flash;

int spi_xfer(int len, const uint8_t *tx, uint8_t *rx);
int spi_flash_rdid(uint8_t id[3]);
int spi_flash_sfdp_read(uint32_t addr, int len, uint8_t *dst);
int spi_flash_sfdp_parse();
int spi_flash_read(uint32_t addr, int len, uint8_t *dst);
int read_flash(uint32_t addr, uint32_t count, const char *file);
int erase_flash(uint32_t addr, uint32_t count);
int write_flash(uint32_t addr, const char *file);
