// GDB protocol: a JTAG debug probe that speaks the GDB remote serial protocol over TCP, one
// port per core (the base port plus the core number). Memory moves with m and M packets, CSRs
// are memory, cores stop on a break byte and go on with "c", and the chip resets through the
// probe's monitor command "reset halt".
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "qel/raii.h"
#include "razu_remote.h"

namespace
{

// Drives the chip's cores through GDB packets, with one TCP connection per core that is opened
// when the first command for it goes out. A request from the gdb_ functions passes through
// exchange, which frames and resends it, and its answer comes back through read_packet and
// process_reply. They share the core table, whose state field decides what may be sent. PAUSED is
// a running core halted for an access, which continue_if_paused sets going again, while STOPPED is
// one that stays halted. Memory goes through core 0, so gdb_open must reach that core first.
enum core_state { DEAD, IN_RESET, RUNNING, STOPPED, PAUSED };

constexpr int CORES = 64;
// Counts the resends after the first try, so a packet is tried four times before it is given up.
constexpr int RETRIES = 3;
// In hex a full piece is 2032 characters, so the reply buffer of gdb_read_mem needs 2033 with the
// closing NUL.
constexpr unsigned PIECE = 1016; // memory bytes per packet
constexpr uint64_t CORE_AVAIL = 0x87E006001738;
constexpr uint64_t CORE_RESET = 0x87E006001740;
constexpr uint64_t DBGX_MIDR_EL1 = 0x87A008000D00;
constexpr char BREAK = 0x03;

// An empty fd means "not connected", and exchange then connects on its own. The address is filled
// in by gdb_open and kept, so a core can be connected again later.
struct core_rec {
    qel::unique_fd fd;
    int state = DEAD;
    sockaddr_in addr{};
    bool port_ok = false; // base port plus core number fits a TCP port
};

core_rec cores[CORES];
int extensions; // the probe has the monitor commands "reset halt" needs

// A character that is no hex digit gives -1, which callers can tell from the digit 0.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the hex pairs of text (length len) into out, at most max bytes; a pair that is not
// hex ends the decoding. Returns the bytes decoded.
size_t decode_hex(const char *text, size_t len, uint8_t *out, size_t max)
{
    size_t n = 0;
    // Both digits of a pair must lie within len, so an odd last digit is left out: five digits
    // give two bytes.
    for (; n < max && 2 * n + 1 < len; n++) {
        int hi = hex_value(text[2 * n]), lo = hex_value(text[2 * n + 1]);
        if (hi < 0 || lo < 0)
            break;
        out[n] = uint8_t(hi << 4 | lo);
    }
    return n;
}

// The protocol's checksum is the sum of the text bytes modulo 256: "OK" is 0x4F + 0x4B = 0x9A. The
// cast on each byte keeps characters above 0x7F from being added as negative numbers.
uint8_t checksum(const char *text, size_t len)
{
    unsigned sum = 0;
    for (size_t i = 0; i < len; i++)
        sum += uint8_t(text[i]);
    return uint8_t(sum);
}

// A dropped probe must not kill the process: every send is MSG_NOSIGNAL.
bool send_bytes(int fd, const void *p, size_t n, int flags)
{
    // A partly sent buffer counts as a failure too, because the rest of the packet would be
    // missing.
    return send(fd, p, n, flags | MSG_NOSIGNAL) == ssize_t(n);
}

// One byte, blocking; a closed connection is a failure too.
bool read_byte(int fd, char *c)
{
    ssize_t r = recv(fd, c, 1, 0);
    if (r == 1)
        return true;
    if (r == 0)
        errno = ECONNRESET;
    return false;
}

// Drops what has already arrived and returns as soon as nothing is waiting. Bytes still on their
// way are not caught, so callers sleep before they call this.
void discard_waiting(int fd, size_t chunk)
{
    char buf[1024];
    while (recv(fd, buf, chunk < sizeof buf ? chunk : sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// Declared early because exchange and connect_core call each other.
int exchange(int n, const char *cmd, char *reply, size_t size);

// What a reply means beyond its text: console output, a stop, an error.
int process_reply(int n, const char *text, int len)
{
    // "OK" also starts with 'O' but is a final answer, so it must not be decoded as console text.
    if (text[0] == 'O' && strcmp(text, "OK") != 0) {
        if ((razu_remote_debug_level() & 0xff) >= 2) {
            std::string out(size_t(len), '\0');
            // The string starts longer than needed, since len - 1 digits decode to at most half as
            // many bytes, and is then cut to what was decoded.
            out.resize(decode_hex(text + 1, size_t(len - 1), (uint8_t *)out.data(), out.size()));
            fputs(out.c_str(), stdout);
            fflush(stdout);
        }
        return len;
    }
    // The two digits after 'T' are the signal number, so "T05" reports signal 5. The state set
    // here may be replaced by the caller: stop_core turns it into PAUSED.
    if (text[0] == 'T') {
        uint8_t sig = 0;
        decode_hex(text + 1, size_t(len - 1), &sig, 1);
        remote_printf(4, "GDB Signal Received: %d\n", sig);
        cores[n].state = STOPPED;
        return len;
    }
    // Three characters cannot be memory data, which comes in pairs of digits, so "E01" is surely
    // an error. It becomes -1, and callers see it like a failed transfer.
    if (text[0] == 'E' && len == 3) {
        uint8_t err = 0;
        decode_hex(text + 1, 2, &err, 1);
        remote_printf(REMOTE_ERROR, "GDB Reply Error: %d\n", err);
        return -1;
    }
    return len;
}

// Reads one reply packet into buf; returns its text length or -1.
int read_packet(int n, char *buf, size_t size, bool start_seen)
{
    int fd = cores[n].fd.get();
    char c;
    // When exchange has already taken the '$' while it looked for an acknowledgement, the text
    // begins with the next byte.
    if (!start_seen) {
        if (!read_byte(fd, &c)) {
            remote_perror("gdbremote read()#1");
            return -1;
        }
        if (c != '$') {
            remote_printf(REMOTE_ERROR, "GDB didn't send a packet start\n");
            return -1;
        }
    }
    for (int tries = 0;; tries++) {
        size_t len = 0;
        unsigned sum = 0;
        for (;;) {
            if (!read_byte(fd, &c)) {
                remote_perror("gdbremote read()#2");
                return -1;
            }
            // The end mark is tested before the room check, so a text of exactly size - 1
            // characters still fits.
            if (c == '#')
                break;
            if (c == '$') {
                remote_printf(REMOTE_ERROR, "GDB sent a packet start unexpectedly\n");
                return -1;
            }
            if (len + 1 >= size) { // the text and its NUL must fit
                remote_printf(REMOTE_ERROR, "GDB response larger than buffer. len=%d\n", int(len));
                remote_printf(4, "GDB response: %.*s", int(len), buf);
                return -1;
            }
            buf[len++] = c;
            sum += uint8_t(c);
        }
        buf[len] = '\0';
        char cs[3] = {};
        if (!read_byte(fd, &cs[0]) || !read_byte(fd, &cs[1])) {
            remote_perror("gdbremote read()#3");
            return -1;
        }
        remote_printf(4, "GDB Reply: $%s#%s\n", buf, cs);
        int hi = hex_value(cs[0]), lo = hex_value(cs[1]);
        // The sum covers the text between '$' and '#' and is compared in its low eight bits. A
        // digit that is not hex counts as a wrong checksum and leads to a resend.
        if (hi >= 0 && lo >= 0 && (hi << 4 | lo) == int(sum & 0xFF)) {
            if (!send_bytes(fd, "+", 1, MSG_DONTWAIT)) {
                remote_perror("gdbremote write()");
                return -1;
            }
            return int(len);
        }
        remote_printf(4, "GDB reply has wrong CSUM\n");
        // The first packet and three resends may fail; the fourth bad one ends the read.
        if (tries >= RETRIES) {
            remote_printf(REMOTE_ERROR, "Reply retries exceeded\n");
            return -1;
        }
        if (!send_bytes(fd, "-", 1, MSG_DONTWAIT)) {
            remote_perror("gdbremote write()");
            return -1;
        }
        // The resent packet, from its start.
        do {
            if (!read_byte(fd, &c)) {
                remote_perror("gdbremote read()#1");
                return -1;
            }
        } while (c != '$');
    }
}

// Connects core n and checks that a GDB stub answers; -1 with the socket closed otherwise,
// so that a later exchange tries again.
int connect_core(int n)
{
    core_rec &core = cores[n];
    qel::unique_fd fd{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!fd) {
        remote_perror("socket");
        return -1;
    }
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!core.port_ok) {
        errno = EINVAL;
        remote_perror("connect");
        return -1;
    }
    if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&core.addr), sizeof core.addr) != 0) {
        remote_perror("connect");
        return -1;
    }
    remote_printf(2, "Socket for core %d established\n", n);
    // Acknowledges a packet the stub may still hold open from before. The pause then lets leftover
    // bytes arrive, so that discard_waiting can remove them before the first real exchange.
    send_bytes(fd.get(), "+", 1, MSG_DONTWAIT);
    usleep(10000);
    discard_waiting(fd.get(), 1024);
    // The socket must be in the table before the exchange below, which would otherwise find no
    // connection and call this function again.
    core.fd = std::move(fd);
    char reply[1024];
    // "?" asks why the core is halted; any valid reply that is not an error shows that a GDB stub
    // is at the other end.
    if (exchange(n, "?", reply, sizeof reply) < 0) {
        remote_printf(1, "GDB protocol verification failed\n");
        core.fd.reset();
        return -1;
    }
    return 0;
}

