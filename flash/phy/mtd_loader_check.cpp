// Build step: refuses a flash loader image that the PHY control layer would refuse when it
// loads it, so that no build carries a loader that fails every flash.
// mtd_loader_check LOADER.bin
#include "mtd_api.h"
#include "mtd_internal.h"

#include <cstdio>
#include <vector>

namespace
{

// Every family loads the same loader, so it must pass the shortest chain limit.
constexpr unsigned kShortestChain = 2;

const char *reason(uint16_t err)
{
    switch (err) {
    case MTD_ERR_ODD_SIZE:
        return "its length is odd";
    case MTD_ERR_HEADER_OFFSET:
        return "a section header or its data lies beyond the end of the image (truncated?)";
    case MTD_ERR_HEADER_CHECKSUM:
        return "a section header checksum is wrong";
    case MTD_ERR_DATA_CHECKSUM:
        return "a section's data does not match its checksum";
    case MTD_ERR_CHAIN_LONG:
        return "its section chain is longer than every family allows (or loops)";
    default:
        return "it is malformed";
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s LOADER.bin\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> image;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && image.size() <= MTD_LOADER_MAX_SIZE)
        image.insert(image.end(), buf, buf + n);
    const bool read_error = ferror(f);
    fclose(f);
    if (read_error) {
        fprintf(stderr, "%s: read error\n", argv[1]);
        return 1;
    }
    if (image.size() > MTD_LOADER_MAX_SIZE) {
        fprintf(stderr, "flash loader image %s is larger than %u bytes\n", argv[1],
                MTD_LOADER_MAX_SIZE);
        return 1;
    }
    uint16_t err;
    if (mtd::check_section_chain(image.data(), uint32_t(image.size()), kShortestChain, &err)) {
        fprintf(stderr, "flash loader image %s refused: %s (0x%04X)\n", argv[1], reason(err), err);
        return 1;
    }
    return 0;
}
