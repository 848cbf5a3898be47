// The 88X3610 PHY on MDIO (type: phy3610): the PHY model of sim/phy with its hardware reset
// on a CPLD bit, its board-file entry, board.conf line and `ctl phy3610` verbs.
#include "phy3610.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "board.h"
#include "phy_image.h"
#include "phy_model.h"
#include "registry.h"
#include "qel/raii.h"

namespace boardsim
{

// parse_phy3610 writes the state here and load_phy3610 opens it, so both must build the name
// through this function. Bus 0, address 4 gives DIR/state/phy3610-0-0x04.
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
    // Version 0 means no firmware: the flash stays erased, all 0xff. A generated image shorter
    // than the flash leaves its tail erased too.
    if (flash_version) {
        physim::Section app;
        app.data = physim::section_data(physim::kTagApp, 4096, flash_version);
        std::vector<uint8_t> image = physim::build_image({app});
        memcpy(st.flash, image.data(), std::min(image.size(), sizeof st.flash));
    }
}

// The state is not mapped yet: open() must succeed before any method that touches st_ is called.
// The clock belongs to the device, not the model, so it keeps its time when the model is rebuilt.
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
    qel::unique_fd fd{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (!fd)
        return false;
    struct stat sb;
    void *p = MAP_FAILED;
    // Touching mapped pages beyond the end of a short file would raise SIGBUS, so the size is
    // checked before mapping. A longer file is accepted, but only the structure is mapped.
    if (fstat(fd.get(), &sb) == 0 && size_t(sb.st_size) >= sizeof(Phy3610State))
        p = mmap(nullptr, sizeof(Phy3610State), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    else
        errno = EINVAL;
    // The mapping stays valid after the descriptor is closed.
    fd.reset();
    if (p == MAP_FAILED)
        return false;
    st_ = static_cast<Phy3610State *>(p);
    map_len_ = sizeof(Phy3610State);
    if (st_->magic != kPhy3610Magic) {
        munmap(st_, map_len_);
        // Cleared so that the destructor does not unmap the same range again.
        st_ = nullptr;
        errno = EINVAL;
        return false;
    }
    return true;
}

// seen_sequence_ is deliberately left behind here, unlike in sync(), so this object's own model is
// rebuilt as well as those of other programs.
void Phy3610::changed()
{
    st_->sequence++;
}

bool Phy3610::reset_asserted()
{
    Cpld *c = board_.cpld(reset_.cpld);
    if (!c || !c->st)
        return false; // nothing drives the line: the PHY's own pull-up lets it run
    // The mask keeps the register index within 0 to 255.
    uint32_t bit = (c->st->value[reset_.reg & 0xff] >> reset_.bit) & 1;
    // With release 1, a bit of 0 holds the PHY in reset; with release 0, a bit of 1 does.
    return int(bit) != reset_.release;
}

// The model as the state file describes it; rebuilt whenever another program or `boardsim
// ctl` touched the PHY since this program last did.
physim::PhyModel &Phy3610::model()
{
    // Equal numbers mean nobody has touched the PHY since this object's last sync(). If that left
    // 7 and another program's read made it 8, the model here is rebuilt and its RAM contents are
    // lost.
    if (model_ && st_->sequence == seen_sequence_)
        return *model_;
    physim::PhyConfig cfg;
    cfg.revision = st_->revision;
    // Carries the running firmware over into the new model, so that a rebuild does not count as a
    // reboot.
    cfg.firmware_version = st_->running_version;
    cfg.flash_size = kPhy3610FlashSize;
    model_ = std::make_unique<physim::PhyModel>(*clock_, cfg);
    // The model works on its own copy of the flash; changes reach the state file only through
    // sync(true).
    model_->flash.assign(st_->flash, st_->flash + kPhy3610FlashSize);
    for (const auto &f : st_->forced)
        if (f.used)
            model_->force_register(f.mmd, f.reg, f.value);
    // A status of 0 marks a free slot.
    for (const auto &f : st_->status_faults)
        if (f.status)
            model_->loader.status_faults.push_back({f.command, f.occurrence, f.status});
    for (const auto &f : st_->access_faults)
        if (f.used)
            model_->fail_access({f.mmd, f.reg, f.on_read != 0, f.on_write != 0, f.skip});
    model_->loader.sum_skew = st_->sum_skew;
    model_->loader.count_skew = st_->count_skew;
    // Restores the reset state last seen, not the line as it is now. ready() compares the two
    // afterwards and delivers the change, so a release boots from the flash loaded above.
    if (st_->in_reset)
        model_->set_reset(true);
    seen_sequence_ = st_->sequence;
    return *model_;
}

void Phy3610::sync(bool flash_may_change)
{
    // The model must already exist; the callers make sure of that by going through ready() first.
    const physim::PhyModel &m = *model_;
    // Anything but a running application, such as a PHY held in reset, is recorded as version 0.
    st_->running_version = m.running() == physim::Running::Application ? m.running_version() : 0;
    if (flash_may_change)
        memcpy(st_->flash, m.flash.data(), std::min(m.flash.size(), kPhy3610FlashSize));
    // Raising the shared number tells other programs to rebuild, while taking it over here lets
    // this object keep its model.
    seen_sequence_ = ++st_->sequence;
}

namespace
{

// The model's clock follows the machine's: the tool's waits are real sleeps.
void follow_time(physim::Clock &clock)
{
    // Nanoseconds to milliseconds: 1500000000 becomes 1500. The clock is only moved forward; one
    // that is already ahead is left alone.
    uint64_t now = monotonic_ns() / 1000000u;
    if (now > clock.now_ms)
        clock.now_ms = now;
}

} // namespace

// The model at this moment, with the reset line as the CPLD drives it now.
physim::PhyModel &Phy3610::ready()
{
    // The order matters: the model is first brought to the last seen reset state, then to the
    // current time, and only then is the reset line compared.
    physim::PhyModel &m = model();
    follow_time(*clock_);
    bool asserted = reset_asserted();
    // Only a change of the line is passed on. A fresh state has in_reset 1, so if the line is
    // released the first call boots the PHY, and later calls do nothing until the line moves.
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
    // Done even when the read failed, because ready() may just have booted or reset the PHY and
    // that has to be recorded.
    sync(false);
    return ok ? 0 : -EIO;
}

// Only a loader command changes the flash.
int Phy3610::write45(uint8_t mmd, uint16_t reg, uint16_t value)
{
    bool ok = ready().write(mmd, reg, value);
    // The flash is 512 KiB, so it is copied back only for this register. A flash change caused by
    // any other write would be lost at the next rebuild.
    sync(mmd == 1 && reg == 0xC02A);
    return ok ? 0 : -EIO;
}

// The PHY answers clause 45 only; clause-22 frames find nobody.
int Phy3610::read22(uint8_t, uint16_t *value)
{
    *value = 0xffff;
    return 0;
}

// MDIO has no acknowledgement for a write, so one that nobody takes is dropped and still reported
// as a success.
int Phy3610::write22(uint8_t, uint16_t)
{
    return 0;
}

// ---- board file, board.conf, ctl ----

namespace
{

// A missing key is not an error: it yields the default and true. False means a value that is not a
// plain number; ranges and messages are left to the caller.
bool number_at(const YAML::Node &map, const char *key, long dflt, long *out)
{
    const YAML::Node n = map[key];
    if (!n)
        *out = dflt;
    else if (!n.IsScalar() || !parse_number(n.Scalar(), out))
        return false;
    return true;
}

void parse_phy3610(InitContext &ctx, const YAML::Node &d, const Site &s)
{
    const std::string &where = s.where;
    long revision, version;
    if (!number_at(d, "revision", 1, &revision) || revision < 0 || revision > 15)
        bad(where + ".revision: 0 to 15");
    if (!number_at(d, "flash_version", 0, &version) || version < 0 || version > 0xffffffffL)
        bad(where + ".flash_version: a 32-bit number");
    // Without a reset entry these placeholders still fill every field, since load_phy3610 reads a
    // fixed number of them and a blank one would shift the rest.
    char cpld = '-';
    long reg = 0, bit = 0, release = 1;
    if (const YAML::Node r = d["reset"]) {
        std::string name = r["cpld"] ? r["cpld"].as<std::string>() : "main";
        cpld = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
        // The main CPLD has 32-bit registers here and the others 16-bit ones, so bit 20 is
        // accepted for main and refused for A.
        int width = cpld == '0' ? 32 : 16;
        if (!cpld)
            bad(where + ".reset.cpld: main, A or B");
        if (!number_at(r, "reg", 0, &reg) || reg < 0 || reg > 255)
            bad(where + ".reset.reg: 0 to 255");
        if (!number_at(r, "bit", 0, &bit) || bit < 0 || bit >= width)
            bad(where + ".reset.bit: a bit of the register");
        if (!number_at(r, "release", 1, &release) || (release != 0 && release != 1))
            bad(where + ".reset.release: 0 or 1");
    }
    auto st = std::make_unique<Phy3610State>();
    phy3610_init(*st, static_cast<uint8_t>(revision), static_cast<uint32_t>(version));
    int e = write_state_file(phy3610_state_path(ctx.dir, s.bus, s.addr), st.get(), sizeof *st);
    if (e < 0)
        bad(where + ": " + strerror(-e));
    // Only the address is hex: bus 0, address 16, main CPLD, register 5, bit 3, release 1 gives
    // "phy3610 0 10 0 5 3 1".
    ctx.conf << "phy3610 " << s.bus << " " << std::hex << s.addr << std::dec << " " << cpld << " "
             << reg << " " << bit << " " << release << "\n";
}

// "BUS ADDR CPLD REG BIT RELEASE" (CPLD '-': never in reset).
int load_phy3610(Board &b, const std::string &, std::istream &in, std::string *)
{
    int bus, addr;
    Phy3610Reset reset;
    in >> bus >> std::hex >> addr >> std::dec >> reset.cpld >> reset.reg >> reset.bit >>
        reset.release;
    if (!in || bus < 0 || bus >= kMdioBuses || addr < 0 || addr > 31)
        return -EINVAL;
    // 0 here is the null character, not the id '0' of the main CPLD.
    if (reset.cpld == '-')
        reset.cpld = 0;
    auto dev = std::make_unique<Phy3610>(b, reset);
    // The device joins the bus only once its state is mapped, because its clause-45 accesses use
    // the state without checking for null.
    if (!dev->open(phy3610_state_path(b.dir(), bus, addr)))
        return -EINVAL;
    b.add_mdio(bus, addr, std::move(dev));
    return 0;
}

// "1.10" gives MMD 1, register 10. The ranges are tested last because the outputs are set only
// once both halves have parsed.
bool mmd_reg(const std::string &s, long *mmd, long *reg)
{
    size_t dot = s.find('.');
    return dot != std::string::npos && parse_number(s.substr(0, dot), mmd) &&
           parse_number(s.substr(dot + 1), reg) && *mmd >= 0 && *mmd <= 31 && *reg >= 0 &&
           *reg <= 0xffff;
}

int ctl_phy3610(Board &b, int argc, char **argv)
{
    long bus, addr;
    if (argc < 3 || !parse_number(argv[1], &bus) || !parse_number(argv[2], &addr))
        return kCtlUsage;
    // The cast gives null for a PHY of another type too, so the verb cannot treat a foreign state
    // as a Phy3610State.
    auto *phy = dynamic_cast<Phy3610 *>(b.mdio(int(bus), int(addr)));
    if (!phy) {
        fprintf(stderr, "boardsim: no 88X3610 PHY at mdio-%ld 0x%02lx\n", bus, addr);
        return 1;
    }
    Phy3610State &st = phy->state();
    std::string op = argc > 3 ? argv[3] : "state";
    long a, c, d;

    // Runs before any change: a reset release still pending must boot from the flash as it was,
    // not from the one a "flash" command is about to load. It also makes the state printed below
    // current.
    phy->settle();
    if (op == "state" && argc <= 4) {
        printf("reset=%u running=0x%08x\n", st.in_reset, st.running_version);
        return 0;
    }
    if (op == "version" && argc == 5 && parse_number(argv[4], &a)) {
        // The PHY runs that version from now on, unless its reset holds it.
        st.running_version = st.in_reset ? 0 : static_cast<uint32_t>(a);
    } else if (op == "flash" && argc == 5) {
        std::ifstream f(argv[4], std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The iterators read the buffer directly and leave the stream's flags alone, so this
        // catches a file that could not be opened. The flash has not been touched yet.
        if (!f.good() && !f.eof()) {
            fprintf(stderr, "boardsim: %s: %s\n", argv[4], strerror(errno));
            return 1;
        }
        if (data.size() > sizeof st.flash) {
            fprintf(stderr, "boardsim: %s: larger than the flash\n", argv[4]);
            return 1;
        }
        // Erasing first keeps old bytes from surviving behind a shorter file. The running version
        // is unchanged; the new image takes effect at the next boot.
        memset(st.flash, 0xff, sizeof st.flash);
        memcpy(st.flash, data.data(), data.size());
    } else if (op == "dump" && argc == 5) {
        std::ofstream f(argv[4], std::ios::binary);
        f.write(reinterpret_cast<const char *>(st.flash), sizeof st.flash);
        if (!f) {
            fprintf(stderr, "boardsim: %s: %s\n", argv[4], strerror(errno));
            return 1;
        }
        // Nothing was changed, so the other programs are not made to rebuild.
        return 0;
    } else if (op == "force" && argc == 6 && mmd_reg(argv[4], &a, &c) &&
               parse_number(argv[5], &d)) {
        // Takes the first slot that is free or already holds this register, so forcing it again
        // replaces the value. Slots fill from the front and are only cleared together, so no match
        // can lie behind a free one. With a full table and no match, slot stays at the first entry
        // and the test after the loop refuses it.
        auto *slot = &st.forced[0];
        for (auto &f : st.forced)
            if (!f.used || (f.mmd == a && f.reg == c)) {
                slot = &f;
                break;
            }
        if (slot->used && (slot->mmd != a || slot->reg != c)) {
            fprintf(stderr, "boardsim: too many forced registers\n");
            return 1;
        }
        *slot = {uint16_t(a), uint16_t(c), uint16_t(d), 1};
    } else if (op == "fail" && argc == 7 && mmd_reg(argv[4], &a, &c) && parse_number(argv[6], &d) &&
               d >= 0) {
        std::string how = argv[5];
        if (how != "read" && how != "write" && how != "both")
            return kCtlUsage;
        // Unlike "force", this does not look for an existing entry: a second fault on the same
        // register takes a slot of its own.
        auto *slot = std::find_if(std::begin(st.access_faults), std::end(st.access_faults),
                                  [](const auto &f) { return !f.used; });
        if (slot == std::end(st.access_faults)) {
            fprintf(stderr, "boardsim: too many access faults\n");
            return 1;
        }
        *slot = {uint16_t(a), uint16_t(c), uint8_t(how != "write"), uint8_t(how != "read"), 1,
                 0,           uint32_t(d)};
    } else if (op == "status" && argc == 7 && parse_number(argv[4], &a) &&
               parse_number(argv[5], &c) && parse_number(argv[6], &d) && d > 0) {
        // The arguments are COMMAND N STATUS but the status is stored second: "status 5 2 7"
        // becomes {5, 7, 2}. A zero status is refused above, as it would leave the slot looking
        // free.
        auto *slot = std::find_if(std::begin(st.status_faults), std::end(st.status_faults),
                                  [](const auto &f) { return f.status == 0; });
        if (slot == std::end(st.status_faults)) {
            fprintf(stderr, "boardsim: too many status faults\n");
            return 1;
        }
        *slot = {uint16_t(a), uint16_t(d), uint32_t(c)};
    } else if (op == "skew" && argc == 6 && parse_number(argv[4], &a) &&
               parse_number(argv[5], &c)) {
        st.sum_skew = int16_t(a);
        st.count_skew = int16_t(c);
    } else if (op == "clear" && argc == 4) {
        // Removes the test switches only; the flash, the running version and the reset state stay
        // as they are.
        memset(st.forced, 0, sizeof st.forced);
        memset(st.status_faults, 0, sizeof st.status_faults);
        memset(st.access_faults, 0, sizeof st.access_faults);
        st.sum_skew = st.count_skew = 0;
    } else {
        return kCtlUsage;
    }
    // Reached only by commands that edited the mapped state. The model settle() used still has the
    // old values, so this program must rebuild as well.
    phy->changed();
    return 0;
}

const CtlVerb kVerbs[] = {
    {"phy3610", nullptr,
     "phy3610 BUS ADDR [state]\n"
     "       boardsim ctl DIR phy3610 BUS ADDR version VERSION\n"
     "       boardsim ctl DIR phy3610 BUS ADDR flash FILE | dump FILE\n"
     "       boardsim ctl DIR phy3610 BUS ADDR force MMD.REG VALUE\n"
     "       boardsim ctl DIR phy3610 BUS ADDR fail MMD.REG read|write|both SKIP\n"
     "       boardsim ctl DIR phy3610 BUS ADDR status COMMAND N STATUS\n"
     "       boardsim ctl DIR phy3610 BUS ADDR skew SUM COUNT\n"
     "       boardsim ctl DIR phy3610 BUS ADDR clear",
     ctl_phy3610},
};

} // namespace

extern const DeviceKind kKindPhy3610 = {
    "phy3610", Place::kMdio, parse_phy3610, {"phy3610"}, load_phy3610, kVerbs, {},
};

} // namespace boardsim
