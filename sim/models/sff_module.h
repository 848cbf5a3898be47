// SFP and QSFP cages and the modules in them: a module is one or two EEPROM devices on the
// cage's virtual I2C bus (A0h and A2h of SFF-8472, or SFF-8636 memory with its page byte), and
// the cage shows it on a presence line and latches a change flag when one is inserted or
// removed. QSFP modules that share a bus answer only while their module-select line is active.
#pragma once

#include <string>
#include <vector>

namespace boardsim
{

class Board;
struct Device;

// A line of the board: a GPIO line or a CPLD register bit, and its level when active.
struct BoardLine {
    char kind = 0; // 0 none, 'g' GPIO line, 'c' CPLD bit
    char cpld = '0';
    int chip = 0;
    int line = 0;
    int reg = 0;
    int bit = 0;
    int level = 1;
};

// "-", "gpio:CHIP:LINE:LEVEL" or "cpld:ID:REG:BIT:LEVEL" (ID '0', 'A' or 'B'); false when the
// text is none of them.
bool parse_board_line(const std::string &text, BoardLine *out);
std::string board_line_text(const BoardLine &l);
// Whether the line is at its active level (a missing line or chip never is). Reads the
// level as it stands, without a register read's side effects.
bool board_line_active(Board &b, const BoardLine &l);
void board_line_set(Board &b, const BoardLine &l, bool active);

struct Cage {
    std::string name;
    int bus = 0;
    BoardLine present; // at its active level while a module is in
    BoardLine event;   // set to its active level on every insert and remove
    std::vector<Device *> modules;
    bool inserted_at_start = true;
};

// Plugs the cage's module in or pulls it out: the module devices answer or not, the presence
// line follows and the change flag is set.
void cage_insert(Board &b, Cage &c, bool in);
// "inserted=0|1 present=0|1 event=0|1" as the board shows them now.
std::string cage_state(Board &b, const Cage &c);

std::string cage_module_state_path(const std::string &dir, const std::string &cage, int addr);

} // namespace boardsim
