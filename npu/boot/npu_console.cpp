// npu-console: drives the NPU's serial console as an operator would. It brings the console to
// a root shell (telling the bootloader to boot, or logging in, when it finds either), then runs
// shell commands one at a time and reads each one's exit status with "echo $?": to report
// versions, to choose the boot partition, or by default to boot from a partition whose
// software matches the bootloader in the NPU's boot flash.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "qel/raii.h"

namespace
{

// Talks to the NPU over one serial port held in g_fd: a line ending in a carriage return goes out,
// select waits for the answer, and the burst read into g_rx is searched for a prompt. main opens
// the port, and get_prompt must reach a shell before linux_command can run anything. The remote
// shell stays the same from then on, so variables exported by one command are there for the next,
// and partition_check builds its decision on them. must ends the process on a non-zero status,
// while direct calls of linux_command use the status as a yes or no.
const char kConsole[] = "/dev/ttyS2";
constexpr int kBufSize = 4096;
constexpr double kFirstWait = 4.0;
// Seconds of silence before get_prompt gives up. Received bytes restart the count, so a long boot
// passes as long as the console keeps printing.
constexpr double kHungAfter = 15.0;

const char kShellPrompt[] = "~#";
const char kLogin[] = "derided login:";
const char kBootPrompt[] = "Derided>>";

int g_fd = -1;
bool g_debug;
// One byte longer than the largest read, so receive can put a terminator after a full 4096 bytes.
// Each receive overwrites the buffer, so a view into it is good only until the next one.
char g_rx[kBufSize + 1];
char g_cmd[kBufSize];

void usage(const char *prog)
{
    printf("Usage: %s [options]\n\nOptions:\n"
           "  -1           Change to boot from partition 1.\n"
           "  -2           Change to boot from partition 2.\n"
           "  -3           Change to boot from partition 3.\n"
           "  -d           Turn on command debugging.\n"
           "  -v           Print version information.\n"
           "  -h           Display this help information.\n\n",
           prog);
}

// The monotonic clock keeps the silence measured in get_prompt right even if the system time is
// set meanwhile.
double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Input seen so far, for prompts that arrive split over two reads: the end of the previous
// read is searched together with the new one.
class Matcher
{
  public:
    void reset() { tail_.clear(); }
    // Whether pattern ends in the new read (it may begin in the previous one).
    bool found(std::string_view read, std::string_view pattern) const
    {
        // At most one character less than the pattern is joined on, so a prompt that lay wholly in
        // the previous read cannot match again and be answered twice. For "~#" that is one
        // character: a read ending in "~" followed by one starting with "#" matches. The pattern
        // must not be empty, or the subtraction wraps.
        size_t keep = std::min(tail_.size(), pattern.size() - 1);
        std::string text = tail_.substr(tail_.size() - keep);
        text.append(read);
        return text.find(pattern) != std::string::npos;
    }
    void advance(std::string_view read)
    {
        tail_.append(read);
        // The longest prompt, "derided login:", has 14 characters and needs 13 from earlier reads,
        // so 32 are enough. A pattern of more than 33 characters would need a longer tail.
        if (tail_.size() > 32)
            tail_.erase(0, tail_.size() - 32);
    }

