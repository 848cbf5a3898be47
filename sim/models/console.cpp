// The NPU's serial console (console:): "/dev/ttyS2" under `boardsim run` is a pseudo-terminal
// whose far side is this model of the NPU: its boot stages (silent, the bootloader prompt, the
// login, the root shell), the shell commands the host's console tool runs with their outputs
// and exit statuses, the NPU's partitions and versions, the set-boot script, and faults armed
// per command. `boardsim run` runs the model in a helper process for as long as the command.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "board.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace boardsim
{

namespace
{

// The "split" rule in shell() spells this prompt out again in two pieces, "root@derided:~" and "#
// ", so a change here has to be made there too.
const char kShellPrompt[] = "root@derided:~# ";
const char kBootPrompt[] = "Derided>> ";
const char kLogin[] = "derided login: ";
constexpr useconds_t kBurstGap = 1500000; // longer than the console's 0.9 s read time-out

std::string console_state_path(const std::string &dir)
{
    return dir + "/state/console";
}

// The model's state: "key value" lines (stage, boot, next_boot, uboot, sdk1 to sdk3, rootfs,
// set_boot_status, mounted, vxversion) and fault rules ("rule KIND STATUS TEXT").
struct ConsoleState {
    // Values are kept as text. A missing key reads as an empty string through v[...] and as 0
    // through num().
    std::map<std::string, std::string> v;
    // A rule applies to the commands that contain its text. The status counts for the kind
    // "status" alone; the other kinds carry 0 so that every rule line has the same fields.
    struct Rule {
        std::string kind;
        int status = 0;
        std::string text;
    };
    std::vector<Rule> rules;

    // Replaces everything held with the file's contents. If the file cannot be opened it returns
    // false and leaves the old values in place.
    bool load(const std::string &path)
    {
        std::ifstream in(path);
        if (!in)
            return false;
        std::string line;
        v.clear();
        rules.clear();
        while (std::getline(in, line)) {
            size_t sp = line.find(' ');
            // Only the first space splits the line, so values may contain spaces. A line without a
            // space becomes a key with an empty value.
            std::string key = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
            if (key == "rule") {
                std::istringstream r(rest);
                Rule rule;
                r >> rule.kind >> rule.status;
                // The text is the rest of the line, spaces included: "rule status 5 sync; umount"
                // gives kind "status", status 5 and text "sync; umount".
                std::getline(r >> std::ws, rule.text);
                rules.push_back(rule);
            } else if (!key.empty()) {
                v[key] = rest;
            }
        }
        return true;
    }
    // Rewrites the whole file. Rules keep their order, which matters because rule() returns the
    // first match. The flush brings out write errors, and a failed open also ends in false.
    bool save(const std::string &path) const
    {
        std::ofstream out(path, std::ios::trunc);
        for (const auto &[k, val] : v)
            out << k << " " << val << "\n";
        for (const auto &r : rules)
            out << "rule " << r.kind << " " << r.status << " " << r.text << "\n";
        return static_cast<bool>(out.flush());
    }
    int num(const std::string &k) const
    {
        auto it = v.find(k);
        return it == v.end() ? 0 : atoi(it->second.c_str());
    }
    // Finds the first rule of this kind whose text occurs anywhere in the command; an empty text
    // matches every command. The pointer leads into rules, so it holds only until the rules are
    // next changed or loaded.
    const Rule *rule(const std::string &kind, const std::string &cmd) const
    {
        for (const auto &r : rules)
            if (r.kind == kind && cmd.find(r.text) != std::string::npos)
                return &r;
        return nullptr;
    }
};

// ---- boardsim init ------------------------------------------------------------------------

void parse_console(InitContext &ctx, const YAML::Node &c, const Site &)
{
    // The section is optional. Without it no state file is written, and ctl_console then reports
    // that there is no NPU console.
    if (!c)
        return;
    ConsoleState st;
    const std::string stage = c["stage"] ? c["stage"].as<std::string>() : "shell";
    if (stage != "silent" && stage != "uboot" && stage != "login" && stage != "shell")
        bad("console.stage: silent, uboot, login or shell");
    st.v["stage"] = stage;
    long boot = num_or(c, "boot", 2, "console");
    if (boot < 1 || boot > 3)
        bad("console.boot: 1 to 3");
    st.v["boot"] = std::to_string(boot);
    // Both start out equal. Afterwards the set-boot script moves next_boot alone, while boot goes
    // on naming the partition that counts as running.
    st.v["next_boot"] = std::to_string(boot);
    st.v["uboot"] = c["uboot"] ? c["uboot"].as<std::string>()
                               : "U-Boot 2020.10-10.1.2 (Mar 03 2024 - 10:00:00 +0000)";
    for (int p = 1; p <= 3; p++) {
        std::string key = "sdk" + std::to_string(p);
        // Looked up by the partition's own number, 1 to 3; a partition that is not listed gets the
        // default version.
        const YAML::Node s = c["sdk"] ? c["sdk"][p] : YAML::Node();
        st.v[key] = s ? s.as<std::string>() : "SDK10.1.2";
    }
    st.v["rootfs"] = c["rootfs"] ? c["rootfs"].as<std::string>() : "rootfs-10.1.2-r4";
    st.v["set_boot_status"] = std::to_string(num_or(c, "set_boot_status", 0, "console"));
    st.v["mounted"] = "0";
    // 14 is 2 + 4 + 8, so bits 1 to 3 are set; bit 0 belongs to no partition.
    st.v["vxversion"] = "14"; // bit N: partition N still has /etc/vxversion
    if (!st.save(console_state_path(ctx.dir)))
        bad("console: cannot write its state");
    write_file(fs::path(ctx.dir) / "dev/ttyS2", "");
}

// ---- the NPU's side -----------------------------------------------------------------------

std::string sed_out(std::string s, const char *what)
{
    size_t at = s.find(what);
    if (at != std::string::npos)
        s.erase(at, strlen(what));
    return s;
}

// Plays the NPU on the master side of the pseudo-terminal. serve() collects bytes into lines, and
// take_line() loads the state, hands the line to the handler of the current stage and saves the
// state again. The shell's variables and the last command with its status live only in this
// object, so they are gone when the helper process ends.
class Npu
{
  public:
    Npu(Board &b, int master) : b_(b), fd_(master) {}

    // Returns only on a poll or read error it cannot wait out. The unfinished line is kept across
    // reads, because a command may arrive in several pieces.
    void serve()
    {
        std::string line;
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR)
                return;
            // Nobody has the terminal open on the other side. poll would report this again at
            // once, so the pause keeps the loop from spinning until someone opens it.
            if (p.revents & POLLHUP) {
                usleep(10000);
                continue;
            }
            char buf[512];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                // EIO is what a pseudo-terminal master reads while its other side is closed, so it
                // means waiting and not the end.
                if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EIO)
                    return;
                usleep(10000);
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                // Either character ends a line, so "boot\r\n" is taken as "boot" and then as an
                // empty line, which draws a fresh prompt from the stage reached by then.
                if (buf[i] == '\r' || buf[i] == '\n') {
                    take_line(line);
                    line.clear();
                } else {
                    line += buf[i];
                }
            }
        }
    }

  private:
    // A write may take only part of the text, hence the loop. An interrupted write is retried;
    // after any other failure the rest of the text is dropped.
    void send(const std::string &text)
    {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t w = write(fd_, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return;
            done += static_cast<size_t>(w);
        }
    }

    // Takes the board lock for this one entry, so the handlers call it without holding the lock
    // themselves.
    void trace(const std::string &what)
    {
        BoardLock hold(b_);
        b_.trace("console " + what);
    }

    void take_line(const std::string &line)
    {
        {
            // The state is read afresh for each line, so what `ctl console` changed between two
            // lines counts from the next one. The inner block releases the lock before the handler
            // runs, since handlers call trace(), which takes it again, and may sleep for 1.5 s.
            BoardLock hold(b_);
            st_.load(console_state_path(b_.dir()));
            b_.trace("console <- " + line);
        }
        // "silent" has no branch: the line is traced and nothing is sent back. Any other unknown
        // stage behaves the same way.
        const std::string stage = st_.v["stage"];
        if (stage == "uboot")
            uboot(line);
        else if (stage == "login")
            login(line);
        else if (stage == "shell")
            shell(line);
        BoardLock hold(b_);
        st_.save(console_state_path(b_.dir()));
    }

    // Changes the stage in memory and traces it; the state file follows when take_line() saves
    // after the handler returns.
    void set_stage(const char *stage)
    {
        st_.v["stage"] = stage;
        trace(std::string("stage ") + stage);
    }

    // The model does the echoing of a terminal itself, which is why answers here and in the later
    // stages begin with the line that was typed.
    void uboot(const std::string &line)
    {
        if (line.empty()) {
            send("\r\n" + std::string(kBootPrompt));
        } else if (line == "boot") {
            send("boot\r\nLoading kernel from eMMC...\r\nStarting kernel ...\r\n\r\n");
            set_stage("login");
            send("Derided Linux\r\n\r\n" + std::string(kLogin));
        } else {
            send(line + "\r\nUnknown command '" + line + "' - try 'help'\r\n" + kBootPrompt);
        }
    }

    void login(const std::string &line)
    {
        if (line.empty()) {
            send("\r\n" + std::string(kLogin));
        } else if (line == "root") {
            // The name alone opens the shell; no password is asked for. The stage is traced before
            // the prompt goes out.
            set_stage("shell");
            send("root\r\n" + std::string(kShellPrompt));
        } else {
            send(line + "\r\n\r\nLogin incorrect\r\n" + kLogin);
        }
    }

    // "mounted" is a bit mask like "vxversion", with bit N for partition N: 10 is 2 + 8, so
    // partitions 1 and 3 are mounted.
    bool mounted(int part) { return st_.num("mounted") & (1 << part); }
    // Turns one partition's bit on or off and stores the mask as decimal text. Clearing partition
    // 2 in 14 gives 14 & ~4 = 10.
    void set_bit(const char *key, int part, bool on)
    {
        int v = st_.num(key);
        v = on ? v | (1 << part) : v & ~(1 << part);
        st_.v[key] = std::to_string(v);
    }

    // An empty root means the running partition, and "/tmp/mnt3" means partition 3 if it is
    // mounted. Anything else yields an empty string, as a failed cat would. The removals follow
    // the order of the sed chain: "SDK-" goes before "SDK", or a dash would be left behind.
    // "SDK10.1.2" becomes "10.1.2".
    std::string sdk_of(const std::string &root)
    {
        std::string raw;
        if (root.empty())
            raw = st_.v["sdk" + st_.v["boot"]];
        else if (root.size() == 9 && root.rfind("/tmp/mnt", 0) == 0 && mounted(root[8] - '0'))
            raw = st_.v["sdk" + root.substr(8)];
        return sed_out(sed_out(sed_out(raw, "SDK-"), "SDK"), "PR");
    }

    // What a command substitution yields; false for one the NPU does not know.
    bool substitute(const std::string &inner, std::string *out)
    {
        // Commands are compared as exact text and never parsed, so a pipeline worded differently
        // is unknown. What stands between "cat " and this tail is the root: "/tmp/mnt1" for a
        // mounted partition, nothing for the running one. The length check keeps the two parts
        // from overlapping.
        const std::string sdk_tail = "/etc/tovrak/version-sdk | sed s/SDK-// | sed s/SDK// | sed s/PR//";
        if (inner == "lsblk -l | grep '/$' | cut -d'p' -f2 | cut -d' ' -f1")
            *out = st_.v["boot"];
        else if (inner == "lsblk -l | grep '/$' | cut -d'p' -f1 | cut -d'k' -f2")
            *out = "0"; // mmcblk0p<boot>
        else if (inner == "strings /dev/mtd0 | grep \"U-Boot 20\" | head -n1")
            *out = st_.v["uboot"];
        else if (inner.rfind("cat ", 0) == 0 && inner.size() >= 4 + sdk_tail.size() &&
                 inner.compare(inner.size() - sdk_tail.size(), sdk_tail.size(), sdk_tail) == 0)
            *out = sdk_of(inner.substr(4, inner.size() - 4 - sdk_tail.size()));
        else
            return false;
        return true;
    }

    // Fills in ${NAME} for the variables set so far and leaves unknown ones as they stand. run()
    // uses it for the name being exported: with BOOT_PART at 2, "SDK_VER${BOOT_PART}" becomes
    // "SDK_VER2".
    std::string expand(std::string s)
    {
        for (const auto &[name, value] : vars_) {
            std::string ref = "${" + name + "}";
            for (size_t at; (at = s.find(ref)) != std::string::npos;)
                s.replace(at, ref.size(), value);
        }
        return s;
    }

    // Runs a command line; its output (lines ending "\r\n") and exit status.
    int run(const std::string &cmd, std::string *out)
    {
        // Each known command is matched by its text, and whatever matches none of them ends as
        // "not found" with 127. *out is set only by commands that print something, so the caller
        // passes in an empty string.
        int part = 0;
        char c1 = 0;
        if (cmd == "export TERM=")
            return 0;
        if (cmd.rfind("export ", 0) == 0 && cmd.find("=`") != std::string::npos &&
            cmd.back() == '`') {
            size_t eq = cmd.find("=`");
            std::string name = expand(cmd.substr(7, eq - 7));
            std::string value;
            // Cuts out the text between the backquotes: eq + 2 skips "=`", and the 3 takes off
            // those two characters' share and the closing quote. In "export A=`x`" eq is 8 and the
            // size 12, which leaves one character, "x".
            if (!substitute(cmd.substr(eq + 2, cmd.size() - eq - 3), &value))
                return 127;
            vars_[name] = value;
            return 0;
        }
        if (sscanf(cmd.c_str(), "[ $BOOT_PART -eq %d %c", &part, &c1) == 2 && c1 == ']') {
            // With no value the shell's test lacks an operand and fails with status 2, which is
            // distinct from the 1 of a comparison that is false.
            if (!vars_.count("BOOT_PART") || vars_["BOOT_PART"].empty())
                return 2;
            return vars_["BOOT_PART"] == std::to_string(part) ? 0 : 1;
        }
        // This form works on the running partition's own root, so it clears the bit of "boot" and
        // needs no mount.
        if (cmd == "qel-remount.sh rw; rm -f /etc/vxversion; sync; qel-remount.sh ro") {
            set_bit("vxversion", st_.num("boot"), false);
            return 0;
        }
        for (part = 1; part <= 3; part++) {
            const std::string p = std::to_string(part), mnt = "/tmp/mnt" + p;
            // ${BOOT_BLK} arrives unexpanded and is part of the text compared; its value is
            // checked separately below. It must be "0", the disk number substitute() gives, so the
            // mount fails if the variable was never exported. 32 is mount's own status for a
            // failed mount.
            if (cmd == "mkdir " + mnt + "; mount /dev/mmcblk${BOOT_BLK}p" + p + " " + mnt) {
                if (vars_["BOOT_BLK"] != "0" || mounted(part) || part == st_.num("boot")) {
                    *out = "mount: " + mnt + ": /dev/mmcblk" + vars_["BOOT_BLK"] + "p" + p +
                           " already mounted or mount point busy.\r\n";
                    return 32;
                }
                set_bit("mounted", part, true);
                trace("mount " + p);
                return 0;
            }
            // "rm -f" succeeds even when there is nothing to delete. Without the mount it never
            // reaches the partition, so the marker's bit stays.
            if (cmd == "rm -f " + mnt + "/etc/vxversion; sync") {
                if (mounted(part))
                    set_bit("vxversion", part, false);
                return 0;
            }
            if (cmd == "sync; umount " + mnt) {
                if (!mounted(part)) {
                    *out = "umount: " + mnt + ": not mounted.\r\n";
                    return 32;
                }
                set_bit("mounted", part, false);
                trace("umount " + p);
                return 0;
            }
            if (cmd == "echo ${UBOOT_VER} | grep ${SDK_VER" + p + "} >/dev/null 2>&1") {
                // The pattern is looked up as plain text: "10.1.2" is found in "U-Boot
                // 2020.10-10.1.2 (...)", which gives 0.
                const std::string pat = vars_["SDK_VER" + p];
                if (pat.empty())
                    return 2; // grep without a pattern
                return vars_["UBOOT_VER"].find(pat) != std::string::npos ? 0 : 1;
            }
        }
        // sscanf picks out the number, and the comparison then insists on nothing else being
        // there: "2 x" or "02" falls through to "not found".
        if (sscanf(cmd.c_str(), "qel-rootfs-set-boot.sh %d", &part) == 1 &&
            cmd == "qel-rootfs-set-boot.sh " + std::to_string(part)) {
            // An armed status comes before the range check and leaves next_boot alone. With 0 the
            // script works, and partitions outside 1 to 3 fail with 1.
            int status = st_.num("set_boot_status");
            trace("set-boot " + std::to_string(part) + " status=" + std::to_string(status));
            if (status)
                return status;
            if (part < 1 || part > 3)
                return 1;
            st_.v["next_boot"] = std::to_string(part);
            *out = "Boot partition set to " + std::to_string(part) + "\r\n";
            return 0;
        }
        if (cmd == "strings /dev/mtd0 | grep \"U-Boot 20\" | head -n1") {
            *out = st_.v["uboot"] + "\r\n";
            return 0;
        }
        if (cmd == "cat /etc/tovrak/version-sdk") {
            *out = st_.v["sdk" + st_.v["boot"]] + "\r\n";
            return 0;
        }
        if (cmd == "cat /etc/tovrak/version-rootfs") {
            *out = st_.v["rootfs"] + "\r\n";
            return 0;
        }
        *out = "-sh: " + cmd.substr(0, cmd.find(' ')) + ": not found\r\n";
        // 127 is the shell's status for a command it cannot find; an export with an unknown
        // substitution returns it too.
        return 127;
    }

    // The command runs before the fault rules are consulted, so even a command that seems to hang
    // has its effect on the state. Of hang, chunks and split the first that matches decides the
    // answer; a status rule combines with each of them.
    void shell(const std::string &line)
    {
        if (line.empty()) {
            send("\r\n" + std::string(kShellPrompt));
            return;
        }
        if (line == "echo $?") {
            // Both rules are matched against the command before "echo $?". Asking leaves last_cmd_
            // and last_status_ alone, so a repeated question gets the same answer.
            if (st_.rule("norc", last_cmd_))
                return; // the answer never comes
            if (st_.rule("garbage", last_cmd_)) {
                send("echo $?\r\nx\r\n" + std::string(kShellPrompt));
                return;
            }
            send("echo $?\r\n" + std::to_string(last_status_) + "\r\n" + kShellPrompt);
            return;
        }
        last_cmd_ = line;
        std::string out;
        int status = run(line, &out);
        // Only the reported status changes. With a rule for "umount" and 5, the partition is still
        // unmounted and "echo $?" prints 5.
        if (const auto *r = st_.rule("status", line))
            status = r->status;
        last_status_ = status;
        if (st_.rule("hang", line)) {
            send(line + "\r\n");
            return; // no output and no prompt
        }
        if (st_.rule("chunks", line)) {
            send(line + "\r\n" + out);
            // The first burst has no prompt, so the host's read times out while the command still
            // looks unfinished; the prompt follows the second burst.
            usleep(kBurstGap);
            send("(more output)\r\n" + std::string(kShellPrompt));
            return;
        }
        if (st_.rule("split", line)) {
            // Here the pause falls inside the prompt itself, so neither burst holds a whole one.
            send(line + "\r\n" + out + "root@derided:~");
            usleep(kBurstGap);
            send("# ");
            return;
        }
        send(line + "\r\n" + out + kShellPrompt);
    }

    Board &b_;
    int fd_;
    ConsoleState st_;
    std::map<std::string, std::string> vars_; // the shell's variables
    std::string last_cmd_;
    int last_status_ = 0;
};