// Sends one command to core n and reads its reply into reply (size bytes; 0: none awaited).
// Returns the reply's length, 0, or -1.
int exchange(int n, const char *cmd, char *reply, size_t size)
{
    if (!cores[n].fd && connect_core(n) < 0)
        return -1;
    int fd = cores[n].fd.get();
    // With size 0 the reply pointer may be null, as it is for "c", so it must not be touched then.
    if (size)
        reply[0] = '\0';
    // The break is a single raw byte outside the packet format: it has no '$' or checksum, and no
    // acknowledgement is awaited for it.
    if (cmd[0] == BREAK) {
        remote_printf(4, "GDB request: ^C\n");
        if (!send_bytes(fd, cmd, 1, MSG_DONTWAIT)) {
            remote_perror("gdbremote write()");
            return -1;
        }
    } else if (cmd[0]) {
        size_t len = strlen(cmd);
        char tail[4];
        snprintf(tail, sizeof tail, "#%02x", checksum(cmd, len));
        remote_printf(4, "GDB request: $%s%s\n", cmd, tail);
        for (int sends = 0;; sends++) {
            // MSG_MORE holds the first two parts back, so that start mark, text and checksum leave
            // together although TCP_NODELAY is set. The command "c" goes out as "$c#63".
            if (!send_bytes(fd, "$", 1, MSG_MORE) || !send_bytes(fd, cmd, len, MSG_MORE) ||
                !send_bytes(fd, tail, 3, MSG_DONTWAIT)) {
                remote_perror("gdbremote write()");
                return -1;
            }
            char c;
            for (;;) {
                if (!read_byte(fd, &c)) {
                    remote_perror("gdbremote read()#1");
                    return -1;
                }
                // A '$' here is a packet that came before the acknowledgement, such as a late stop
                // report. It is read and processed for its effect on the core state, and the wait
                // goes on.
                if (c != '$')
                    break;
                remote_printf(4, "Processing unexpected command response.\n");
                char scratch[256];
                int r = read_packet(n, scratch, sizeof scratch, true);
                if (r > 0)
                    process_reply(n, scratch, r);
            }
            if (c == '+') {
                remote_printf(4, "GDB ACK\n");
                break;
            }
            if (c != '-') {
                remote_printf(REMOTE_ERROR, "Unexpected command reply '%c' (expected +/-)\n", c);
                return -1;
            }
            remote_printf(4, "GDB NAK\n");
            if (sends >= RETRIES) {
                remote_printf(REMOTE_ERROR, "Command retries exceeded\n");
                return -1;
            }
        }
    }
    // The reply to such a command stays unread in the socket until a later exchange or
    // discard_waiting takes it.
    if (!size)
        return 0;
    int r = read_packet(n, reply, size, false);
    // An empty packet is how a GDB stub says that it does not know a command. It is returned as 0
    // and kept from process_reply, which expects at least one character.
    if (r < 1)
        return r;
    return process_reply(n, reply, r);
}

