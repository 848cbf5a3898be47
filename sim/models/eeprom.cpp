// 24Cxx serial EEPROM: the model, its board-file entry (type: eeprom) and its board.conf line.
#include <cerrno>

#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

// Maps an address to its place in memory. With pages, 0 to 127 is fixed and 128 to 255 is a window
// on the page chosen by byte 127. With 4 pages and byte 127 at 2, address 130 is cell 128 + 256 +
// 2 = 386. The remainder keeps a page number that is too large inside the memory.
uint32_t Eeprom::cell(uint32_t addr) const
{
    if (!cfg_.pages || addr < 128)
        return addr;
    return 128 + (mem_[127] % cfg_.pages) * 128 + (addr - 128);
}

// Works through the messages in order. The pointer lives in the device state, so an offset written
// alone sets the start of a later read.
int Eeprom::transfer(std::span<I2cMsg> msgs, uint64_t now_ns)
{
    if (now_ns < st_.busy_until_ns)
        return -ENXIO; // internal write cycle: the address is not acknowledged
    bool wrote = false;
    for (I2cMsg &m : msgs) {
        if (m.read) {
            size_t n = m.len;
            if (m.recv_len) {
                // A plain memory has no idea of a block count: the byte at the
                // pointer is taken as one, as on the wire.
                uint8_t count = mem_[cell(st_.pointer % span())];
                // The count byte is delivered too, so the buffer needs room for count + 1. The
                // pointer has not moved yet, and the loop below therefore reads the count again as
                // the first byte.
                if (count == 0 || count > kSmbusBlockMax || count + 1u > m.len)
                    return -EPROTO;
                n = count + 1u;
                m.len = static_cast<uint16_t>(n);
            }
            for (size_t i = 0; i < n; i++) {
                m.buf[i] = mem_[cell(st_.pointer % span())];
                st_.pointer = (st_.pointer + 1) % span();
            }
            continue;
        }
        size_t i = 0;
        // An empty write only probes the address: it succeeds once the write cycle is over and
        // changes nothing.
        if (m.len == 0)
            continue;
        if (cfg_.offset_bytes == 2) {
            if (m.len == 1) {
                // Only the high address byte arrived.
                st_.pointer = (static_cast<uint32_t>(m.buf[0]) << 8) % span();
                continue;
            }
            st_.pointer = ((static_cast<uint32_t>(m.buf[0]) << 8) | m.buf[1]) % span();
            i = 2;
        } else {
            st_.pointer = m.buf[0] % span();
            i = 1;
        }
        for (; i < m.len; i++) {
            mem_[cell(st_.pointer)] = m.buf[i];
            // A write wraps within its page, unlike a read. With 16-byte pages the byte after 0x1f
            // goes to 0x10, so data running past the end overwrites the page's start.
            uint32_t page_base = st_.pointer - st_.pointer % cfg_.page;
            st_.pointer = page_base + (st_.pointer + 1 - page_base) % cfg_.page;
            wrote = true;
        }
    }
    // Setting the pointer alone starts no write cycle. The cast comes first because 32 bits of
    // nanoseconds hold only about 4.2 s.
    if (wrote)
        st_.busy_until_ns = now_ns + static_cast<uint64_t>(cfg_.write_us) * 1000;
    return 0;
}

// ---- board file, board.conf ----

namespace
{

void parse_eeprom(InitContext &ctx, const YAML::Node &dev, const Site &s)
{
    const std::string &where = s.where;
    EepromConfig c;
    c.size = static_cast<uint32_t>(num_or(dev, "size", 256, where));
    // The width follows the size unless given: 8 bits up to 256 bytes, 16 above.
    int bits = static_cast<int>(num_or(dev, "offset_bits", c.size > 256 ? 16 : 8, where));
    if (bits != 8 && bits != 16)
        bad(where + ": offset_bits must be 8 or 16");
    c.offset_bytes = bits / 8;
    if (c.size == 0 || c.size > (bits == 8 ? 256u : 65536u))
        bad(where + ": size does not suit the offset width");
    c.page = static_cast<uint32_t>(num_or(dev, "page", bits == 8 ? 16 : 32, where));
    if (c.page == 0 || c.size % c.page)
        bad(where + ": page must divide size");
    // write_us wins over write_ms; with neither, 5 ms becomes 5000.
    long write_us = num_or(dev, "write_us", num_or(dev, "write_ms", 5, where) * 1000, where);
    if (write_us < 0)
        bad(where + ": negative write time");
    c.write_us = static_cast<uint32_t>(write_us);
    long pages = num_or(dev, "pages", 0, where);
    if (pages < 0 || pages > 255 || (pages && bits != 8))
        bad(where + ": pages 0 to 255, with 8-bit offsets");
    c.pages = static_cast<uint32_t>(pages);
    // The pages replace the configured size: 4 pages make 128 + 512 = 640 bytes.
    if (pages)
        c.size = static_cast<uint32_t>(128 + 128 * pages); // lower memory, then each upper page
    std::vector<uint8_t> mem(c.size, static_cast<uint8_t>(num_or(dev, "fill", 0xff, where)));
    // Set before the contents are filled in, so these may still choose another page. The default
    // fill of 0xff would select page 3 of 4.
    if (c.pages)
        mem[127] = 0; // a module comes up showing page 0
    fill_contents(dev, mem, ctx.base, where);
    int r = create_device_state(state_path(ctx.dir, s.bus, static_cast<uint16_t>(s.addr)), mem);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    // load_eeprom reads these fields in the same order, with the address in hex.
    ctx.conf << "eeprom " << s.bus << " " << std::hex << s.addr << std::dec << " " << c.size << " "
             << c.offset_bytes << " " << c.page << " " << c.write_us << " " << c.pages << "\n";
}

int load_eeprom(Board &b, const std::string &key, std::istream &in, std::string *err)
{
    int bus;
    uint16_t addr;
    EepromConfig c;
    in >> bus >> std::hex >> addr >> std::dec >> c.size >> c.offset_bytes >> c.page >> c.write_us >>
        c.pages;
    if (!in)
        return -EINVAL;
    Device *d = b.add_device(key, bus, addr, c.size, c.size, err);
    if (!d)
        return -EINVAL;
    d->eeprom = c;
    // The model works on the device's own state and data, so both must exist before it is built.
    d->model = std::make_unique<Eeprom>(c, *d->st, std::span<uint8_t>(d->data, c.size));
    return 0;
}

} // namespace

extern const DeviceKind kKindEeprom = {
    "eeprom", Place::kI2c, parse_eeprom, {"eeprom"}, load_eeprom, {}, {},
};

} // namespace boardsim
