// make bench: the flash update of all eight ports of one simulated PHY package in parallel
// write, against its floor (one RAM-window write per 16-bit word of the loader and the image,
// for all ports at once) and against eight one-port updates of the same ports.
#include "mtd_api.h"
#include "phy_image.h"
#include "phy_model.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace
{

constexpr uint8_t kPorts = 8;
constexpr uint32_t kImageSize = 393472; // the largest image the family takes

struct Package {
    physim::Clock clock;
    physim::PhyPackage package{true};
    std::map<uint16_t, std::unique_ptr<physim::PhyModel>> ports;
    uint64_t accesses = 0;
    mtd_context ctx{};

    Package()
    {
        for (uint8_t i = 0; i < kPorts; i++) {
            physim::PhyConfig cfg;
            cfg.family = 0x3F0;
            cfg.revision = 9;
            cfg.port_count = kPorts;
            cfg.port_index = i;
            ports[i] = std::make_unique<physim::PhyModel>(clock, cfg);
            package.add(*ports[i]);
        }
        ctx.handle = this;
    }
    static Package &of(mtd_context *c) { return *static_cast<Package *>(c->handle); }
    static int read(mtd_context *c, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t *v)
    {
        Package &p = of(c);
        p.accesses++;
        return p.ports.at(port)->read(mmd, reg, v) ? 0 : 1;
    }
    static int write(mtd_context *c, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t v)
    {
        Package &p = of(c);
        p.accesses++;
        return p.ports.at(port)->write(mmd, reg, v) ? 0 : 1;
    }
    static int wait(mtd_context *c, uint32_t ms)
    {
        of(c).clock.advance(ms);
        return 0;
    }
    bool load()
    {
        uint16_t err;
        bool ok = mtdLoadDriver(read, write, wait, 0, 0, &ctx, &err) == 0;
        accesses = 0;
        return ok;
    }
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    const std::vector<uint8_t> image = physim::application_image(0x02030405, kImageSize);
    std::vector<uint16_t> ports, codes(kPorts);
    for (uint16_t i = 0; i < kPorts; i++)
        ports.push_back(i);

    Package multi;
    if (!multi.load())
        return 1;
    uint16_t err = 0;
    auto start = std::chrono::steady_clock::now();
    if (mtdUpdateFlashImageMulti(&multi.ctx, ports.data(), image.data(), kImageSize, kPorts,
                                 codes.data(), &err)) {
        fprintf(stderr, "multi-port update failed: 0x%04X\n", err);
        return 1;
    }
    const double multi_s = seconds_since(start);
    const uint64_t multi_accesses = multi.accesses;

    // The same eight ports one after the other; the pairs' odd ports share the even ports'
    // processor and flash, so the even ports are the ones to update.
    Package single;
    if (!single.load())
        return 1;
    start = std::chrono::steady_clock::now();
    for (uint16_t port = 0; port < kPorts; port += 2) {
        if (mtdUpdateFlashImage(&single.ctx, port, image.data(), kImageSize, &err)) {
            fprintf(stderr, "one-port update of port %u failed: 0x%04X\n", port, err);
            return 1;
        }
    }
    const double single_s = seconds_since(start);

    const double floor = double(mtd_flash_loader_size + kImageSize) / 2 / kImageSize;
    printf("mtdUpdateFlashImageMulti of an 8-port package, %u-byte image (simulated PHYs):\n",
           kImageSize);
    printf("  MDIO accesses       %llu (%.3f per image byte; floor %.3f, ratio %.2f)\n",
           (unsigned long long)multi_accesses, double(multi_accesses) / kImageSize, floor,
           double(multi_accesses) / kImageSize / floor);
    printf("  one-port updates    %llu accesses for the four processors (%.2f times as many)\n",
           (unsigned long long)single.accesses, double(single.accesses) / double(multi_accesses));
    printf("  wall time           %.2f s, one-port updates %.2f s\n", multi_s, single_s);
    return 0;
}