// Brings the table in line with the chip's availability and reset masks, one bit per core. A core
// that has come out of reset or become available is entered as STOPPED, while RUNNING, STOPPED and
// PAUSED are kept for cores that are up.
void refresh_states()
{
    uint64_t avail = razu_remote_read_csr(CORE_AVAIL);
    uint64_t reset = razu_remote_read_csr(CORE_RESET);
    for (int n = 0; n < CORES; n++) {
        core_rec &core = cores[n];
        if (!(avail >> n & 1))
            core.state = DEAD;
        else if (reset >> n & 1)
            core.state = IN_RESET;
        else if (core.state == IN_RESET || core.state == DEAD)
            core.state = STOPPED;
    }
}

// Stops core n for an access; returns its state afterwards, 0 when it cannot be stopped.
int stop_core(int n)
{
    core_rec &core = cores[n];
    // The core may have left reset since the table was last updated, so the chip is asked before
    // the stop is refused.
    if (core.state == IN_RESET)
        refresh_states();
    switch (core.state) {
    case DEAD:
        remote_printf(REMOTE_ERROR, "Dead core %d told to stop\n", n);
        return 0;
    case IN_RESET:
        remote_printf(REMOTE_ERROR, "Core %d, in reset, told to stop\n", n);
        return 0;
    case RUNNING: {
        remote_printf(5, "Core %d running -> stopped\n", n);
        char reply[256];
        const char brk[] = {BREAK, 0};
        exchange(n, brk, reply, sizeof reply);
        // This comes after the exchange because the stop report read there sets STOPPED, and the
        // core would then not be set going again after the access.
        core.state = PAUSED;
        return PAUSED;
    }
    case STOPPED:
        return STOPPED;
    default:
        remote_printf(5, "Paused core %d told to stop\n", n);
        return PAUSED;
    }
}

