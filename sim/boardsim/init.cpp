// `boardsim init`: turns a board file into a board directory. The board file is read only
// here, by the parsers of the device kinds; everything else reads the compiled board.conf
// and the state files.
#include "boardsim.h"
#include "registry.h"

namespace boardsim
{

int cmd_init(const std::string &dir, const std::string &board_file)
{
    return init_board(dir, board_file);
}

} // namespace boardsim
