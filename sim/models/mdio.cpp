// MDIO device models.
#include "mdio.h"

#include <cerrno>
#include <cstring>

namespace boardsim
{

void phy_init(PhyState &st)
{
    memset(&st, 0, sizeof st);
    memset(st.c22_wmask, 0xff, sizeof st.c22_wmask);
}

C45Entry *phy_c45_entry(PhyState &st, uint8_t mmd, uint16_t reg, bool create)
{
    uint32_t key = static_cast<uint32_t>(mmd) << 16 | reg;
    uint32_t h = (key * 2654435761u) % kPhyC45Entries;
    for (int i = 0; i < kPhyC45Entries; i++) {
        C45Entry &e = st.c45[(h + i) % kPhyC45Entries];
        if (e.used && e.mmd == mmd && e.reg == reg)
            return &e;
        if (!e.used) {
            if (!create)
                return nullptr;
            e = {1, mmd, reg, 0, 0xffff, 0, 0};
            return &e;
        }
    }
    return nullptr;
}

int Phy::page(uint8_t reg) const
{
    return paged_ && reg != kPageRegister ? st_.c22[0][kPageRegister] % kPhyPages : 0;
}

int Phy::read22(uint8_t reg, uint16_t *value)
{
    if (reg > 31)
        return -EINVAL;
    *value = st_.c22[page(reg)][reg];
    return 0;
}

int Phy::write22(uint8_t reg, uint16_t value)
{
    if (reg > 31)
        return -EINVAL;
    int p = page(reg);
    uint16_t m = st_.c22_wmask[p][reg];
    st_.c22[p][reg] = static_cast<uint16_t>((st_.c22[p][reg] & ~m) | (value & m));
    return 0;
}

int Phy::read45(uint8_t mmd, uint16_t reg, uint16_t *value)
{
    if (mmd > 31)
        return -EINVAL;
    C45Entry *e = phy_c45_entry(st_, mmd, reg, false);
    *value = e ? e->value : 0;
    return 0;
}

int Phy::write45(uint8_t mmd, uint16_t reg, uint16_t value)
{
    if (mmd > 31)
        return -EINVAL;
    C45Entry *e = phy_c45_entry(st_, mmd, reg, true);
    if (!e)
        return -ENOSPC;
    e->value = static_cast<uint16_t>((e->value & ~e->wmask) | (value & e->wmask & ~e->selfclear));
    return 0;
}

int MdioCpld::read22(uint8_t reg, uint16_t *value)
{
    if (clause_ != 22 || reg > 31) {
        *value = 0xffff;
        return 0;
    }
    *value = static_cast<uint16_t>(regs_.read(reg));
    return 0;
}

int MdioCpld::write22(uint8_t reg, uint16_t value)
{
    if (clause_ == 22 && reg <= 31)
        regs_.write(reg, value);
    return 0;
}

int MdioCpld::read45(uint8_t mmd, uint16_t reg, uint16_t *value)
{
    if (clause_ != 45 || mmd != 8 || reg > 255) {
        *value = 0xffff;
        return 0;
    }
    *value = static_cast<uint16_t>(regs_.read(static_cast<uint8_t>(reg)));
    return 0;
}

int MdioCpld::write45(uint8_t mmd, uint16_t reg, uint16_t value)
{
    if (clause_ == 45 && mmd == 8 && reg <= 255)
        regs_.write(static_cast<uint8_t>(reg), value);
    return 0;
}

} // namespace boardsim
