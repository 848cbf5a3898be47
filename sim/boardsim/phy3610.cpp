// Board-file entries and `boardsim ctl` commands of the simulated 88X3610 PHY.
#include "phy3610_cmd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "board.h"
#include "boardsim.h"
#include "phy3610.h"

namespace boardsim
{

namespace
{

// Turns a PHY entry of the board file into a state file and a board.conf line, and later edits
// that state from the command line. add_phy3610 checks every value before it writes anything, and
// its error texts start with the place in the board file. ctl_phy3610 finds the running model,
// settles it, changes its Phy3610State in place and then reports the change with changed().
// Overrides and faults live in fixed tables inside that state, where a zeroed entry is a free one.
bool number_at(const YAML::Node &map, const char *key, long dflt, long *out)
{
    const YAML::Node n = map[key];
    // A missing key takes the default, while a key that is there but holds no number is an error.
    if (!n)
        *out = dflt;
    else if (!n.IsScalar() || !parse_number(n.Scalar(), out))
        return false;
    return true;
}

} // namespace

std::string add_phy3610(std::ostream &conf, const std::string &dir, long bus, long addr,
                        const YAML::Node &d, const std::string &where)
{
    long revision, version;
    if (!number_at(d, "revision", 1, &revision) || revision < 0 || revision > 15)
        return where + ".revision: 0 to 15";
    if (!number_at(d, "flash_version", 0, &version) || version < 0 || version > 0xffffffffL)
        return where + ".flash_version: a 32-bit number";
    // '-' stands for a PHY without a reset entry; the zeros and the 1 below then only fill the
    // columns of the line.
    char cpld = '-';
    long reg = 0, bit = 0, release = 1;
    if (const YAML::Node r = d["reset"]) {
        std::string name = r["cpld"] ? r["cpld"].as<std::string>() : "main";
        // An unknown name gives 0, which is refused below. The width worked out before that check
        // does no harm, as it is first used for the bit.
        cpld = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
        // The main CPLD takes bits 0 to 31, A and B only 0 to 15, so bit 20 passes for main and is
        // refused for A.
        int width = cpld == '0' ? 32 : 16;
        if (!cpld)
            return where + ".reset.cpld: main, A or B";
        if (!number_at(r, "reg", 0, &reg) || reg < 0 || reg > 255)
            return where + ".reset.reg: 0 to 255";
        if (!number_at(r, "bit", 0, &bit) || bit < 0 || bit >= width)
            return where + ".reset.bit: a bit of the register";
        if (!number_at(r, "release", 1, &release) || (release != 0 && release != 1))
            return where + ".reset.release: 0 or 1";
    }
    auto st = std::make_unique<Phy3610State>();
    phy3610_init(*st, static_cast<uint8_t>(revision), static_cast<uint32_t>(version));
    // The state file comes first: when it can't be written, no line for this PHY goes into the
    // configuration. A failure comes back as a negative errno.
    int e = write_state_file(phy3610_state_path(dir, int(bus), int(addr)), st.get(), sizeof *st);
    if (e < 0)
        return where + ": " + strerror(-e);
    // Only the address is in hex, without a prefix, and std::dec must follow it or the register
    // and bit would be in hex too. Bus 3, address 31, CPLD A, register 16, bit 2, release 0 give
    // "phy3610 3 1f A 16 2 0".
    conf << "phy3610 " << bus << " " << std::hex << addr << std::dec << " " << cpld << " " << reg
         << " " << bit << " " << release << "\n";
    return "";
}

namespace
{

// Splits at the first dot: "30.5" gives MMD 30, register 5. "7" fails for want of a dot and "32.5"
// for its range. The outputs may have been written even when the result is false.
bool mmd_reg(const std::string &s, long *mmd, long *reg)
{
    size_t dot = s.find('.');
    return dot != std::string::npos && parse_number(s.substr(0, dot), mmd) &&
           parse_number(s.substr(dot + 1), reg) && *mmd >= 0 && *mmd <= 31 && *reg >= 0 &&
           *reg <= 0xffff;
}

int phy_usage()
{
    fprintf(stderr, "usage: boardsim ctl DIR phy3610 BUS ADDR [state]\n"
                    "       boardsim ctl DIR phy3610 BUS ADDR version VERSION\n"
                    "       boardsim ctl DIR phy3610 BUS ADDR flash FILE | dump FILE\n"
                    "       boardsim ctl DIR phy3610 BUS ADDR force MMD.REG VALUE\n"
                    "       boardsim ctl DIR phy3610 BUS ADDR fail MMD.REG read|write|both SKIP\n"
                    "       boardsim ctl DIR phy3610 BUS ADDR status COMMAND N STATUS\n"
                    "       boardsim ctl DIR phy3610 BUS ADDR skew SUM COUNT\n"
                    "       boardsim ctl DIR phy3610 BUS ADDR clear\n");
    return 2;
}

} // namespace

int ctl_phy3610(Board &b, int argc, char **argv)
{
    long bus, addr;
    if (argc < 3 || !parse_number(argv[1], &bus) || !parse_number(argv[2], &addr))
        return phy_usage();
    // The cast also gives null for a device of another kind at that address, so both cases end in
    // the same message.
    auto *phy = dynamic_cast<Phy3610 *>(b.mdio(int(bus), int(addr)));
    if (!phy) {
        fprintf(stderr, "boardsim: no 88X3610 PHY at mdio-%ld 0x%02lx\n", bus, addr);
        return 1;
    }
    Phy3610State &st = phy->state();
    std::string op = argc > 3 ? argv[3] : "state";
    // Scratch values filled by the conditions of the branches below; their meaning differs from
    // command to command.
    long a, c, d;

    // Comes before every command, so that "state" and "dump" too show what settle() leaves.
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
        if (!f.good() && !f.eof()) {
            fprintf(stderr, "boardsim: %s: %s\n", argv[4], strerror(errno));
            return 1;
        }
        // Checked before the flash is touched, so a refused file leaves the old contents whole.
        if (data.size() > sizeof st.flash) {
            fprintf(stderr, "boardsim: %s: larger than the flash\n", argv[4]);
            return 1;
        }
        // A shorter file replaces the whole flash: the rest reads 0xff, as erased flash does.
        memset(st.flash, 0xff, sizeof st.flash);
        memcpy(st.flash, data.data(), data.size());
    } else if (op == "dump" && argc == 5) {
        std::ofstream f(argv[4], std::ios::binary);
        f.write(reinterpret_cast<const char *>(st.flash), sizeof st.flash);
        if (!f) {
            fprintf(stderr, "boardsim: %s: %s\n", argv[4], strerror(errno));
            return 1;
        }
        return 0;
    } else if (op == "force" && argc == 6 && mmd_reg(argv[4], &a, &c) &&
               parse_number(argv[5], &d)) {
        // Takes the entry that already forces this register, or else the first free one. Entries
        // fill from the front and "clear" frees them all together, so a free entry is never met
        // before a matching one. Forcing 1.5 twice thus keeps one entry, with the second value.
        auto *slot = &st.forced[0];
        for (auto &f : st.forced)
            if (!f.used || (f.mmd == a && f.reg == c)) {
                slot = &f;
                break;
            }
        // With a full table and no match the loop leaves slot at the first entry, which belongs to
        // another register and must not be overwritten.
        if (slot->used && (slot->mmd != a || slot->reg != c)) {
            fprintf(stderr, "boardsim: too many forced registers\n");
            return 1;
        }
        *slot = {uint16_t(a), uint16_t(c), uint16_t(d), 1};
    } else if (op == "fail" && argc == 7 && mmd_reg(argv[4], &a, &c) && parse_number(argv[6], &d) &&
               d >= 0) {
        std::string how = argv[5];
        // The word becomes two flags in the entry: "read" gives 1 and 0, "write" 0 and 1, "both" 1
        // and 1.
        if (how != "read" && how != "write" && how != "both")
            return phy_usage();
        // Unlike "force", this looks for no entry of the same register, so repeated commands add
        // up until the table is full.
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
        // Status 0 marks a free entry, which is why the command demands a status above 0.
        auto *slot = std::find_if(std::begin(st.status_faults), std::end(st.status_faults),
                                  [](const auto &f) { return f.status == 0; });
        if (slot == std::end(st.status_faults)) {
            fprintf(stderr, "boardsim: too many status faults\n");
            return 1;
        }
        *slot = {uint16_t(a), uint16_t(d), uint32_t(c)};
    } else if (op == "skew" && argc == 6 && parse_number(argv[4], &a) &&
               parse_number(argv[5], &c)) {
        // Kept as signed 16-bit numbers, so 65535 is stored as -1.
        st.sum_skew = int16_t(a);
        st.count_skew = int16_t(c);
    } else if (op == "clear" && argc == 4) {
        // Zeroing is what frees the entries of all three tables. The flash and the running version
        // stay as they are.
        memset(st.forced, 0, sizeof st.forced);
        memset(st.status_faults, 0, sizeof st.status_faults);
        memset(st.access_faults, 0, sizeof st.access_faults);
        st.sum_skew = st.count_skew = 0;
    } else {
        return phy_usage();
    }
    // Reached only after an edit; the commands that just read, and the refused ones, have returned
    // before this.
    phy->changed();
    return 0;
}

} // namespace boardsim
