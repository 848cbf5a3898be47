// Key material of the store: the volume-key derivation table and word, the two tables the
// hidden-value key is assembled from and the shuffle pairs. None of it lives in the program; it
// is read from a root-only settings file each time it is needed and wiped after use.
//
// The file holds lines "name = value" ('#' starts a comment line): derive_word is a number
// (decimal or 0x hex), the others are hex strings of their exact sizes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "nvram.h"
#include "qel/raii.h"

// Loads the store's secrets into an nvram_secrets supplied by the caller. The loader checks type,
// owner, mode and size on the open descriptor, reads the text into a heap buffer and passes it to
// the parser, which picks a number or hex converter by setting name. A rejected file gives one
// message on stderr and -1. After success the secrets stay in the caller's structure until
// nvram_secrets_wipe clears it.
const char *nvram_settings_path = NVRAM_SETTINGS_FILE;

namespace
{

constexpr std::size_t SETTINGS_MAX = 16384;

int settings_error(const char *what)
{
    fprintf(stderr, "nvram: settings file %s: %s\n", nvram_settings_path, what);
    return -1;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Needs exactly two digits per output byte, so short, long or inwardly spaced values are refused.
// A bad digit near the end leaves the bytes before it in out.
bool parse_hex(std::string_view text, uint8_t *out, std::size_t size)
{
    if (text.size() != 2 * size)
        return false;
    for (std::size_t i = 0; i < size; i++) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The first digit is the high half: "a7" gives hi 10 and lo 7, hence 0xa7.
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

bool parse_word(std::string_view text, uint32_t *out)
{
    char buf[16];
    // A view carries no terminator but strtoull needs one, so at most 15 characters are copied to
    // leave room for the zero.
    if (text.empty() || text.size() >= sizeof buf)
        return false;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(buf, &end, 0);
    explicit_bzero(buf, sizeof buf);
    // A nonzero *end means trailing characters, as in "12x". The minus sign has its own test
    // because strtoull would take "-0" as 0.
    if (errno || *end || v > 0xFFFFFFFFull || text[0] == '-')
        return false;
    *out = uint32_t(v);
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int parse_settings(std::string_view text, nvram_secrets *out)
{
    enum { WORD = 1, TABLE = 2, KEY_A = 4, KEY_B = 8, PAIRS = 16, ALL = 31 };
    // One bit per setting, and 1+2+4+8+16 is 31, so seen equals ALL only when each was given. A
    // repeated name sets the same bit and its later value wins.
    unsigned seen = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        // If the last line has no newline, the whole remainder is removed, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#')
            continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return settings_error("line without '='");
        std::string_view name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        bool ok;
        if (name == "derive_word") {
            ok = parse_word(value, &out->derive_word);
            seen |= WORD;
        } else if (name == "derive_table") {
            ok = parse_hex(value, out->derive_table, sizeof out->derive_table);
            seen |= TABLE;
        } else if (name == "builtin_key_a") {
            ok = parse_hex(value, out->key_table_a, sizeof out->key_table_a);
            seen |= KEY_A;
        } else if (name == "builtin_key_b") {
            ok = parse_hex(value, out->key_table_b, sizeof out->key_table_b);
            seen |= KEY_B;
        } else if (name == "scramble_pairs") {
            ok = parse_hex(value, out->scramble_pairs, sizeof out->scramble_pairs);
            seen |= PAIRS;
        } else {
            return settings_error("unknown setting");
        }
        if (!ok)
            return settings_error("malformed value");
    }
    if (seen != ALL)
        return settings_error("a setting is missing");
    return 0;
}

} // namespace

void nvram_secrets_wipe(nvram_secrets *s)
{
    explicit_bzero(s, sizeof *s);
}

int nvram_secrets_load(nvram_secrets *out)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps open from
    // waiting for a writer on a FIFO before the type check below can reject it.
    qel::unique_fd f{open(nvram_settings_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (!f)
        return settings_error(strerror(errno));
    struct stat st;
    if (fstat(f.get(), &st) != 0)
        return settings_error(strerror(errno));
    if (!S_ISREG(st.st_mode))
        return settings_error("not a regular file");
    if (st.st_uid != 0)
        return settings_error("not owned by root");
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return settings_error("open to group or others");
    if (st.st_size <= 0 || st.st_size > off_t(SETTINGS_MAX))
        return settings_error("bad size");

    char *buf = static_cast<char *>(malloc(SETTINGS_MAX));
    if (!buf)
        return settings_error("out of memory");
    std::size_t got = 0;
    while (got < SETTINGS_MAX) {
        ssize_t n = read(f.get(), buf + got, SETTINGS_MAX - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    int r = parse_settings(std::string_view(buf, got), out);
    secure_free(buf, SETTINGS_MAX);
    // Settings parsed before the bad line are already in out, so they are cleared; the failures
    // above return before out is touched.
    if (r != 0)
        nvram_secrets_wipe(out);
    return r;
}
