// GPIO lines as the library uses them: requested for one read or one drive with the consumer
// label "qel_pin" and released at once (a driven level is expected to stay).
#pragma once

#include <cerrno>
#include <gpiod.h>

inline constexpr char QEL_PIN_CONSUMER[] = "qel_pin";

// Drives line of chip to level. 0, or -1 or libgpiod's negative result with its errno.
inline int gpio_drive_line(int chip_nr, int line_nr, int level)
{
    gpiod_chip *chip = gpiod_chip_open_by_number(unsigned(chip_nr));
    if (!chip)
        return -1;
    int r = -1;
    if (gpiod_line *line = gpiod_chip_get_line(chip, unsigned(line_nr))) {
        r = gpiod_line_request_output(line, QEL_PIN_CONSUMER, level);
        if (r >= 0) {
            gpiod_line_release(line);
            r = 0; // a positive result of the request is a success
        }
    }
    int saved = errno;
    gpiod_chip_close(chip);
    errno = saved;
    return r;
}

// Reads the level of line of chip into *level. 0, or -1 or libgpiod's negative result.
inline int gpio_read_line(int chip_nr, int line_nr, int *level)
{
    gpiod_chip *chip = gpiod_chip_open_by_number(unsigned(chip_nr));
    if (!chip)
        return -1;
    int r = -1;
    if (gpiod_line *line = gpiod_chip_get_line(chip, unsigned(line_nr))) {
        r = gpiod_line_request_input(line, QEL_PIN_CONSUMER);
        if (r >= 0) {
            r = gpiod_line_get_value(line);
            int saved = errno;
            gpiod_line_release(line);
            errno = saved;
            if (r >= 0) {
                *level = r;
                r = 0;
            }
        }
    }
    int saved = errno;
    gpiod_chip_close(chip);
    errno = saved;
    return r;
}
