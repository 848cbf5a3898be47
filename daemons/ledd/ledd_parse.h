// The parts of qel-ledd that only read text and bytes: the LED spec grammar, the walk over a
// datagram of link notifications and the disk counter. Kept apart from the daemon so that
// they can be tested without a board or a netlink socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ledd
{

// LED spec kinds: "iopec:%i" (an embedded-controller register), "ngpio:%i" (a super-I/O pin),
// "gpio:%i:%i" (a GPIO chip and line).
enum led_kind { LED_NONE = 0, LED_IOPEC = 1, LED_NGPIO = 2, LED_GPIO = 3 };

struct led_spec {
    int kind = LED_NONE;
    uint32_t ec_reg = 0;
    uint32_t gpio_chip = 0;
    uint32_t pin = 0; // super-I/O pin, or GPIO line
};

// Fills *spec from text; false when no form matches. Text after the numbers is ignored.
bool parse_led_spec_text(const char *text, led_spec *spec);

// What a new-link notification says about an interface. An address is kept only when the
// attribute carries at least six bytes; the name is cut at its attribute's end.
struct link_info {
    bool has_name = false;
    std::string name;
    bool has_address = false;
    uint8_t address[6] = {};
};

// The first attribute of type within bytes at first, or nullptr. Stops at an attribute whose
// length is below 4 or runs past what remains.
const void *find_rtattr(int type, const void *first, int bytes);

// Walks the messages of one datagram and calls on_link for each new-link message. A message
// shorter than its header or longer than what remains ends the walk.
void walk_link_messages(const void *buf, int len,
                        const std::function<void(const link_info &)> &on_link);

// Sectors read plus sectors written, from the text of a block device's stat file.
unsigned long disk_counter(const char *stat_text);

// "xx:xx:xx:xx:xx:xx" of six bytes.
std::string format_mac(const uint8_t mac[6]);

} // namespace ledd
