// The boardsim command line: board creation, running programs on a board, control, trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim
{

int cmd_init(const std::string &dir, const std::string &board_file);
int cmd_run(const std::string &dir, char **argv);
int cmd_ctl(const std::string &dir, int argc, char **argv);
int cmd_trace(const std::string &dir, bool stamps);

// Numbers in board files and on the command line: decimal, 0x hex or 0 octal.
bool parse_number(const std::string &s, long *out);
// Hex bytes in board files, white space between them ignored; false on odd or bad digits.
bool parse_hex_text(const std::string &text, std::vector<uint8_t> *out);

} // namespace boardsim
