// Sectioned PHY images for tests and the simulator: building chains of sections with both
// checksums, walking them, and the placeholder flash loader that the PHY model recognises.
#ifndef SIM_PHY_IMAGE_H
#define SIM_PHY_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace physim
{

constexpr size_t kHeaderSize = 32;
constexpr uint8_t kDoNotStart = 0x40;
constexpr size_t kVersionOffset = 256; // within the application section's data

// Tags at the start of section data that tell the model what the code does once started.
constexpr const char kTagLoader[8] = {'Q', 'S', 'I', 'M', 'L', 'D', 'R', 0};
constexpr const char kTagStage[8] = {'Q', 'S', 'I', 'M', 'S', 'T', 'G', 0};
constexpr const char kTagApp[8] = {'Q', 'S', 'I', 'M', 'A', 'P', 'P', 0};

struct Section {
    uint32_t load_address = 0x00100000;
    uint8_t flags = 0;
    uint8_t skip_mask = 0;
    std::vector<uint8_t> data;
};

struct ParsedSection {
    size_t offset;
    uint32_t size;
    uint32_t load_address;
    uint16_t data_checksum;
    uint8_t flags;
    uint8_t skip_mask;
    uint32_t next_offset;
};

uint16_t byte_sum(const uint8_t *bytes, size_t n);

// Section data: the tag, deterministic filler, and the version bytes when version is non-zero
// (major in the top byte).
std::vector<uint8_t> section_data(const char tag[8], size_t size, uint32_t version = 0,
                                  uint8_t seed = 0);

// Sections back to back from offset 0, each odd-sized one followed by a zero pad byte; the
// last one ends the chain with next offset 0.
std::vector<uint8_t> build_image(const std::vector<Section> &sections);

// Offset of the index-th header, following the next offsets as stored.
size_t header_offset(const std::vector<uint8_t> &image, unsigned index);
// Recomputes the header checksum after a test changed header fields.
void reseal_header(std::vector<uint8_t> &image, size_t offset);
void put_le32(std::vector<uint8_t> &image, size_t offset, uint32_t value);
void put_le16(std::vector<uint8_t> &image, size_t offset, uint16_t value);

// Walks a chain the way the PHY's boot code does; false on any broken header, a section
// running past the end, or more than max_sections sections.
bool parse_chain(const uint8_t *image, size_t length, unsigned max_sections,
                 std::vector<ParsedSection> *out);

// The application section of a chain: the only one, the second of two when the first is
// load-only, else the last.
const ParsedSection *application_section(const std::vector<ParsedSection> &chain);

// 11,080 bytes: one section of 11,048 bytes loaded at 0x00100000, started after loading.
std::vector<uint8_t> flash_loader_placeholder();

// An application image of one section carrying the version.
std::vector<uint8_t> application_image(uint32_t version, size_t size = 4096);

} // namespace physim

#endif