  private:
    std::string tail_;
};

// After a failed attribute call the descriptor stays in g_fd; main then calls finish, which closes
// it.
int open_npu_serial()
{
    g_fd = open(kConsole, O_RDWR | O_NOCTTY | O_DSYNC | O_CLOEXEC);
    if (g_fd < 0) {
        fprintf(stderr, "Could not open serial port %s\n", strerror(errno));
        return -1;
    }
    termios tio;
    if (tcgetattr(g_fd, &tio) < 0) {
        fprintf(stderr, "Error getting serial port attributes %s\n", strerror(errno));
        return -1;
    }
    if (cfsetispeed(&tio, B115200) < 0 || cfsetospeed(&tio, B115200) < 0) {
        fprintf(stderr, "Error with setting baud rate %s\n", strerror(errno));
        return -1;
    }
    // Prompts have no line end, so canonical mode would hold them back. With echo on, the port
    // would send the NPU's own output back to it as if typed.
    tio.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
    // With both values set, read blocks for the first byte, then returns after a gap of 0.9
    // seconds or once 255 bytes are there. A short answer therefore tends to arrive whole, while
    // long output takes several reads. With no input a read would block without limit, which is
    // why wait_input comes before each receive.
    tio.c_cc[VTIME] = 9;
    tio.c_cc[VMIN] = 255;
    if (tcsetattr(g_fd, TCSANOW, &tio) < 0) {
        fprintf(stderr, "Error with setting attributes %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

void close_npu_serial()
{
    if (g_fd >= 0)
        close(g_fd);
    g_fd = -1;
}

// 1 when input is waiting, 0 after the time-out, -1 on an error (printed).
int wait_input(double seconds)
{
    for (;;) {
        // select changes the set and may change the time-out, so both are rebuilt on each pass;
        // after a signal the full time starts again. For 1.5 seconds the fields become 1 and
        // 500000.
        fd_set in;
        FD_ZERO(&in);
        FD_SET(g_fd, &in);
        timeval tv;
        tv.tv_sec = static_cast<time_t>(seconds);
        tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
        int r = select(g_fd + 1, &in, nullptr, nullptr, &tv);
        if (r >= 0)
            return r > 0 ? 1 : 0;
        if (errno != EINTR) {
            fprintf(stderr, "Error with select %s\n", strerror(errno));
            return -1;
        }
    }
}

int send_text(const char *text)
{
    size_t len = strlen(text);
    // A short write counts as a failure; the rest of the text is not sent.
    if (write(g_fd, text, len) != static_cast<ssize_t>(len)) {
        fprintf(stderr, "Error with write %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

// Reads what is waiting into the receive buffer; its length, or -1.
ssize_t receive(const char *what)
{
    ssize_t n = read(g_fd, g_rx, kBufSize);
    if (n < 0) {
        fprintf(stderr, "%s %s\n", what, strerror(errno));
        return -1;
    }
    g_rx[n] = '\0';
    return n;
}

// Returns 0 once the shell prompt appears. In the loop, r tells whether select has already
// reported input: 1 goes straight to the read, 0 waits first.
int get_prompt()
{
    double last = now();
    Matcher seen;
    int r = wait_input(kFirstWait);
    if (r < 0)
        return -1;
    // Listening first avoids typing into a console that is still printing. After silence, a
    // carriage return makes a waiting prompt print itself again.
    if (r == 0 && send_text("\r") < 0)
        return -1;
    for (;;) {
        if (r == 0) {
            r = wait_input(1.0);
            if (r < 0)
                return -1;
            if (r == 0) {
                if (send_text("\r") < 0)
                    return -1;
                // The silence runs from the last bytes received, or from the start of the call,
                // the first 4-second wait included.
                if (now() - last > kHungAfter) {
                    fprintf(stderr, "It looks like the NPU is hung. No response in 15 seconds.\n");
                    return -1;
                }
                continue;
            }
        }
        ssize_t n = receive("Error with read");
        if (n < 0)
            return -1;
        r = 0;
        if (n == 0)
            continue;
        last = now();
        std::string_view got(g_rx, static_cast<size_t>(n));
        // The shell prompt ends the loop, while the other two are answered and the loop goes on.
        // One call can thus go from the bootloader through the boot and the login to the shell.
        if (seen.found(got, kShellPrompt))
            return 0;
        if (seen.found(got, kLogin) && send_text("root\r") < 0)
            return -1;
        if (seen.found(got, kBootPrompt) && send_text("boot\r") < 0)
            return -1;
        seen.advance(got);
    }
}

// Runs one shell command on the NPU; its exit status, or -1.
int linux_command(const char *command, int timeout, bool print)
{
    // The command must leave room for the carriage return, or it is cut off and the shell never
    // runs the line. It must not contain "~#" either: the shell's echo of it would pass for the
    // prompt.
    snprintf(g_cmd, sizeof g_cmd, "%s\r", command);
    if (send_text(g_cmd) < 0)
        return -1;
    Matcher seen;
    for (;;) {
        // The time-out applies to each wait, not to the whole command: with 30, a command may take
        // longer as long as it prints something within every 30 seconds.
        int r = wait_input(timeout);
        if (r < 0)
            return -1;
        if (r == 0) {
            fprintf(stderr, "Command timed out\n");
            return -1;
        }
        ssize_t n = receive("Error with read");
        if (n < 0)
            return -1;
        if (print)
            puts(g_rx);
        std::string_view got(g_rx, static_cast<size_t>(n));
        if (seen.found(got, kShellPrompt))
            break;
        seen.advance(got);
    }
    // This has to wait for the prompt, because $? holds the status of the last command the shell
    // finished.
    if (send_text("echo $?\r") < 0)
        return -1;
    int r = wait_input(1.0);
    if (r < 0)
        return -1;
    if (r == 0) {
        fprintf(stderr, "Command timed out to get return code\n");
        return -1;
    }
    ssize_t n = receive("Error with read of command return code");
    if (n < 0)
        return -1;
    // After the echoed "echo $?" and its line end.
    char *text = g_rx + std::min<ssize_t>(n, 7);
    // "echo $?\r\n0\r\n" leaves text at "0" and gives status 0. A read of 7 characters or fewer
    // leaves it at the terminator, where strtol finds no digits and the call fails.
    if (*text == '\r')
        text++;
    if (*text == '\n')
        text++;
    char *end;
    // strtol does not clear errno on success, so an old value would look like a range error.
    errno = 0;
    long status = strtol(text, &end, 10);
    if (end == text || errno) {
        fprintf(stderr, "Error with conversion of command return code for %s %s %s\n", command,
                text, strerror(errno));
        return -1;
    }
    if (g_debug)
        printf("command |%s| rc %d\n", command, static_cast<int>(status));
    return static_cast<int>(status);
}

[[noreturn]] void finish(int status)
{
    close_npu_serial();
    exit(status);
}

// A command of the work flows: any status but 0 ends the tool.
void must(const char *command, int timeout, bool print = false)
{
    // A time-out or serial error gives -1 and ends the tool just as a failing command does.
    int rc = linux_command(command, timeout, print);
    if (rc != 0) {
        fprintf(stderr, "Error with linux_command %d\n", rc);
        finish(1);
    }
}

void switch_to(int part)
{
    char cmd[64];
    snprintf(cmd, sizeof cmd, "qel-rootfs-set-boot.sh %d", part);
    must(cmd, 2);
    printf("Switched to boot from partition %d\n", part);
}

// The %s takes the root directory of a partition. "SDK-" is removed before "SDK" so that the
// hyphen goes too: "SDK-3.1" becomes "3.1". A leading hyphen would make the later grep take the
// version for an option.
const char kSdkVersion[] = "cat %s/etc/tovrak/version-sdk | sed s/SDK-// | sed s/SDK// | sed s/PR//";

void partition_check()
{
    // For a root line starting "mmcblk0p2 179:2", the text after the first "p" up to the next
    // space is "2".
    must("export BOOT_PART=`lsblk -l | grep '/$' | cut -d'p' -f2 | cut -d' ' -f1`", 2);
    linux_command("[ $BOOT_PART -eq 1 ]", 2, false);
    bool is2 = linux_command("[ $BOOT_PART -eq 2 ]", 2, false) == 0;
    bool is3 = linux_command("[ $BOOT_PART -eq 3 ]", 2, false) == 0;
    // Whatever is neither 2 nor 3 counts as partition 1, including a test that failed to run.
    const int current = is3 ? 3 : is2 ? 2 : 1;
    printf("Current boot partition is %d\n", current);
    // The same line gives the disk number: "mmcblk0" is what precedes the "p", and the part after
    // its "k" is "0".
    must("export BOOT_BLK=`lsblk -l | grep '/$' | cut -d'p' -f1 | cut -d'k' -f2`", 2);
    // The root has to be writable for the removal, and sync comes before it goes back to
    // read-only.
    must("qel-remount.sh rw; rm -f /etc/vxversion; sync; qel-remount.sh ro", 2);

    char cmd[kBufSize];
    char sdk[256];
    for (int part = 1; part <= 3; part++) {
        if (part == current)
            continue;
        // With ";" the status is that of mount alone, so a directory left by an earlier run does
        // no harm.
        snprintf(cmd, sizeof cmd, "mkdir /tmp/mnt%d; mount /dev/mmcblk${BOOT_BLK}p%d /tmp/mnt%d",
                 part, part, part);
        must(cmd, 2);
        if (part != 1) {
            snprintf(cmd, sizeof cmd, "rm -f /tmp/mnt%d/etc/vxversion; sync", part);
            must(cmd, 2);
        }
        char root[32];
        snprintf(root, sizeof root, "/tmp/mnt%d", part);
        snprintf(sdk, sizeof sdk, kSdkVersion, root);
        snprintf(cmd, sizeof cmd, "export SDK_VER%d=`%s`", part, sdk);
        must(cmd, 2);
    }
    // strings scans the whole boot flash and prints nothing until it finds a match, hence 30
    // seconds instead of 2.
    must("export UBOOT_VER=`strings /dev/mtd0 | grep \"U-Boot 20\" | head -n1`", 30);
    snprintf(sdk, sizeof sdk, kSdkVersion, "");
    // The NPU's shell fills in the variable's number: with partition 2 running this sets SDK_VER2,
    // the one the loop skipped.
    snprintf(cmd, sizeof cmd, "export SDK_VER${BOOT_PART}=`%s`", sdk);
    must(cmd, 2);

    bool matches[4] = {};
    for (int part = 1; part <= 3; part++) {
        // A partition matches when its version occurs in the U-Boot line. If the version is empty,
        // grep has no pattern and fails, so the partition counts as a mismatch.
        snprintf(cmd, sizeof cmd, "echo ${UBOOT_VER} | grep ${SDK_VER%d} >/dev/null 2>&1", part);
        matches[part] = linux_command(cmd, 2, false) == 0;
        if (!matches[part])
            printf("U-Boot/SDK mismatch on partition %d\n", part);
    }
    // Partition 1 is preferred, even when it is the running one. Otherwise 2 and 3 stand in for
    // each other: running from 2 with just 3 matching switches to 3. In the remaining cases the
    // boot setting stays as it is.
    if (matches[1])
        switch_to(1);
    else if (current == 3 && matches[2])
        switch_to(2);
    else if (current == 2 && matches[3])
        switch_to(3);

    for (int part = 1; part <= 3; part++) {
        if (part == current)
            continue;
        // The mount point directories stay in /tmp; the status is that of umount.
        snprintf(cmd, sizeof cmd, "sync; umount /tmp/mnt%d", part);
        must(cmd, 2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    static const option kLong[] = {
        {"help", no_argument, nullptr, 'H'},     {"part1", no_argument, nullptr, '1'},
        {"part2", no_argument, nullptr, '2'},    {"part3", no_argument, nullptr, '3'},
        {"versions", no_argument, nullptr, 'v'}, {"debug", no_argument, nullptr, 'd'},
        {nullptr, 0, nullptr, 0},
    };
    bool part[4] = {}, versions = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "123dv", kLong, nullptr)) != -1) {
        switch (opt) {
        case 'H':
            usage(argv[0]);
            return 0;
        case '1':
        case '2':
        case '3':
            part[opt - '0'] = true;
            break;
        case 'v':
            versions = true;
            break;
        case 'd':
            g_debug = true;
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // The flags add up as 0 or 1, so repeating one option is accepted while two different ones are
    // refused.
    if (part[1] + part[2] + part[3] + versions > 1) {
        fprintf(stderr, "You can only use one of -1, -2, -3 or -v\n");
        return 1;
    }

    if (open_npu_serial() < 0) {
        fprintf(stderr, "Error with open_npu_serial\n");
        finish(1);
    }
    if (get_prompt() < 0) {
        fprintf(stderr, "Error with get_prompt\n");
        finish(1);
    }
    // An empty TERM gives programs on the NPU no terminal type to choose control sequences by,
    // which would otherwise mix with the output searched here. It is also the first proof that
    // commands and their status get through.
    must("export TERM=", 2);
    if (versions) {
        must("strings /dev/mtd0 | grep \"U-Boot 20\" | head -n1", 30, true);
        must("cat /etc/tovrak/version-sdk", 2, true);
        must("cat /etc/tovrak/version-rootfs", 2, true);
    } else if (part[1] || part[2] || part[3]) {
        switch_to(part[1] ? 1 : part[2] ? 2 : 3);
    } else {
        partition_check();
    }
    finish(0);
}
