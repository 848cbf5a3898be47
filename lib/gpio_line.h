// GPIO lines as the library uses them: requested for one read or one drive with the consumer
// label "qel_pin" and released at once (a driven level is expected to stay).
#pragma once

#include <gpiod.h>

#include "qel/raii.h"

inline constexpr char QEL_PIN_CONSUMER[] = "qel_pin";

using gpio_chip_ptr = qel::handle_ptr<gpiod_chip, gpiod_chip_close>;

// Opens the chip into *chip and returns its line, or NULL with errno.
inline gpiod_line *gpio_open_line(gpio_chip_ptr *chip, int chip_nr, int line_nr)
{
    chip->reset(gpiod_chip_open_by_number(unsigned(chip_nr)));
    return *chip ? gpiod_chip_get_line(chip->get(), unsigned(line_nr)) : nullptr;
}

// Drives line of chip to level. 0, or -1 or libgpiod's negative result with its errno.
inline int gpio_drive_line(int chip_nr, int line_nr, int level)
{
    gpio_chip_ptr chip;
    gpiod_line *line = gpio_open_line(&chip, chip_nr, line_nr);
    if (!line)
        return -1;
    int r = gpiod_line_request_output(line, QEL_PIN_CONSUMER, level);
    if (r < 0)
        return r;
    gpiod_line_release(line);
    return 0; // a positive result of the request is a success
}

// Reads the level of line of chip into *level. 0, or -1 or libgpiod's negative result.
inline int gpio_read_line(int chip_nr, int line_nr, int *level)
{
    gpio_chip_ptr chip;
    gpiod_line *line = gpio_open_line(&chip, chip_nr, line_nr);
    if (!line)
        return -1;
    int r = gpiod_line_request_input(line, QEL_PIN_CONSUMER);
    if (r < 0)
        return r;
    r = gpiod_line_get_value(line);
    {
        qel::errno_keeper keep;
        gpiod_line_release(line);
    }
    if (r < 0)
        return r;
    *level = r;
    return 0;
}
