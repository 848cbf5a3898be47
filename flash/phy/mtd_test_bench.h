// Test bench for the PHY control layer: PHY models on MDIO ports behind the layer's three
// callbacks, a virtual clock that the wait callback advances, and a trace of every access.
#ifndef MTD_TEST_BENCH_H
#define MTD_TEST_BENCH_H

#include "mtd_api.h"
#include "phy_model.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

struct Access {
    char kind; // 'r' read, 'w' write, 'd' delay
    uint16_t port, mmd, reg, value;
    uint32_t ms;
};

inline physim::PhyConfig phy_config(uint16_t family, uint8_t rev = 1, uint8_t count = 1,
                                    uint8_t index = 0)
{
    physim::PhyConfig c;
    c.family = family;
    c.revision = rev;
    c.port_count = count;
    c.port_index = index;
    return c;
}

struct Bench {
    physim::Clock clock;
    std::map<uint16_t, std::unique_ptr<physim::PhyModel>> phys;
    std::vector<Access> trace;
    bool trace_on = true;
    mtd_context ctx{};

    Bench() { ctx.handle = this; }
    Bench(const Bench &) = delete;

    physim::PhyModel &add(uint16_t port, const physim::PhyConfig &cfg = {})
    {
        phys[port] = std::make_unique<physim::PhyModel>(clock, cfg);
        return *phys[port];
    }
    physim::PhyModel &phy(uint16_t port) { return *phys.at(port); }

    // n ports of one package at base to base + n - 1, the port index counting from 0.
    std::vector<std::unique_ptr<physim::PhyPackage>> packages;
    physim::PhyPackage &add_package(uint16_t base, physim::PhyConfig cfg, uint8_t n)
    {
        const bool pairs =
            (cfg.family == 0x3F0 && n == 8) || (cfg.family == 0x3C0 && cfg.revision >= 8);
        packages.push_back(std::make_unique<physim::PhyPackage>(pairs));
        cfg.port_count = n;
        for (uint8_t i = 0; i < n; i++) {
            cfg.port_index = i;
            packages.back()->add(add(uint16_t(base + i), cfg));
        }
        return *packages.back();
    }
    // The driver loaded on a port of a package that is already there.
    void load_on(uint16_t port)
    {
        uint16_t err = 0;
        load(port, &err);
        EXPECT_EQ(MTD_LOAD_OK, err) << "identification of the test PHY";
        trace.clear();
        clock.now_ms = 0;
    }

    // A PHY on the port with the driver loaded on it, trace and clock starting afresh.
    physim::PhyModel &add_loaded(uint16_t port, const physim::PhyConfig &cfg)
    {
        physim::PhyModel &p = add(port, cfg);
        uint16_t err = 0;
        load(port, &err);
        EXPECT_EQ(MTD_LOAD_OK, err) << "identification of the test PHY";
        trace.clear();
        clock.now_ms = 0;
        return p;
    }

    static Bench &of(mtd_context *c) { return *static_cast<Bench *>(c->handle); }

    static int read(mtd_context *c, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t *v)
    {
        Bench &b = of(c);
        auto it = b.phys.find(port);
        if (it == b.phys.end() || !it->second->read(mmd, reg, v))
            return 1;
        if (b.trace_on)
            b.trace.push_back({'r', port, mmd, reg, *v, 0});
        return 0;
    }
    static int write(mtd_context *c, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t v)
    {
        Bench &b = of(c);
        auto it = b.phys.find(port);
        if (it == b.phys.end() || !it->second->write(mmd, reg, v))
            return 1;
        if (b.trace_on)
            b.trace.push_back({'w', port, mmd, reg, v, 0});
        return 0;
    }
    static int wait(mtd_context *c, uint32_t ms)
    {
        Bench &b = of(c);
        b.clock.advance(ms);
        if (b.trace_on)
            b.trace.push_back({'d', 0, 0, 0, 0, ms});
        return 0;
    }

    int load(uint16_t port, uint16_t *err = nullptr, int tolerant = 0)
    {
        uint16_t e;
        return mtdLoadDriver(read, write, wait, port, tolerant, &ctx, err ? err : &e);
    }

    size_t count(char kind, uint16_t mmd, uint16_t reg, int port = -1) const
    {
        size_t n = 0;
        for (const Access &a : trace)
            n += a.kind == kind && a.mmd == mmd && a.reg == reg && (port < 0 || a.port == port);
        return n;
    }
    size_t writes() const
    {
        size_t n = 0;
        for (const Access &a : trace)
            n += a.kind == 'w';
        return n;
    }
    // The values, or the ports, of the writes to one register, in order.
    std::vector<uint16_t> written(uint16_t mmd, uint16_t reg) const
    {
        std::vector<uint16_t> v;
        for (const Access &a : trace)
            if (a.kind == 'w' && a.mmd == mmd && a.reg == reg)
                v.push_back(a.value);
        return v;
    }
    std::vector<uint16_t> ports_written(uint16_t mmd, uint16_t reg) const
    {
        std::vector<uint16_t> v;
        for (const Access &a : trace)
            if (a.kind == 'w' && a.mmd == mmd && a.reg == reg)
                v.push_back(a.port);
        return v;
    }
    size_t waits() const
    {
        size_t n = 0;
        for (const Access &a : trace)
            n += a.kind == 'd';
        return n;
    }
};

// One PHY on port 0 with the driver loaded on it.
struct PortBench : Bench {
    explicit PortBench(const physim::PhyConfig &cfg) { add_loaded(0, cfg); }
    physim::PhyModel &p(uint16_t port = 0) { return phy(port); }
};

#endif
