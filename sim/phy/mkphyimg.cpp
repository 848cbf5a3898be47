// mkphyimg: writes sectioned PHY images for tests and for the placeholder flash loader.
//
//   mkphyimg -o FILE --loader
//   mkphyimg -o FILE -s TAG:SIZE[:LOAD[:FLAGS[:SKIP[:VERSION]]]] ... [breakers]
//
// TAG is LDR, STG, APP or RAW (no tag); VERSION is a.b.c.d. Breakers, applied in order:
//   --bad-header N   header checksum of section N off by one
//   --bad-data N     data checksum of section N off by one
//   --next N=OFF     next offset of section N set to OFF (header checksum kept valid)
//   --truncate LEN   cut the file to LEN bytes
#include "phy_image.h"
#include "qel/raii.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace physim;

namespace
{

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "mkphyimg: %s\n", why);
    std::fprintf(stderr, "usage: mkphyimg -o FILE (--loader | -s TAG:SIZE[:LOAD[:FLAGS[:SKIP"
                         "[:VERSION]]]]...) [--bad-header N] [--bad-data N] [--next N=OFF] "
                         "[--truncate LEN]\n");
    std::exit(2);
}

unsigned long number(const std::string &text)
{
    char *end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end)
        usage(("bad number: " + text).c_str());
    return v;
}

uint32_t version(const std::string &text)
{
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255)
        usage(("bad version: " + text).c_str());
    return (a << 24) | (b << 16) | (c << 8) | d;
}

Section parse_section(const std::string &spec, unsigned index)
{
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t colon = spec.find(':', start);
        f.push_back(spec.substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (f.size() < 2 || f.size() > 6)
        usage(("bad section: " + spec).c_str());
    const char *tag = f[0] == "LDR"   ? kTagLoader
                      : f[0] == "STG" ? kTagStage
                      : f[0] == "APP" ? kTagApp
                                      : nullptr;
    if (!tag && f[0] != "RAW")
        usage(("bad tag: " + f[0]).c_str());
    Section s;
    const size_t size = number(f[1]);
    const uint32_t ver = f.size() > 5 ? version(f[5]) : 0;
    if (tag) {
        s.data = section_data(tag, size, ver, uint8_t(index));
    } else {
        s.data = section_data("\0\0\0\0\0\0\0", size, ver, uint8_t(index));
        if (size)
            s.data[0] = 0xA5; // keep raw sections from matching any tag
    }
    if (f.size() > 2)
        s.load_address = uint32_t(number(f[2]));
    if (f.size() > 3)
        s.flags = uint8_t(number(f[3]));
    if (f.size() > 4)
        s.skip_mask = uint8_t(number(f[4]));
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const char *out = nullptr;
    bool loader = false;
    std::vector<Section> sections;
    std::vector<std::pair<std::string, std::string>> breakers;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "-o")
            out = argv[i + 1 < argc ? ++i : i];
        else if (a == "--loader")
            loader = true;
        else if (a == "-s")
            sections.push_back(parse_section(value(), unsigned(sections.size())));
        else if (a == "--bad-header" || a == "--bad-data" || a == "--next" || a == "--truncate")
            breakers.emplace_back(a, value());
        else
            usage(("unknown argument: " + a).c_str());
    }
    if (!out || out == std::string("-o"))
        usage("no output file");
    if (loader == !sections.empty())
        usage("give either --loader or sections");

    std::vector<uint8_t> image = loader ? flash_loader_placeholder() : build_image(sections);
    for (const auto &[what, arg] : breakers) {
        if (what == "--truncate") {
            size_t len = number(arg);
            if (len < image.size())
                image.resize(len);
            continue;
        }
        std::string index = arg, off;
        if (what == "--next") {
            size_t eq = arg.find('=');
            if (eq == std::string::npos)
                usage("--next needs N=OFF");
            index = arg.substr(0, eq);
            off = arg.substr(eq + 1);
        }
        const size_t h = header_offset(image, unsigned(number(index)));
        if (h + kHeaderSize > image.size())
            usage("no such section");
        if (what == "--bad-header") {
            put_le16(image, h + 16, uint16_t(image[h + 16] | (image[h + 17] << 8)) + 1);
        } else if (what == "--bad-data") {
            put_le16(image, h + 8, uint16_t(image[h + 8] | (image[h + 9] << 8)) + 1);
            reseal_header(image, h);
        } else {
            put_le32(image, h + 12, uint32_t(number(off)));
            reseal_header(image, h);
        }
    }

    qel::handle_ptr<FILE, fclose> f{std::fopen(out, "wb")};
    // Closed by hand on success: a failed close is a failed write.
    if (!f || std::fwrite(image.data(), 1, image.size(), f.get()) != image.size() ||
        std::fclose(f.release())) {
        std::perror(out);
        return 1;
    }
    return 0;
}
