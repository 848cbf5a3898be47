#include "phy3610.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "phy_image.h"
#include "phy_model.h"

namespace boardsim
{

std::string phy3610_state_path(const std::string &dir, int bus, int addr)
{
    char name[64];
    snprintf(name, sizeof name, "/state/phy3610-%d-0x%02x", bus, addr);
    return dir + name;
}

void phy3610_init(Phy3610State &st, uint8_t revision, uint32_t flash_version)
{
    memset(&st, 0, sizeof st);
    st.magic = kPhy3610Magic;
    st.revision = revision;
    st.in_reset = 1; // power-on: the first access sees the reset line and boots from flash
    memset(st.flash, 0xff, sizeof st.flash);
    if (flash_version) {
        physim::Section app;
        app.data = physim::section_data(physim::kTagApp, 4096, flash_version);
        std::vector<uint8_t> image = physim::build_image({app});
        memcpy(st.flash, image.data(), std::min(image.size(), sizeof st.flash));
    }
}

Phy3610::Phy3610(Board &board, const Phy3610Reset &reset)
    : board_(board), reset_(reset), clock_(std::make_unique<physim::Clock>())
{
}

Phy3610::~Phy3610()
{
    if (st_)
        munmap(st_, map_len_);
}

bool Phy3610::open(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat sb;
    void *p = MAP_FAILED;
    if (fstat(fd, &sb) == 0 && size_t(sb.st_size) >= sizeof(Phy3610State))
        p = mmap(nullptr, sizeof(Phy3610State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    else
        errno = EINVAL;
    int saved = errno;
    ::close(fd);
    if (p == MAP_FAILED) {
        errno = saved;
        return false;
    }
    st_ = static_cast<Phy3610State *>(p);
    map_len_ = sizeof(Phy3610State);
    if (st_->magic != kPhy3610Magic) {
        munmap(st_, map_len_);
        st_ = nullptr;
        errno = EINVAL;
        return false;
    }
    return true;
}

void Phy3610::changed()
{
    st_->sequence++;
}

bool Phy3610::reset_asserted()
{
    Cpld *c = board_.cpld(reset_.cpld);
    if (!c || !c->st)
        return false; // nothing drives the line: the PHY's own pull-up lets it run
    uint32_t bit = (c->st->value[reset_.reg & 0xff] >> reset_.bit) & 1;
    return int(bit) != reset_.release;
}

// The model as the state file describes it; rebuilt whenever another program or `boardsim
// ctl` touched the PHY since this program last did.
physim::PhyModel &Phy3610::model()
{
    if (model_ && st_->sequence == seen_sequence_)
        return *model_;
    physim::PhyConfig cfg;
    cfg.revision = st_->revision;
    cfg.firmware_version = st_->running_version;
    cfg.flash_size = kPhy3610FlashSize;
    model_ = std::make_unique<physim::PhyModel>(*clock_, cfg);
    model_->flash.assign(st_->flash, st_->flash + kPhy3610FlashSize);
    for (const auto &f : st_->forced)
        if (f.used)
            model_->force_register(f.mmd, f.reg, f.value);
    for (const auto &f : st_->status_faults)
        if (f.status)
            model_->loader.status_faults.push_back({f.command, f.occurrence, f.status});
    for (const auto &f : st_->access_faults)
        if (f.used)
            model_->fail_access({f.mmd, f.reg, f.on_read != 0, f.on_write != 0, f.skip});
    model_->loader.sum_skew = st_->sum_skew;
    model_->loader.count_skew = st_->count_skew;
    if (st_->in_reset)
        model_->set_reset(true);
    seen_sequence_ = st_->sequence;
    return *model_;
}

void Phy3610::sync(bool flash_may_change)
{
    const physim::PhyModel &m = *model_;
    st_->running_version = m.running() == physim::Running::Application ? m.running_version() : 0;
    if (flash_may_change)
        memcpy(st_->flash, m.flash.data(), std::min(m.flash.size(), kPhy3610FlashSize));
    seen_sequence_ = ++st_->sequence;
}

namespace
{

// The model's clock follows the machine's: the tool's waits are real sleeps.
void follow_time(physim::Clock &clock)
{
    uint64_t now = monotonic_ns() / 1000000u;
    if (now > clock.now_ms)
        clock.now_ms = now;
}

} // namespace

// The model at this moment, with the reset line as the CPLD drives it now.
physim::PhyModel &Phy3610::ready()
{
    physim::PhyModel &m = model();
    follow_time(*clock_);
    bool asserted = reset_asserted();
    if (asserted != (st_->in_reset != 0)) {
        m.set_reset(asserted);
        st_->in_reset = asserted;
    }
    return m;
}

void Phy3610::settle()
{
    ready();
    sync(false);
}

int Phy3610::read45(uint8_t mmd, uint16_t reg, uint16_t *value)
{
    bool ok = ready().read(mmd, reg, value);
    sync(false);
    return ok ? 0 : -EIO;
}

// Only a loader command changes the flash.
int Phy3610::write45(uint8_t mmd, uint16_t reg, uint16_t value)
{
    bool ok = ready().write(mmd, reg, value);
    sync(mmd == 1 && reg == 0xC02A);
    return ok ? 0 : -EIO;
}

std::unique_ptr<MdioDevice> make_phy3610(Board &board, const std::string &dir, int bus, int addr,
                                         std::istream &in)
{
    Phy3610Reset reset;
    in >> reset.cpld >> reset.reg >> reset.bit >> reset.release;
    if (!in)
        return nullptr;
    if (reset.cpld == '-')
        reset.cpld = 0;
    auto dev = std::make_unique<Phy3610>(board, reset);
    if (!dev->open(phy3610_state_path(dir, bus, addr)))
        return nullptr;
    return dev;
}

// The PHY answers clause 45 only; clause-22 frames find nobody.
int Phy3610::read22(uint8_t, uint16_t *value)
{
    *value = 0xffff;
    return 0;
}

int Phy3610::write22(uint8_t, uint16_t)
{
    return 0;
}

} // namespace boardsim
