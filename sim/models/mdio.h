// Devices on the switch's MDIO buses: PHYs with clause-22 registers (optionally paged
// through register 22) and clause-45 registers per MMD, and CPLDs A and B.
#pragma once

#include <cstdint>

#include "regfile.h"

namespace boardsim
{

class MdioDevice
{
  public:
    virtual ~MdioDevice() = default;
    virtual int read22(uint8_t reg, uint16_t *value) = 0;
    virtual int write22(uint8_t reg, uint16_t value) = 0;
    virtual int read45(uint8_t mmd, uint16_t reg, uint16_t *value) = 0;
    virtual int write45(uint8_t mmd, uint16_t reg, uint16_t value) = 0;
};

constexpr int kPhyPages = 64;
constexpr int kPhyC45Entries = 2048;
constexpr uint8_t kPageRegister = 22;

struct C45Entry {
    uint8_t used;
    uint8_t mmd;
    uint16_t reg;
    uint16_t value;
    uint16_t wmask;
    uint16_t selfclear;
    uint16_t pad;
};

struct PhyState {
    uint16_t c22[kPhyPages][32];
    uint16_t c22_wmask[kPhyPages][32];
    C45Entry c45[kPhyC45Entries];
};

class Phy : public MdioDevice
{
  public:
    Phy(PhyState &st, bool paged) : st_(st), paged_(paged) {}
    int read22(uint8_t reg, uint16_t *value) override;
    int write22(uint8_t reg, uint16_t value) override;
    int read45(uint8_t mmd, uint16_t reg, uint16_t *value) override;
    int write45(uint8_t mmd, uint16_t reg, uint16_t value) override;

  private:
    int page(uint8_t reg) const;
    PhyState &st_;
    bool paged_;
};

// Finds or (with create) makes the clause-45 entry of mmd.reg; nullptr when absent or full.
C45Entry *phy_c45_entry(PhyState &st, uint8_t mmd, uint16_t reg, bool create);
void phy_init(PhyState &st);

// CPLD A or B: clause 22 registers 0-31 at its address, or clause 45 device 8 registers
// 0-255; 16-bit registers.
class MdioCpld : public MdioDevice
{
  public:
    MdioCpld(RegFile &regs, int clause) : regs_(regs), clause_(clause) {}
    int read22(uint8_t reg, uint16_t *value) override;
    int write22(uint8_t reg, uint16_t value) override;
    int read45(uint8_t mmd, uint16_t reg, uint16_t *value) override;
    int write45(uint8_t mmd, uint16_t reg, uint16_t value) override;

  private:
    RegFile &regs_;
    int clause_;
};

} // namespace boardsim
