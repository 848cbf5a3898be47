// A PHY on MDIO (no type, or type: phy): clause-22 registers (optionally paged through
// register 22) and clause-45 registers per MMD; the model, its board-file entry and its
// board.conf line.
#include "mdio.h"

#include <cerrno>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

void phy_init(PhyState &st)
{
    memset(&st, 0, sizeof st);
    // Every clause-22 register starts fully writable, each 16-bit mask being 0xffff. The zeroed
    // clause-45 table has no entry in use, which phy_c45_entry relies on to end a search.
    memset(st.c22_wmask, 0xff, sizeof st.c22_wmask);
}

// A hash table with linear probing inside the state itself. Returns null when the register is
// absent and create is false, or when every slot is held by other registers.
C45Entry *phy_c45_entry(PhyState &st, uint8_t mmd, uint16_t reg, bool create)
{
    // The key is unique for each MMD and register: MMD 3, register 0x10 gives 0x30010.
    uint32_t key = static_cast<uint32_t>(mmd) << 16 | reg;
    uint32_t h = (key * 2654435761u) % kPhyC45Entries;
    for (int i = 0; i < kPhyC45Entries; i++) {
        C45Entry &e = st.c45[(h + i) % kPhyC45Entries];
        if (e.used && e.mmd == mmd && e.reg == reg)
            return &e;
        // Entries are not removed one by one, so the first free slot proves that the register is
        // absent. Freeing a single slot would hide the entries probed past it.
        if (!e.used) {
            if (!create)
                return nullptr;
            e = {1, mmd, reg, 0, 0xffff, 0, 0};
            return &e;
        }
    }
    return nullptr;
}

// Register 22 itself always resolves to page 0; otherwise a page switch would move the selector
// out of reach. The modulo keeps any written value in range: with 64 pages, 65 selects page 1.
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
    // Bits outside the mask keep their old value: 0x1234 written with 0xabcd under mask 0x00ff
    // becomes 0x12cd.
    st_.c22[p][reg] = static_cast<uint16_t>((st_.c22[p][reg] & ~m) | (value & m));
    return 0;
}

int Phy::read45(uint8_t mmd, uint16_t reg, uint16_t *value)
{
    if (mmd > 31)
        return -EINVAL;
    // A read does not create the entry, so scanning unknown registers returns 0 without using up
    // the table.
    C45Entry *e = phy_c45_entry(st_, mmd, reg, false);
    *value = e ? e->value : 0;
    return 0;
}

int Phy::write45(uint8_t mmd, uint16_t reg, uint16_t value)
{
    if (mmd > 31)
        return -EINVAL;
    C45Entry *e = phy_c45_entry(st_, mmd, reg, true);
    // Only a register not yet in the table can fail here; those already present stay writable when
    // it is full.
    if (!e)
        return -ENOSPC;
    // Self-clearing bits are accepted but stored as 0: with mask 0xffff and selfclear 0x8000,
    // writing 0x8040 leaves 0x0040.
    e->value = static_cast<uint16_t>((e->value & ~e->wmask) | (value & e->wmask & ~e->selfclear));
    return 0;
}

namespace
{

// c22: {REG: V}, pages: {P: {REG: V}} (paged: true), c45: {"MMD.REG": value or {value,
// access, mask, selfclear}}.
void parse_phy(InitContext &ctx, const YAML::Node &d, const Site &s)
{
    const std::string &where = s.where;
    auto st = std::make_unique<PhyState>();
    phy_init(*st);
    bool paged = d["paged"] && d["paged"].as<bool>();
    for (const auto &r : d["c22"]) {
        long reg = num(r.first, where + ".c22");
        if (reg < 0 || reg > 31)
            bad(where + ".c22: registers 0 to 31");
        // These values land in page 0. On a paged PHY, one given for register 22 also selects the
        // page that is active at the start.
        st->c22[0][reg] = static_cast<uint16_t>(num(r.second, where));
    }
    for (const auto &p : d["pages"]) {
        long page = num(p.first, where + ".pages");
        if (page < 0 || page >= kPhyPages)
            bad(where + ".pages: pages 0 to 63");
        for (const auto &r : p.second) {
            long reg = num(r.first, where + ".pages");
            // Register 22 is only ever looked up in page 0, so a value for it in another page
            // could not be read.
            if (reg < 0 || reg > 31 || reg == kPageRegister)
                bad(where + ".pages: registers 0 to 31 but 22");
            st->c22[page][reg] = static_cast<uint16_t>(num(r.second, where));
        }
    }
    for (const auto &r : d["c45"]) {
        // Taken as text, not as a number, so that 1.10 stays register 10 and does not turn into
        // 1.1.
        std::string key = r.first.as<std::string>();
        size_t dot = key.find('.');
        long mmd, reg;
        if (dot == std::string::npos || !parse_number(key.substr(0, dot), &mmd) ||
            !parse_number(key.substr(dot + 1), &reg) || mmd < 0 || mmd > 31 || reg < 0 ||
            reg > 0xffff)
            bad(where + ".c45." + key + ": MMD.REGISTER");
        C45Entry *e =
            phy_c45_entry(*st, static_cast<uint8_t>(mmd), static_cast<uint16_t>(reg), true);
        if (!e)
            bad(where + ".c45: too many registers");
        const YAML::Node &desc = r.second;
        if (desc.IsScalar()) {
            e->value = static_cast<uint16_t>(num(desc, where));
            continue;
        }
        e->value = static_cast<uint16_t>(num_or(desc, "value", 0, where));
        bool ro = desc["access"] && desc["access"].as<std::string>() == "ro";
        // "ro" only changes the default mask to 0; an explicit mask takes precedence over it.
        e->wmask = static_cast<uint16_t>(num_or(desc, "mask", ro ? 0 : 0xffff, where));
        e->selfclear = static_cast<uint16_t>(num_or(desc, "selfclear", 0, where));
    }
    // Only the address is hex, as load_phy expects: bus 1, address 16, paged gives "mdiophy 1 10
    // 1". The register contents travel in the state file.
    ctx.conf << "mdiophy " << s.bus << " " << std::hex << s.addr << std::dec << " " << paged
             << "\n";
    int r = write_state_file(mdio_state_path(ctx.dir, s.bus, s.addr), st.get(), sizeof *st);
    if (r < 0)
        bad(where + ": " + strerror(-r));
}

int load_phy(Board &b, const std::string &, std::istream &in, std::string *err)
{
    int bus, addr, paged;
    in >> bus >> std::hex >> addr >> std::dec >> paged;
    if (!in || bus < 0 || bus >= kMdioBuses || addr < 0 || addr > 31)
        return -EINVAL;
    // The file holds the raw bytes of a PhyState, so the program that wrote it and this one must
    // agree on the structure's layout.
    void *p = b.map_state(mdio_state_path(b.dir(), bus, addr), sizeof(PhyState), err);
    if (!p)
        return -EINVAL;
    b.add_mdio(bus, addr, std::make_unique<Phy>(*static_cast<PhyState *>(p), paged != 0));
    return 0;
}

} // namespace

extern const DeviceKind kKindPhy = {
    "phy", Place::kMdio, parse_phy, {"mdiophy"}, load_phy, {}, {},
};

} // namespace boardsim
