// Board-file entries and `boardsim ctl` commands of the simulated 88X3610 PHY.
#pragma once

#include <ostream>
#include <string>

#include <yaml-cpp/yaml.h>

namespace boardsim
{

class Board;

// Writes the device's state file and its board.conf line; an error text, or "" when done.
std::string add_phy3610(std::ostream &conf, const std::string &dir, long bus, long addr,
                        const YAML::Node &device, const std::string &where);

// `boardsim ctl DIR phy3610 BUS ADDR ...`, argv[0] being "phy3610".
int ctl_phy3610(Board &b, int argc, char **argv);

} // namespace boardsim
