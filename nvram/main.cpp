/*
 * Passes the command line to nvram_main and returns its result.
 */
#include "nvram.h"

int main(int argc, char **argv)
{
    return nvram_main(argc, argv);
}
