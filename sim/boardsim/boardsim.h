// The boardsim command line: board creation, running programs on a board, control, trace.
#pragma once

#include <string>

namespace boardsim
{

int cmd_init(const std::string &dir, const std::string &board_file);
int cmd_run(const std::string &dir, char **argv);
int cmd_ctl(const std::string &dir, int argc, char **argv);
int cmd_trace(const std::string &dir, bool stamps);
int cmd_trace_clear(const std::string &dir);

} // namespace boardsim