// Runs until serve() gives up, or returns at once with a message if the board cannot be opened.
// The board outlives the Npu, which keeps a reference to it.
void serve_console(const std::string &dir, const std::string &, int master)
{
    Board b;
    std::string err;
    if (b.open(dir, &err) < 0) {
        fprintf(stderr, "boardsim: console: %s\n", err.c_str());
        return;
    }
    Npu npu(b, master);
    npu.serve();
}

// ---- boardsim ctl -------------------------------------------------------------------------

int ctl_console(Board &b, int argc, char **argv)
{
    // Works on the same file that the model reloads before each line, so both may be in use on one
    // board.
    ConsoleState st;
    if (!st.load(console_state_path(b.dir()))) {
        fprintf(stderr, "boardsim: no NPU console\n");
        return 1;
    }
    std::string op = argc > 1 ? argv[1] : "state";
    if (op == "state" && argc <= 2) {
        printf("stage=%s boot=%s next_boot=%s mounted=%s vxversion=%s\n", st.v["stage"].c_str(),
               st.v["boot"].c_str(), st.v["next_boot"].c_str(), st.v["mounted"].c_str(),
               st.v["vxversion"].c_str());
        return 0;
    }
    // The keys `set` accepts. next_boot, mounted and vxversion are left out: after init only the
    // NPU's own commands change them.
    static const char *const keys[] = {"stage", "boot", "uboot", "sdk1", "sdk2",
                                       "sdk3", "rootfs", "set_boot_status"};
    if (op == "set" && argc == 4) {
        bool known = false;
        for (const char *k : keys)
            known |= op == "set" && strcmp(argv[2], k) == 0;
        if (!known)
            return kCtlUsage;
        st.v[argv[2]] = argv[3];
    } else if (op == "rule" && (argc == 4 || argc == 5)) {
        std::string kind = argv[2];
        // These are the kinds that shell() looks up; a new kind needs an entry here as well as its
        // handling there.
        if (kind != "hang" && kind != "norc" && kind != "garbage" && kind != "chunks" &&
            kind != "split" && kind != "status")
            return kCtlUsage;
        ConsoleState::Rule r{kind, 0, argv[3]};
        if (kind == "status") {
            long n;
            if (argc != 5 || !parse_number(argv[4], &n))
                return kCtlUsage;
            r.status = static_cast<int>(n);
        }
        st.rules.push_back(r);
    } else if (op == "clear" && argc == 2) {
        st.rules.clear();
    } else {
        return kCtlUsage;
    }
    // `state` has returned before this point, so the file is rewritten only after a change.
    return st.save(console_state_path(b.dir())) ? 0 : 1;
}

const CtlVerb kVerbs[] = {
    {"console", nullptr,
     "console [state] | set KEY VALUE | clear\n"
     "       boardsim ctl DIR console rule hang|norc|garbage|chunks|split TEXT\n"
     "       boardsim ctl DIR console rule status TEXT STATUS",
     ctl_console},
};

} // namespace

// A const object is local to its source file unless declared extern, and this one has to be
// visible outside it.
extern const DeviceKind kKindConsole = {
    "console", Place::kSection, parse_console, {}, nullptr, kVerbs, {}, {"ttyS2"}, serve_console,
};

} // namespace boardsim
