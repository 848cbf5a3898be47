// Board-file entries and `boardsim ctl` commands of the simulated SFP/QSFP cages.
#pragma once

#include <ostream>
#include <string>

#include <yaml-cpp/yaml.h>

namespace boardsim
{

class Board;

// Writes the modules' state files and the cages' board.conf lines; an error text, or "".
std::string add_cages(std::ostream &conf, const std::string &dir, const YAML::Node &cages);

// Puts each cage of a new board into its starting state: module in or out, the presence line
// to match, no change flag.
void power_up_cages(Board &b);

// `boardsim ctl DIR cage NAME insert|remove|state`, argv[0] being "cage".
int ctl_cage(Board &b, int argc, char **argv);

} // namespace boardsim
