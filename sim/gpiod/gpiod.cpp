// libgpiod v1 stand-in: the chips and lines of the board named by BOARDSIM_DIR. Line levels
// live in the board state, so they stay when a line is released and other programs (and
// `boardsim ctl`) see and drive them; every request is traced with its consumer label.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <gpiod.h>

#include <string>

#include "board.h"

using namespace boardsim;

// Answers libgpiod v1 calls from the shared board state instead of the kernel. Opening a chip
// fetches the board and allocates a private array of line handles; a request then marks both the
// handle and the shared GpioLine, where the owner's pid stands for other processes to see. Reading
// and setting need a requested handle and act on the shared level, under the board lock and with a
// trace record. Line handles belong to their chip and die when it is closed, so a chip must be
// opened first and closed last.
struct gpiod_line {
    struct gpiod_chip *chip;
    unsigned int offset;
    // Belongs to this handle, not to the line: opening a chip twice gives two handles with
    // separate flags.
    bool requested;
    bool output;
    char consumer[32];
};

struct gpiod_chip {
    unsigned int num;
    unsigned int lines;
    char name[32];
    char label[32];
    // Array of lines handles, owned by the chip and indexed by offset.
    gpiod_line *line;
};

namespace
{

// Set by each chip open and used unchecked by the line functions, which is sound because a line
// handle comes only from an opened chip. The Board belongs to board_from_env.
Board *g_board;

Board *board()
{
    g_board = board_from_env();
    return g_board;
}

GpioLine *state(const gpiod_line *l)
{
    // The handle array is as long as the chip's line count, so the offset is in range for the
    // lookup.
    return g_board->gpio(static_cast<int>(l->chip->num), static_cast<int>(l->offset));
}

void trace(const gpiod_line *l, const std::string &what)
{
    g_board->trace("gpio-" + std::to_string(l->chip->num) + " " + std::to_string(l->offset) + " " +
                   what);
}

bool held_elsewhere(const GpioLine *g)
{
    // A line stays held only while its holder lives, as the kernel frees it at exit.
    return g->owner != 0 && g->owner != getpid() && !(kill(g->owner, 0) < 0 && errno == ESRCH);
}

int request(gpiod_line *l, const char *consumer, bool output, int value)
{
    if (!l) {
        errno = EINVAL;
        return -1;
    }
    // The test for a holder and the claim share one lock, so two processes cannot both find the
    // line free.
    BoardLock hold(*g_board);
    GpioLine *g = state(l);
    // The text is made before the test so that a refused request is traced too, with error=EBUSY
    // at its end.
    std::string what = output ? "request-output value=" + std::to_string(value ? 1 : 0)
                              : std::string("request-input");
    what += std::string(" consumer=") + (consumer ? consumer : "");
    if (l->requested || held_elsewhere(g)) {
        trace(l, what + " error=EBUSY");
        errno = EBUSY;
        return -1;
    }
    l->requested = true;
    l->output = output;
    snprintf(l->consumer, sizeof l->consumer, "%s", consumer ? consumer : "");
    g->owner = getpid();
    g->output = output;
    // The shared copy takes at most 23 characters, while the handle keeps up to 31.
    snprintf(g->consumer, sizeof g->consumer, "%.23s", l->consumer);
    // An input request leaves the level as it stands. An output gets its first level under the
    // same lock as the claim, so no other lock holder sees it claimed with the old level.
    if (output)
        g->level = value ? 1 : 0;
    trace(l, what);
    return 0;
}

gpiod_chip *open_number(unsigned int num)
{
    Board *b = board();
    // A negative count means a chip the board does not have.
    if (!b || b->gpio_lines(static_cast<int>(num)) < 0) {
        errno = ENOENT;
        return nullptr;
    }
    // Zeroed memory makes each handle start unrequested, as an input and with an empty consumer.
    auto *c = static_cast<gpiod_chip *>(calloc(1, sizeof(gpiod_chip)));
    if (!c) {
        errno = ENOMEM;
        return nullptr;
    }
    c->num = num;
    c->lines = static_cast<unsigned int>(b->gpio_lines(static_cast<int>(num)));
    snprintf(c->name, sizeof c->name, "gpiochip%u", num);
    snprintf(c->label, sizeof c->label, "boardsim-gpio%u", num);
    c->line = static_cast<gpiod_line *>(calloc(c->lines, sizeof(gpiod_line)));
    if (!c->line) {
        free(c);
        errno = ENOMEM;
        return nullptr;
    }
    for (unsigned int i = 0; i < c->lines; i++) {
        // The handles point back at the chip, so it must stay at this address until closed.
        c->line[i].chip = c;
        c->line[i].offset = i;
    }
    return c;
}

bool parse_uint(const char *s, unsigned int *out)
{
    if (!s || !*s)
        return false;
    char *end;
    // Trailing characters are refused, and so is anything above 65535. For -1 strtoul wraps to a
    // huge value, which that bound catches. On failure out is left alone.
    unsigned long v = strtoul(s, &end, 10);
    if (*end || v > 0xffff)
        return false;
    *out = static_cast<unsigned int>(v);
    return true;
}

} // namespace

