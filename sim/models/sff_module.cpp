// SFP and QSFP cages and their modules.
#include "sff_module.h"

#include <cstdio>

#include "board.h"

namespace boardsim
{

// Turns the text form of a board line into a BoardLine and back, and reads or drives that line on
// the board. Cage insertion builds on this: it flips the modules' absent flags, then moves the
// presence and change lines. The state lives in the board's GPIO and CPLD records, so setting a
// line that does not exist does nothing. A failed parse leaves *out as it was.
bool parse_board_line(const std::string &text, BoardLine *out)
{
    BoardLine l;
    char id, end;
    if (text == "-") {
        *out = l;
        return true;
    }
    // The last %c catches trailing text: "gpio:1:2:0" converts 3 items, but "gpio:1:2:0z" converts
    // 4 and is refused. %i also accepts hex, so 0x10 is 16.
    if (sscanf(text.c_str(), "gpio:%i:%i:%i%c", &l.chip, &l.line, &l.level, &end) == 3) {
        l.kind = 'g';
    } else if (sscanf(text.c_str(), "cpld:%c:%i:%i:%i%c", &id, &l.reg, &l.bit, &l.level, &end) ==
                   4 &&
               cpld_slot(id) >= 0 && l.reg >= 0 && l.reg <= 255 && l.bit >= 0 && l.bit < 32) {
        l.kind = 'c';
        l.cpld = id;
    } else {
        return false;
    }
    if (l.level != 0 && l.level != 1)
        return false;
    *out = l;
    return true;
}

std::string board_line_text(const BoardLine &l)
{
    char s[64];
    if (l.kind == 'g')
        snprintf(s, sizeof s, "gpio:%d:%d:%d", l.chip, l.line, l.level);
    else if (l.kind == 'c')
        snprintf(s, sizeof s, "cpld:%c:%d:%d:%d", l.cpld, l.reg, l.bit, l.level);
    else
        snprintf(s, sizeof s, "-");
    return s;
}

bool board_line_active(Board &b, const BoardLine &l)
{
    if (l.kind == 'g') {
        GpioLine *g = b.gpio(l.chip, l.line);
        return g && g->level == l.level;
    }
    if (l.kind == 'c') {
        Cpld *c = b.cpld(l.cpld);
        return c && ((c->st->value[l.reg] >> l.bit) & 1u) == static_cast<uint32_t>(l.level);
    }
    return false;
}

void board_line_set(Board &b, const BoardLine &l, bool active)
{
    // For an active-low line (level 0), active gives 0 and inactive gives 1.
    int level = active ? l.level : !l.level;
    if (l.kind == 'g') {
        if (GpioLine *g = b.gpio(l.chip, l.line))
            g->level = static_cast<uint8_t>(level);
    } else if (l.kind == 'c') {
        if (Cpld *c = b.cpld(l.cpld)) {
            uint32_t &v = c->st->value[l.reg];
            v = (v & ~(1u << l.bit)) | static_cast<uint32_t>(level) << l.bit;
        }
    }
}

void cage_insert(Board &b, Cage &c, bool in)
{
    for (Device *d : c.modules)
        d->st->absent = in ? 0 : 1;
    board_line_set(b, c.present, in);
    // Removal also sets the flag active; nothing here clears it.
    board_line_set(b, c.event, true);
}

std::string cage_state(Board &b, const Cage &c)
{
    // The first module stands for the whole cage, since cage_insert() switches them together. A
    // cage without modules counts as not inserted.
    bool inserted = !c.modules.empty() && !c.modules[0]->st->absent;
    return "inserted=" + std::to_string(inserted) +
           " present=" + std::to_string(board_line_active(b, c.present)) +
           " event=" + std::to_string(board_line_active(b, c.event));
}

std::string cage_module_state_path(const std::string &dir, const std::string &cage, int addr)
{
    char name[32];
    snprintf(name, sizeof name, "-0x%02x", addr);
    return dir + "/state/cage-" + cage + name;
}

} // namespace boardsim
