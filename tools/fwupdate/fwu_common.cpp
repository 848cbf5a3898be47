/*
 * Gives an updater its options, image directory and command texts, and runs its shell commands. A
 * directory taken from the environment and version slices cut from command output are checked
 * character by character before they enter a command. fwu_format joins the pieces within a fixed
 * buffer, and fwu_run, fwu_output_lines or fwu_first_line hands the result to the shell. The local
 * or NPU choice made from the part number decides how commands are wrapped and where images are
 * copied.
 */
#include "fwu_common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const char DEFAULT_FW_DIR[] = "/opt/tovrak/npu-fw";

// Each long name returns the letter of its short form, so one switch handles both.
const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"force", no_argument, nullptr, 'f'},
    {"running-version", no_argument, nullptr, 'r'},
    {"file-version", no_argument, nullptr, 'l'},
    {nullptr, 0, nullptr, 0},
};

bool safe_path_char(char c)
{
    // Spaces, quotes, $ and ; are left out, so an accepted path stays a single unquoted shell
    // word.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/' || c == '-';
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool fwu_parse_options(int argc, char **argv, void (*usage)(const char *prog), fwu_options *opts,
                       int *status)
{
    int c;
    // Restarts getopt's scan at the first argument, even if the process has parsed options before.
    optind = 1;
    while ((c = getopt_long(argc, argv, "rlfh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'r':
            opts->running = true;
            break;
        case 'l':
            opts->file = true;
            break;
        case 'f':
            opts->force = true;
            break;
        case 'h':
            usage(argv[0]);
            *status = 0;
            return false;
        default:
            usage(argv[0]);
            *status = 1;
            return false;
        }
    }
    // Conflicts are tested after the loop, so -l -f and -f -l are refused alike.
    if (opts->force && opts->file) {
        fprintf(stderr, "Error cannot use -f with -l\n");
        *status = 1;
        return false;
    }
    if (opts->force && opts->running) {
        fprintf(stderr, "Error cannot use -f with -r\n");
        *status = 1;
        return false;
    }
    return true;
}

bool fwu_firmware_dir(const char *prog, std::string *dir)
{
    const char *env = getenv("TOVRAK_FW_DIR");
    if (!env) {
        *dir = DEFAULT_FW_DIR;
        return true;
    }
    // A variable that is set but empty fails here; the default applies only when it is unset.
    bool ok = env[0] == '/';
    for (const char *p = env; ok && *p; p++)
        ok = safe_path_char(*p);
    if (!ok) {
        fprintf(stderr,
                "%s: TOVRAK_FW_DIR must be an absolute path of letters, digits and "
                "._/- only.\n",
                prog);
        return false;
    }
    *dir = env;
    return true;
}

bool fwu_local_mode(const char *partno)
{
    return partno && strncmp(partno, "VNKA0004", 8) == 0;
}

fwu_npu_cmd fwu_npu_cmd_for(bool local)
{
    if (local)
        return {"", ""};
    // The prefix opens a double quote that the suffix closes, so the command between them reaches
    // the script as one argument.
    return {"qel-ssh.sh \"", "\""};
}

bool fwu_format(std::string *out, const char *fmt, ...)
{
    char buf[FWU_CMD_MAX];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the full length without the terminator: 349 characters fit, 350 are
    // refused and *out keeps its old value.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
        return false;
    out->assign(buf, n);
    return true;
}

bool fwu_output_lines(const std::string &cmd, std::vector<std::string> *lines, size_t max_lines,
                      size_t bufsize)
{
    lines->clear();
    // Writes out buffered text first, so earlier messages precede the child's output.
    fflush(nullptr);
    qel::handle_ptr<FILE, pclose> p{popen(cmd.c_str(), "r")};
    if (!p)
        return false;
    std::unique_ptr<char[]> buf(new char[bufsize]);
    // A line longer than the buffer becomes several entries: with 256 bytes, 300 characters give
    // one of 255 and one of 45, both counted against max_lines.
    while (lines->size() < max_lines && fgets(buf.get(), static_cast<int>(bufsize), p.get())) {
        std::string line(buf.get());
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines->push_back(std::move(line));
    }
    return !lines->empty();
}

bool fwu_first_line(const std::string &cmd, std::string *line, size_t bufsize)
{
    std::vector<std::string> lines;
    if (!fwu_output_lines(cmd, &lines, 1, bufsize))
        return false;
    *line = lines[0];
    return true;
}

int fwu_run(const std::string &cmd)
{
    fflush(nullptr);
    int st = system(cmd.c_str());
    if (st == -1)
        return -1;
    // A command the shell cannot find yields 127 here, not -1.
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return 1;
}

bool fwu_cut_version(const std::string &line, size_t pos, size_t width, std::string *version)
{
    // The size test comes before the subtraction, which would otherwise wrap around. With pos 3
    // and width 6, "fw 0x1A2B" gives "0x1A2B".
    if (width < 3 || line.size() < pos || line.size() - pos < width)
        return false;
    std::string v = line.substr(pos, width);
    if (v[0] != '0' || v[1] != 'x')
        return false;
    for (size_t i = 2; i < width; i++)
        if (!is_hex_digit(v[i]))
            return false;
    *version = v;
    return true;
}

// cp writes through whatever it finds at the destination, so a link planted in /tmp could
// make root overwrite any file. Clear the name first, let cp replace whatever appears there
// before it opens the name, and accept only a plain file afterwards.
static bool clear_tmp_entry(const std::string &path)
{
    if (unlink(path.c_str()) != 0 && errno == EISDIR)
        rmdir(path.c_str());
    struct stat st;
    // Only a name that is really gone passes: lstat does not follow links, so a dangling link
    // still counts as present, as does a directory that rmdir could not remove.
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The flasher reads the name as root: an empty name would read whatever is planted there next.
static bool tmp_copy_is_plain(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool fwu_copy_image(const std::string &dir, const std::string &name, bool local)
{
    std::string cmd;
    if (local) {
        std::string dest = "/tmp/" + name;
        if (!clear_tmp_entry(dest))
            return false;
        if (!fwu_format(&cmd, "cd %s && cp --remove-destination %s /tmp", dir.c_str(), name.c_str()))
            return false;
        // The exit status of cp is not examined; since the name was cleared, a cp that created
        // nothing fails the check below.
        if (fwu_run(cmd) < 0)
            return false;
        return tmp_copy_is_plain(dest);
    }
    if (!fwu_format(&cmd, "cd %s && qel-scp-to.sh %s", dir.c_str(), name.c_str()))
        return false;
    return fwu_run(cmd) >= 0;
}

bool fwu_db::open(const char *prog)
{
    // reset closes a handle left from an earlier call; after a failure get() returns null.
    h_.reset(qel_plt_open(O_RDONLY));
    if (!h_) {
        fprintf(stderr, "%s: Error opening platform handle. %s.\n", prog, strerror(errno));
        return false;
    }
    return true;
}

bool fwu_check_partno(const char *partno)
{
    if (qel_plt_check_partno(partno) != 0) {
        fprintf(stderr, "Error with part number format.\n");
        return false;
    }
    return true;
}