extern "C" {

#define GPIOD_EXPORT __attribute__((visibility("default")))

GPIOD_EXPORT struct gpiod_chip *gpiod_chip_open_by_number(unsigned int num)
{
    return open_number(num);
}

GPIOD_EXPORT struct gpiod_chip *gpiod_chip_open_by_name(const char *name)
{
    unsigned int n;
    if (!name || strncmp(name, "gpiochip", 8) != 0 || !parse_uint(name + 8, &n)) {
        errno = ENOENT;
        return nullptr;
    }
    return open_number(n);
}

GPIOD_EXPORT struct gpiod_chip *gpiod_chip_open(const char *path)
{
    // The path is only text here: /dev/gpiochip2 is cut to gpiochip2 and no device node is opened.
    if (!path || strncmp(path, "/dev/", 5) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    return gpiod_chip_open_by_name(path + 5);
}

GPIOD_EXPORT struct gpiod_chip *gpiod_chip_open_lookup(const char *descr)
{
    unsigned int n;
    // Tried as a number, then a path, then a name. Labels are not searched, and a null falls
    // through to the name function, which refuses it.
    if (parse_uint(descr, &n))
        return open_number(n);
    if (descr && descr[0] == '/')
        return gpiod_chip_open(descr);
    return gpiod_chip_open_by_name(descr);
}

GPIOD_EXPORT void gpiod_chip_close(struct gpiod_chip *chip)
{
    if (!chip)
        return;
    // Release needs the handle and its chip, so it comes before the frees. It also clears the
    // ownership other processes would see.
    for (unsigned int i = 0; i < chip->lines; i++)
        if (chip->line[i].requested)
            gpiod_line_release(&chip->line[i]);
    free(chip->line);
    free(chip);
}

GPIOD_EXPORT const char *gpiod_chip_name(struct gpiod_chip *chip)
{
    return chip->name;
}
GPIOD_EXPORT const char *gpiod_chip_label(struct gpiod_chip *chip)
{
    return chip->label;
}
GPIOD_EXPORT unsigned int gpiod_chip_num_lines(struct gpiod_chip *chip)
{
    return chip->lines;
}

GPIOD_EXPORT struct gpiod_line *gpiod_chip_get_line(struct gpiod_chip *chip, unsigned int offset)
{
    if (!chip || offset >= chip->lines) {
        errno = EINVAL;
        return nullptr;
    }
    return &chip->line[offset];
}

GPIOD_EXPORT int gpiod_line_request_input(struct gpiod_line *line, const char *consumer)
{
    return request(line, consumer, false, 0);
}

GPIOD_EXPORT int gpiod_line_request_output(struct gpiod_line *line, const char *consumer,
                                           int default_val)
{
    return request(line, consumer, true, default_val);
}

// The flags are ignored, so levels stay raw whatever they ask for.
GPIOD_EXPORT int gpiod_line_request_input_flags(struct gpiod_line *line, const char *consumer, int)
{
    return request(line, consumer, false, 0);
}

GPIOD_EXPORT int gpiod_line_request_output_flags(struct gpiod_line *line, const char *consumer, int,
                                                 int default_val)
{
    return request(line, consumer, true, default_val);
}

GPIOD_EXPORT int gpiod_line_request(struct gpiod_line *line,
                                    const struct gpiod_line_request_config *config, int default_val)
{
    if (!config) {
        errno = EINVAL;
        return -1;
    }
    switch (config->request_type) {
    case GPIOD_LINE_REQUEST_DIRECTION_INPUT:
    // As-is is handled as an input: the level is untouched, but the line is marked as input and
    // setting it then fails with EPERM.
    case GPIOD_LINE_REQUEST_DIRECTION_AS_IS:
        return request(line, config->consumer, false, 0);
    case GPIOD_LINE_REQUEST_DIRECTION_OUTPUT:
        return request(line, config->consumer, true, default_val);
    default:
        errno = EOPNOTSUPP; // edge events are not simulated
        return -1;
    }
}

GPIOD_EXPORT void gpiod_line_release(struct gpiod_line *line)
{
    if (!line || !line->requested)
        return;
    BoardLock hold(*g_board);
    GpioLine *g = state(line);
    // A forked child that inherited the handle has another pid, so its release does not free the
    // parent's line.
    if (g->owner == getpid())
        g->owner = 0; // the level stays where it was
    line->requested = false;
    trace(line, "release");
}

GPIOD_EXPORT int gpiod_line_get_value(struct gpiod_line *line)
{
    if (!line || !line->requested) {
        errno = EPERM;
        return -1;
    }
    BoardLock hold(*g_board);
    // Read from the shared state even for an output, so a level changed by another program shows
    // here.
    int v = state(line)->level;
    trace(line, "get value=" + std::to_string(v));
    return v;
}

GPIOD_EXPORT int gpiod_line_set_value(struct gpiod_line *line, int value)
{
    // Lines requested as input are refused as well as unrequested ones. Below, any nonzero value
    // is stored as 1.
    if (!line || !line->requested || !line->output) {
        errno = EPERM;
        return -1;
    }
    BoardLock hold(*g_board);
    state(line)->level = value ? 1 : 0;
    trace(line, "set value=" + std::to_string(value ? 1 : 0));
    return 0;
}

GPIOD_EXPORT unsigned int gpiod_line_offset(struct gpiod_line *line)
{
    return line->offset;
}
GPIOD_EXPORT const char *gpiod_line_name(struct gpiod_line *)
{
    return nullptr;
}
GPIOD_EXPORT const char *gpiod_line_consumer(struct gpiod_line *line)
{
    // The text stays in the handle after a release, so the flag decides whether it is shown.
    return line->requested ? line->consumer : nullptr;
}
GPIOD_EXPORT int gpiod_line_direction(struct gpiod_line *line)
{
    return line->output ? GPIOD_LINE_DIRECTION_OUTPUT : GPIOD_LINE_DIRECTION_INPUT;
}
GPIOD_EXPORT bool gpiod_line_is_requested(struct gpiod_line *line)
{
    return line->requested;
}
GPIOD_EXPORT bool gpiod_line_is_free(struct gpiod_line *line)
{
    // Looks at this handle only; a line held by another process shows up when a request fails with
    // EBUSY.
    return !line->requested;
}
GPIOD_EXPORT struct gpiod_chip *gpiod_line_get_chip(struct gpiod_line *line)
{
    return line->chip;
}
GPIOD_EXPORT const char *gpiod_version_string(void)
{
    return "1.6.3";
}

} // extern "C"