// Sends "c" to a halted core and awaits no reply, since a stub answers it when the core next
// stops. That answer is read later, by the exchange that carries the break.
void continue_core(int n)
{
    core_rec &core = cores[n];
    switch (core.state) {
    case DEAD:
        remote_printf(REMOTE_ERROR, "Dead core %d told to continue\n", n);
        return;
    case IN_RESET:
        remote_printf(REMOTE_ERROR, "Core %d, in reset, told to continue\n", n);
        return;
    case RUNNING:
        remote_printf(REMOTE_ERROR, "Running core %d told to continue\n", n);
        return;
    case STOPPED:
        remote_printf(5, "Core %d stopped -> running\n", n);
        break;
    default:
        remote_printf(5, "Core %d paused -> running\n", n);
        break;
    }
    if (exchange(n, "c", nullptr, 0) < 0)
        remote_printf(REMOTE_ERROR, "Continue command failed\n");
    core.state = RUNNING;
}

// Ends an access begun with stop_core. A core that was already STOPPED stays halted.
void continue_if_paused(int n)
{
    if (cores[n].state == PAUSED)
        continue_core(n);
}

// Runs a monitor command on core n; its output (NUL-ended) goes to out. Returns the bytes
// stored or a negative value.
int monitor(int n, const char *command, char *out, size_t size)
{
    remote_printf(4, "GDB monitor request: \"%s\"\n", command);
    // The command text travels as hex pairs, so "help" becomes "qRcmd,68656c70".
    std::string cmd = "qRcmd,";
    for (const char *p = command; *p; p++) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", uint8_t(*p));
        cmd += pair;
    }
    // On this path out is not written, unlike after a failed exchange, which leaves it empty.
    if (!stop_core(n))
        return -1;
    // Each output byte takes two hex digits, so the raw reply gets twice the room of out.
    std::string reply(2 * size, '\0');
    int r = exchange(n, cmd.c_str(), reply.data(), reply.size());
    if (r < 1) {
        continue_if_paused(n);
        out[0] = '\0';
        return r;
    }
    size_t stored = 0;
    // Output may come in several 'O' packets that end with "OK", or in one plain hex packet. Both
    // forms are appended to out, the first until "OK" arrives.
    while (strcmp(reply.c_str(), "OK") != 0) {
        const char *hex = reply.c_str();
        size_t len = size_t(r);
        if (hex[0] == 'O')
            hex++, len--;
        // One byte is kept for the closing NUL. With size 256 and 200 bytes stored, 55 remain, so
        // a packet of 100 more bytes is cut.
        size_t room = size - 1 - stored;
        size_t got = decode_hex(hex, len, reinterpret_cast<uint8_t *>(out) + stored, room);
        stored += got;
        if (got == room && 2 * got < len) {
            remote_printf(4, "GDB monitor reply truncated. (Buffer filled!!)\n");
            out[size - 1] = '\0';
        }
        if (reply[0] != 'O')
            break;
        // Reading goes on even when out is full, because packets left in the socket would be taken
        // for the reply to the next command.
        r = exchange(n, "", reply.data(), reply.size());
        if (r < 1)
            break;
    }
    out[stored] = '\0';
    remote_printf(4, "GDB monitor reply len=%d: \"%s\"\n", int(stored), out);
    continue_if_paused(n);
    return int(stored);
}

