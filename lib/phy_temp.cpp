// Die temperature of a port's PHY over clause-45 MDIO, in millidegrees Celsius, with the
// conversion of each PHY model that has a sensor.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus_util.h"
#include "plt_internal.h"

namespace
{

constexpr size_t KEY_LEN = 80;

struct phy_sensor {
    const char *model;
    uint8_t dev;
    uint16_t reg;
    int (*convert)(uint16_t raw);
};

// A fourth-order fit over the 10-bit reading, in millidegrees, truncated toward zero.
int gpy241_millicelsius(uint16_t raw)
{
    double n = raw & 0x3FF;
    double t = -2.5761e-8 * n * n * n * n + 9.7332e-5 * n * n * n - 1.9165e-1 * n * n + 307.62 * n -
               52156.0;
    return int(std::trunc(t));
}

// 12-bit two's complement.
int mvl3610_millicelsius(uint16_t raw)
{
    int s = raw & 0xFFF;
    if (s & 0x800)
        s -= 0x1000;
    return (s * 905 + 1122000) / 10;
}

// 5 degrees a step; readings of 5 and below are not meaningful.
int mvl1543_millicelsius(uint16_t raw)
{
    int n = raw & 0x1F;
    return n > 5 ? n * 5000 - 25000 : 0;
}

constexpr phy_sensor SENSORS[] = {
    {"GPY241", 30, 14, gpy241_millicelsius},
    {"MVL3610", 3, 0xDB0C, mvl3610_millicelsius},
    {"MVL1543", 3, 0x80DA, mvl1543_millicelsius},
};

} // namespace

extern "C" {

QEL_EXPORT int qel_tmp_read_phy(qel_plt_handle *h, int phy, int *millicelsius, int *second)
{
    if (!h || !millicelsius || !second)
        return qel::fail_with(EINVAL);
    *millicelsius = 0;
    *second = 0;
    const char *me = qel_plt_get_me(h);
    char key[KEY_LEN];
    snprintf(key, sizeof key, "%s.phy%d.eth", me, phy);
    const char *eth = qel_plt_get(h, key);
    if (!eth)
        return -1;
    int pair[2];
    snprintf(key, sizeof key, "%s.eth%ld.port", me, strtol(eth, nullptr, 0));
    if (qel_plt_get_port(h, key, pair) < 0)
        return -1;
    snprintf(key, sizeof key, "%s.phy%d.phy", me, phy);
    const char *model = qel_plt_get(h, key);
    if (!model)
        return -1;
    const phy_sensor *sensor = nullptr;
    for (const phy_sensor &s : SENSORS) {
        if (strcmp(model, s.model) == 0)
            sensor = &s;
    }
    if (!sensor)
        return 0; // no sensor on this model: 0 millidegrees
    snprintf(key, sizeof key, "%s.phy%d.%s", me, phy, sensor->model);
    const char *loc = qel_plt_get(h, key);
    int bus, port;
    if (!loc || sscanf(loc, "mdio45:%i:%i", &bus, &port) != 2)
        return -1;
    qel_mdio_handle *mdio = qel_mdio_open(uint32_t(bus));
    if (!mdio)
        return -1;
    uint16_t raw;
    int r = qel_mdio_read45(mdio, uint8_t(port), sensor->dev, sensor->reg, &raw);
    {
        qel::errno_keeper keep;
        qel_mdio_close(mdio);
    }
    if (r < 0)
        return r;
    *millicelsius = sensor->convert(raw);
    return 0;
}

} // extern "C"
