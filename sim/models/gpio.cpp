// The board's GPIO chips (served by the libgpiod stand-in): lines per chip, initial levels, and
// the `ctl gpio` verb that looks at or drives a line.
#include <cerrno>
#include <cstdio>

#include "board.h"
#include "registry.h"

namespace boardsim
{

namespace
{

// Splits the section in two: line counts go into the conf, one gpiochip line a chip, while initial
// levels go into state/gpio, where they are plain data.
void parse_gpio(InitContext &ctx, const YAML::Node &gpio, const Site &)
{
    std::vector<GpioLine> lines(kGpioChips * kGpioLines);
    for (const auto &kv : gpio) {
        long chip = num(kv.first, "gpio");
        std::string where = "gpio." + kv.first.Scalar();
        long n = num_or(kv.second, "lines", 32, where);
        if (chip < 0 || chip >= kGpioChips || n < 1 || n > kGpioLines)
            bad(where + ": chips 0 to 15 with 1 to 256 lines");
        ctx.conf << "gpiochip " << chip << " " << n << "\n";
        for (const auto &lv : kv.second["levels"]) {
            long line = num(lv.first, where + ".levels");
            long level = num(lv.second, where + ".levels");
            if (line < 0 || line >= n || (level != 0 && level != 1))
                bad(where + ".levels." + lv.first.Scalar() + ": bad line or level");
            lines[chip * kGpioLines + line].level = static_cast<uint8_t>(level);
        }
    }
    // Written after the loop, so the state file covers every chip and exists even when none is
    // declared.
    std::string raw(reinterpret_cast<const char *>(lines.data()), kGpioStateSize);
    write_file(ctx.dir + "/state/gpio", raw);
}

// Takes the line count alone; levels aren't on this line. The ranges repeat parse_gpio's, as the
// conf is read separately.
int load_gpio(Board &b, const std::string &, std::istream &in, std::string *)
{
    int chip, lines;
    in >> chip >> lines;
    if (!in || chip < 0 || chip >= kGpioChips || lines < 1 || lines > kGpioLines)
        return -EINVAL;
    b.set_gpio_lines(chip, lines);
    return 0;
}

// Reads the line's level with two arguments and sets it with three. b.gpio() decides whether the
// line exists, so a missing one is an error and not a usage message.
int ctl_gpio(Board &b, int argc, char **argv)
{
    long chip, line, level = -1;
    if ((argc != 3 && argc != 4) || !parse_number(argv[1], &chip) ||
        !parse_number(argv[2], &line) ||
        (argc == 4 && (!parse_number(argv[3], &level) || (level != 0 && level != 1))))
        return kCtlUsage;
    GpioLine *g = b.gpio(static_cast<int>(chip), static_cast<int>(line));
    if (!g) {
        fprintf(stderr, "boardsim: no GPIO line %ld on chip %ld\n", line, chip);
        return 1;
    }
    if (argc == 4)
        g->level = static_cast<uint8_t>(level);
    else
        printf("%d\n", g->level);
    return 0;
}

const CtlVerb kVerbs[] = {
    {"gpio", nullptr, "gpio CHIP LINE [0|1]", ctl_gpio},
};

} // namespace

extern const DeviceKind kKindGpio = {
    "gpio", Place::kSection, parse_gpio, {"gpiochip"}, load_gpio, kVerbs, {},
};

} // namespace boardsim