// Takes a text of the form "word:host,port", where port belongs to core 0, and prepares the table
// for all cores. Only core 0 is contacted at this point; the others connect when they are first
// used.
int gdb_open(const char *protocol)
{
    razu_remote_create_lock(protocol);
    extensions = 0;
    char copy[80];
    snprintf(copy, sizeof copy, "%s", protocol);
    char *save = nullptr;
    char *word = strtok_r(copy, ":", &save);
    char *host = word ? strtok_r(nullptr, ",", &save) : nullptr;
    char *port_text = host ? strtok_r(nullptr, ",", &save) : nullptr;
    if (!word || !host || !port_text) {
        remote_printf(REMOTE_ERROR, "Illegal protocol \"%s\"\n", protocol);
        return -1;
    }
    char *end;
    long base = strtol(port_text, &end, 10);
    // Any character after the digits makes the port illegal, as does a value outside 1 to 65535.
    if (*end || base < 1 || base > 65535) {
        remote_printf(REMOTE_ERROR, "Illegal protocol \"%s\"\n", protocol);
        return -1;
    }
    remote_printf(1, "GDB remote %s:%d\n", host, int(base));
    hostent *he = gethostbyname(host);
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list[0]) {
        remote_printf(REMOTE_ERROR, "hostname lookup failed: %s\n", hstrerror(h_errno));
        return -1;
    }
    for (int n = 0; n < CORES; n++) {
        core_rec &core = cores[n];
        core.fd.reset();
        core.state = DEAD;
        core.addr = {};
        core.addr.sin_family = AF_INET;
        memcpy(&core.addr.sin_addr, he->h_addr_list[0], sizeof core.addr.sin_addr);
        // Without this flag the cast below would wrap: base 65500 with core 40 gives 65540, which
        // would become port 4.
        core.port_ok = base + n <= 65535;
        core.addr.sin_port = htons(uint16_t(base + n));
    }
    char ip[INET_ADDRSTRLEN] = "";
    remote_printf(1, "IP address of GDB remote: %s\n",
                  inet_ntop(AF_INET, &cores[0].addr.sin_addr, ip, sizeof ip) ? ip : "");

    // Core 0 must answer, or nothing after the open would reach the chip.
    const char brk[] = {BREAK, 0};
    if (exchange(0, brk, nullptr, 0) < 0)
        return -1;
    // STOPPED rather than PAUSED keeps monitor from setting the core going between the steps
    // below, and lets refresh_states read its registers through a halted core 0.
    cores[0].state = STOPPED;
    std::string help(32768, '\0');
    if (monitor(0, "help", help.data(), help.size()) > 0 &&
        strstr(help.c_str(), "MDD   [<address>] [<count>]")) {
        extensions = 1;
        remote_printf(1, "Detected BDI3000 extensions\n");
    }
    refresh_states();
    continue_core(0);
    return 0;
}

// With the states back at DEAD, later accesses are refused by stop_core until gdb_open has run
// again.
void gdb_close(void)
{
    for (core_rec &core : cores) {
        core.fd.reset();
        core.state = DEAD;
    }
}

// Splits the range into packets, so 2500 bytes go as 1016, 1016 and 468. After a short or failed
// reply the loop moves on to the next piece, and bytes that did not arrive keep their old value in
// dest. A running core 0 is halted once for the whole range.
void gdb_read_mem(void *dest, uint64_t address, unsigned length)
{
    if (!stop_core(0))
        return;
    uint8_t *out = static_cast<uint8_t *>(dest);
    char reply[2 * PIECE + 1];
    for (unsigned done = 0; done < length;) {
        unsigned count = length - done < PIECE ? length - done : PIECE;
        char cmd[48];
        snprintf(cmd, sizeof cmd, "m%llx,%x", (unsigned long long)(address + done), count);
        int r = exchange(0, cmd, reply, sizeof reply);
        if (r != int(2 * count))
            remote_printf(REMOTE_ERROR, "Memory read: Unexpected response length %d\n", r);
        if (r > 0)
            decode_hex(reply, size_t(r), out + done, count);
        done += count;
    }
    continue_if_paused(0);
}

// Works in the same pieces as gdb_read_mem, with the data as hex pairs behind the colon: bytes 01
// 02 at 0x1000 go as "M1000,2:0102". A failed piece is reported and the following ones are still
// sent.
void gdb_write_mem(uint64_t address, const void *src, unsigned length)
{
    if (!stop_core(0))
        return;
    const uint8_t *in = static_cast<const uint8_t *>(src);
    char reply[64];
    for (unsigned done = 0; done < length;) {
        unsigned count = length - done < PIECE ? length - done : PIECE;
        char head[48];
        snprintf(head, sizeof head, "M%llx,%x:", (unsigned long long)(address + done), count);
        std::string cmd = head;
        for (unsigned i = 0; i < count; i++) {
            char pair[3];
            snprintf(pair, sizeof pair, "%02x", in[done + i]);
            cmd += pair;
        }
        int r = exchange(0, cmd.c_str(), reply, sizeof reply);
        if (r != 2 && r != 4)
            remote_printf(REMOTE_ERROR, "Memory write: Unexpected response length %d\n", r);
        done += count;
    }
    continue_if_paused(0);
}

// The model word the rest of the layer expects, read from core 0's MIDR without the model
// check that resolving the register's name would need.
uint32_t gdb_get_model(void)
{
    return uint32_t(razu_remote_read_csr(DBGX_MIDR_EL1));
}

void gdb_start_cores(uint64_t mask)
{
    for (int n = 0; n < CORES; n++)
        if ((mask >> n & 1) && cores[n].state == STOPPED)
            continue_core(n);
}

void gdb_stop_cores(uint64_t mask)
{
    for (int n = 0; n < CORES; n++) {
        if ((mask >> n & 1) && cores[n].state == RUNNING) {
            stop_core(n);
            // Turns the PAUSED left by stop_core into a lasting stop; otherwise the next access
            // would set the core going again.
            cores[n].state = STOPPED;
        }
    }
}

uint64_t gdb_get_running_cores(void)
{
    uint64_t mask = 0;
    for (int n = 0; n < CORES; n++)
        if (cores[n].state == RUNNING)
            mask |= 1ull << n;
    return mask;
}

// Switching secure access off succeeds because there is nothing to do; asking for it gives -1.
int gdb_set_secure(int secure)
{
    if (!secure)
        return 0;
    remote_printf(REMOTE_ERROR, "Secure access is not supported, continuing anyway\n");
    return -1;
}

// A reset that could not be carried out is an error: the caller must not report success.
int gdb_reset(int remote_boot)
{
    if (!stop_core(0))
        return -1;
    // Keeps monitor from sending "c" after its command, so core 0 stays halted through the reset
    // sequence.
    cores[0].state = STOPPED;
    int result = 0;
    if (!extensions) {
        remote_printf(REMOTE_ERROR, "GDB stub doesn't support reset\n");
    } else {
        char out[256];
        if (monitor(0, "reset halt", out, sizeof out) < 0)
            result = -1;
    }
    // Gives the chip half a second to come back, then clears what the probe sent meanwhile, so
    // that the "?" below gets its own reply.
    usleep(500000);
    if (cores[0].fd)
        discard_waiting(cores[0].fd.get(), 256);
    char reply[256];
    if (exchange(0, "?", reply, sizeof reply) < 0)
        result = -1;
    // The other cores are taken to be in reset after this. stop_core asks the chip again before it
    // uses one of them.
    for (int n = 1; n < CORES; n++)
        if (cores[n].state != DEAD)
            cores[n].state = IN_RESET;
    // For a remote boot core 0 is left halted, so that code can be loaded before it starts.
    if (!remote_boot)
        continue_core(0);
    return result;
}

int gdb_mem_access_ok(void)
{
    return int(razu_remote_read_mem64(remote_lmcx_reset_ctl()) & 1);
}

uint64_t gdb_read_csr(uint64_t address)
{
    return razu_remote_read_mem64(address);
}

void gdb_write_csr(uint64_t address, uint64_t value)
{
    razu_remote_write_mem64(address, value);
}

uint32_t gdb_read_csr32(uint64_t address)
{
    return razu_remote_read_mem32(address);
}

void gdb_write_csr32(uint64_t address, uint32_t value)
{
    razu_remote_write_mem32(address, value);
}

} // namespace

// The entry for get_bootcmd_address is null, so it has to be tested before a call.
const remote_protocol_ops remote_gdb_ops = {
    .open = gdb_open,
    .close = gdb_close,
    .read_mem = gdb_read_mem,
    .write_mem = gdb_write_mem,
    .get_model = gdb_get_model,
    .start_cores = gdb_start_cores,
    .stop_cores = gdb_stop_cores,
    .get_running_cores = gdb_get_running_cores,
    .set_secure = gdb_set_secure,
    .lock = razu_remote_default_lock,
    .unlock = razu_remote_default_unlock,
    .reset = gdb_reset,
    .mem_access_ok = gdb_mem_access_ok,
    .get_bootcmd_address = nullptr,
    .read_csr = gdb_read_csr,
    .write_csr = gdb_write_csr,
    .read_csr32 = gdb_read_csr32,
    .write_csr32 = gdb_write_csr32,
};
