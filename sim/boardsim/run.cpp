// `boardsim run`: a program on the board, in a mount namespace of its own where the
// board's /tmp, /run, /dev/shm, files and sysfs entries sit in place, /dev holds only
// harmless nodes plus the board's, and CAP_SYS_RAWIO is gone, so that nothing under test can
// reach the machine's ports, /dev/mem, I2C adapters or /tmp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "board.h"
#include "boardsim.h"
#include "qel/raii.h"
#include "registry.h"

namespace boardsim
{

namespace
{

// Where the board directory is reachable inside the namespace.
const char kBoardMount[] = "/run/boardsim";

struct RunError {
    std::string what;
};

[[noreturn]] void fail(const std::string &what)
{
    throw RunError{what + ": " + strerror(errno)};
}

bool exists(const std::string &p, struct stat *sb = nullptr)
{
    struct stat tmp;
    return lstat(p.c_str(), sb ? sb : &tmp) == 0;
}

bool is_dir(const std::string &p)
{
    struct stat sb;
    return stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

void bind(const std::string &src, const std::string &dst, bool rec = false)
{
    if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | (rec ? MS_REC : 0), nullptr) < 0)
        fail("bind " + src + " on " + dst);
}

void touch(const std::string &p)
{
    qel::unique_fd fd{open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)};
    if (!fd)
        fail("create " + p);
}

std::string parent_of(const std::string &p)
{
    size_t slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

class Namespace
{
  public:
    explicit Namespace(std::string dir) : dir_(std::move(dir)) {}

    // Makes dir a tmpfs of ours that shows what the original showed (each entry bound back
    // in, symbolic links copied), minus the entries skip() refuses; entries can then be
    // added without touching the machine's file systems.
    template <class Skip> void mirror(const std::string &dir, Skip skip)
    {
        std::string stage = dir_ + "/.mnt/stage";
        mkdir(stage.c_str(), 0755);
        struct stat dsb;
        if (stat(dir.c_str(), &dsb) < 0)
            fail("stat " + dir);
        if (mount("tmpfs", stage.c_str(), "tmpfs", 0, "mode=0755") < 0)
            fail("tmpfs on " + stage);
        qel::handle_ptr<DIR, closedir> d{opendir(dir.c_str())};
        if (!d)
            fail("open " + dir);
        while (dirent *e = readdir(d.get())) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || skip(name))
                continue;
            std::string src = (dir == "/" ? "" : dir) + "/" + name, dst = stage + "/" + name;
            struct stat sb;
            if (lstat(src.c_str(), &sb) < 0)
                continue;
            if (S_ISLNK(sb.st_mode)) {
                char target[4096];
                ssize_t n = readlink(src.c_str(), target, sizeof target - 1);
                if (n < 0)
                    continue;
                target[n] = '\0';
                if (symlink(target, dst.c_str()) < 0)
                    fail("symlink " + dst);
            } else if (S_ISDIR(sb.st_mode)) {
                mkdir(dst.c_str(), sb.st_mode & 07777);
                bind(src, dst, true);
            } else {
                touch(dst);
                bind(src, dst);
            }
        }
        d.reset();
        chmod(stage.c_str(), dsb.st_mode & 07777);
        if (mount(stage.c_str(), dir.c_str(), nullptr, MS_MOVE, nullptr) < 0)
            fail("move mirror onto " + dir);
        ours_.insert(dir);
    }

    // A directory at p that is either the machine's own or one of ours; never creates
    // anything on the machine's file systems.
    void ensure_dir(const std::string &p)
    {
        if (is_dir(p))
            return;
        std::string parent = parent_of(p);
        ensure_dir(parent);
        if (!ours_.count(parent))
            mirror(parent, [](const std::string &) { return false; });
        if (mkdir(p.c_str(), 0755) < 0)
            fail("mkdir " + p);
        ours_.insert(p);
    }

    // A mount point for src at dst, of the same kind.
    void place(const std::string &src, const std::string &dst)
    {
        if (!exists(dst)) {
            ensure_dir(parent_of(dst));
            if (!ours_.count(parent_of(dst)))
                mirror(parent_of(dst), [](const std::string &) { return false; });
            if (is_dir(src)) {
                if (mkdir(dst.c_str(), 0755) < 0)
                    fail("mkdir " + dst);
            } else {
                touch(dst);
            }
        }
        bind(src, dst, is_dir(src));
    }

    // Binds the board's file tree in place: new directories whole, files one by one.
    void place_tree(const std::string &src, const std::string &dst)
    {
        qel::handle_ptr<DIR, closedir> d{opendir(src.c_str())};
        if (!d)
            return;
        std::vector<std::string> names;
        while (dirent *e = readdir(d.get()))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        d.reset(); // not held open down the recursion
        for (const auto &name : names) {
            std::string s = src + "/" + name, t = (dst == "/" ? "" : dst) + "/" + name;
            if (is_dir(s) && is_dir(t))
                place_tree(s, t);
            else
                place(s, t);
        }
    }

    std::set<std::string> ours_;

  private:
    std::string dir_;
};

void write_proc(const char *path, const std::string &text)
{
    qel::unique_fd fd{open(path, O_WRONLY | O_CLOEXEC)};
    if (!fd || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail(std::string("write ") + path);
}

void enter_namespaces()
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) < 0)
            fail("unshare");
        return;
    }
    // Not root: a user namespace of our own gives us the mounts. The ids map to themselves,
    // so the program runs as the same unprivileged user (and loses the namespace's
    // capabilities at exec), as it would on the appliance.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) < 0)
        fail("unshare");
    write_proc("/proc/self/setgroups", "deny");
    write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

bool hidden_dev_node(const std::string &name)
{
    static const char *const exact[] = {"mem",   "kmem", "port", "cpu",
                                        "nvram", "log",  "shm",  "i3c-rdk"};
    for (const char *e : exact)
        if (name == e)
            return true;
    for (const DeviceKind *k : device_kinds()) { // the board's own nodes stand in their place
        for (const char *n : k->nodes)
            if (name == n)
                return true;
        for (const char *n : k->ttys)
            if (name == n)
                return true;
    }
    struct stat sb;
    if (lstat(("/dev/" + name).c_str(), &sb) == 0 && S_ISBLK(sb.st_mode))
        return true; // the machine's disks
    return name.rfind("i2c", 0) == 0 || name.rfind("mtd", 0) == 0 || name.rfind("gpiochip", 0) == 0;
}

// A pseudo-terminal of the board: the program under test gets its slave side at /dev/NAME,
// the kind's model serves the master side.
struct Tty {
    const DeviceKind *kind;
    std::string name;
    qel::unique_fd master;
    std::string slave;
};
std::vector<Tty> g_ttys;

Tty open_tty(const DeviceKind *k, const char *name)
{
    qel::unique_fd m{posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (!m || grantpt(m.get()) < 0 || unlockpt(m.get()) < 0)
        fail(std::string("pseudo-terminal for /dev/") + name);
    const char *slave = ptsname(m.get());
    if (!slave)
        fail(std::string("pseudo-terminal for /dev/") + name);
    return Tty{k, name, std::move(m), slave};
}

// The far side of each pseudo-terminal, in a process of its own for as long as the command.
std::vector<pid_t> start_tty_models(const std::string &dir, const sigset_t &old_mask)
{
    std::vector<pid_t> pids;
    for (const Tty &t : g_ttys) {
        pid_t pid = fork();
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &old_mask, nullptr);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            {
                // Held open: the terminal stays up while the program opens and closes it.
                qel::unique_fd keep{open(t.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
                t.kind->serve(dir, t.name, t.master.get());
            }
            _exit(0);
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    for (Tty &t : g_ttys)
        t.master.reset();
    return pids;
}

qel::unique_fd open_log_socket()
{
    qel::unique_fd fd{socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!fd)
        fail("socket");
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, "/dev/log");
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0)
        fail("bind /dev/log");
    chmod("/dev/log", 0666);
    return fd;
}

void set_up(const std::string &dir, Namespace &ns)
{
    enter_namespaces();
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        fail("make / private");

    // Pseudo-terminals come from the machine's /dev/ptmx, which finds its devpts only at its
    // own place.
    for (const DeviceKind *k : device_kinds())
        for (const char *n : k->ttys)
            if (k->serve && exists(dir + "/dev/" + n))
                g_ttys.push_back(open_tty(k, n));
    ns.mirror("/dev", hidden_dev_node);
    mkdir("/dev/shm", 01777);
    bind(dir + "/shm", "/dev/shm");
    Board b;
    std::string err;
    if (b.open(dir, &err) < 0) {
        errno = EINVAL;
        fail(err);
    }
    for (int bus = 0; bus < kAdapters; bus++)
        if (b.adapter(bus).present)
            ns.place(adapter_node_path(dir, bus), "/dev/i2c-" + std::to_string(bus));

    std::set<std::string> nodes;
    for (const DeviceKind *k : device_kinds())
        nodes.insert(k->nodes.begin(), k->nodes.end());
    for (const std::string &node : nodes)
        if (exists(dir + "/dev/" + node))
            ns.place(dir + "/dev/" + node, "/dev/" + node);

    for (const Tty &t : g_ttys)
        ns.place(t.slave, "/dev/" + t.name);

    ns.place_tree(dir + "/files", "/");

    static const char *const sys_points[] = {"class/net",          "bus/pci/devices",
                                             "bus/usb/devices",    "block",
                                             "devices/pci0000:00", "devices/virtual/net"};
    for (const char *p : sys_points)
        if (is_dir(dir + "/sys/" + p))
            ns.place(dir + "/sys/" + p, std::string("/sys/") + p);

    // A reboot under test must never reach the machine: the stand-in takes the place of the
    // programs that would do it.
    std::string reboot = std::string(BOARDSIM_STANDINS_HOST) + "/reboot";
    if (exists(reboot) && is_dir("/usr/sbin")) {
        static const std::set<std::string> names = {"reboot", "halt", "poweroff", "shutdown"};
        ns.mirror("/usr/sbin", [](const std::string &n) { return names.count(n) > 0; });
        for (const auto &n : names)
            if (symlink(reboot.c_str(), ("/usr/sbin/" + n).c_str()) < 0)
                fail("symlink /usr/sbin/" + n);
    }

    // The board directory may itself lie under /run or /tmp: reach it through a descriptor
    // once those are covered.
    qel::unique_fd dfd{open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (!dfd)
        fail("open " + dir);
    // The simulator's own files (shim, stand-ins) may lie under /tmp or /run too, in a build
    // tree there: keep them at their paths.
    std::vector<std::pair<std::string, qel::unique_fd>> keep;
    for (const char *tree : {BOARDSIM_BUILD_DIR, BOARDSIM_SOURCE_DIR}) {
        std::string t = tree;
        if (t.rfind("/tmp/", 0) == 0 || t.rfind("/run/", 0) == 0) {
            qel::unique_fd fd{open(tree, O_PATH | O_DIRECTORY | O_CLOEXEC)};
            if (fd)
                keep.emplace_back(t, std::move(fd));
        }
    }
    bind(dir + "/run", "/run");
    mkdir(kBoardMount, 0755);
    bind("/proc/self/fd/" + std::to_string(dfd.get()), kBoardMount);
    dfd.reset();
    bind(std::string(kBoardMount) + "/tmp", "/tmp");
    // Interfaces that follow real ones read them from a sysfs of the namespace we run in.
    std::string netsys = std::string(kBoardMount) + "/netsys";
    if (is_dir(netsys) && mount("sysfs", netsys.c_str(), "sysfs", MS_RDONLY, nullptr) < 0)
        fail("mount sysfs on " + netsys);
    for (auto &[path, fd] : keep) {
        for (size_t i = 1; i <= path.size(); i++)
            if (i == path.size() || path[i] == '/')
                mkdir(path.substr(0, i).c_str(), 0755);
        bind("/proc/self/fd/" + std::to_string(fd.get()), path);
        fd.reset();
    }
}

std::string prepend(const char *var, const std::string &first)
{
    const char *old = getenv(var);
    return old && *old ? first + ":" + old : first;
}

[[noreturn]] void exec_child(char **argv, const sigset_t &old_mask)
{
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    for (int cap : {CAP_SYS_RAWIO, CAP_SYS_BOOT})
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) < 0) {
            perror("boardsim: drop a capability");
            _exit(126);
        }
    setenv("BOARDSIM_DIR", kBoardMount, 1);
    std::string path = BOARDSIM_STANDIN_BIN;
    if (is_dir(BOARDSIM_STANDINS_HOST))
        path = std::string(BOARDSIM_STANDINS_HOST) + ":" + path;
    setenv("PATH", prepend("PATH", path).c_str(), 1);
    setenv(
        "LD_LIBRARY_PATH",
        prepend("LD_LIBRARY_PATH", std::string(kBoardMount) + "/lib:" + BOARDSIM_LIB_DIR).c_str(),
        1);
    const char *pre = getenv("LD_PRELOAD");
    std::string preload = BOARDSIM_SHIM;
    if (pre && *pre)
        preload += std::string(":") + pre;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // Sanitized programs under test do not mind the shim being loaded first.
    setenv("ASAN_OPTIONS", (prepend("ASAN_OPTIONS", "verify_asan_link_order=0")).c_str(), 1);
    execvp(argv[0], argv);
    fprintf(stderr, "boardsim: %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

void drain_log(int sock, int out)
{
    char buf[8192];
    for (;;) {
        ssize_t n = recv(sock, buf, sizeof buf - 1, 0);
        if (n < 0)
            return;
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0'))
            n--;
        buf[n++] = '\n';
        ssize_t w = write(out, buf, static_cast<size_t>(n));
        (void)w;
    }
}

// The name of a process that has ended but not yet been reaped.
std::string process_name(pid_t pid)
{
    char comm[64] = "?";
    qel::unique_fd fd{
        open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd) {
        ssize_t n = read(fd.get(), comm, sizeof comm - 1);
        fd.reset();
        comm[n > 0 ? n : 0] = '\0';
        if (char *nl = strchr(comm, '\n'))
            *nl = '\0';
    }
    return comm;
}

// Appends "PID NAME exit STATUS" or "PID NAME signal N" of a process that the command left
// behind to DIR/exits.log, so that tests can see how a daemon ended.
void note_exit(pid_t pid, const std::string &name, int status)
{
    char line[160];
    int len = WIFSIGNALED(status) ? snprintf(line, sizeof line, "%d %s signal %d\n", pid,
                                             name.c_str(), WTERMSIG(status))
                                  : snprintf(line, sizeof line, "%d %s exit %d\n", pid,
                                             name.c_str(), WEXITSTATUS(status));
    qel::unique_fd out{open((std::string(kBoardMount) + "/exits.log").c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (out) {
        ssize_t w = write(out.get(), line, static_cast<size_t>(len));
        (void)w;
    }
}

// The keeper runs the command and stays while anything it started lives: it adopts orphans
// (a daemon's detached child), keeps their /dev/log drained and reports the command's own
// status through status_fd the moment the command ends.
int keep_board(char **argv, const sigset_t &old_mask, int sfd, int log_sock, int log_out,
               qel::unique_fd status_fd)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    pid_t child = fork();
    if (child < 0) {
        perror("boardsim: fork");
        return 125;
    }
    if (child == 0) {
        status_fd.reset();
        exec_child(argv, old_mask);
    }
    bool child_done = false;
    qel::unique_fd null; // stands in for the caller's standard descriptors once it is gone
    for (;;) {
        pollfd fds[2] = {{log_sock, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            drain_log(log_sock, log_out);
        if (!(fds[1].revents & POLLIN))
            continue;
        signalfd_siginfo si;
        if (read(sfd, &si, sizeof si) != sizeof si)
            continue;
        if ((si.ssi_signo == SIGTERM || si.ssi_signo == SIGHUP) && !child_done)
            kill(child, static_cast<int>(si.ssi_signo));
        for (;;) {
            siginfo_t info{};
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid == 0)
                break;
            pid_t pid = info.si_pid;
            std::string name = process_name(pid);
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != pid)
                break;
            if (pid != child)
                note_exit(pid, name, status);
            if (pid == child) {
                drain_log(log_sock, log_out);
                ssize_t w = write(status_fd.get(), &status, sizeof status);
                (void)w;
                status_fd.reset();
                // Nothing of the caller's stays open in a keeper that outlives the command.
                null.reset(open("/dev/null", O_RDWR | O_CLOEXEC));
                for (int fd = 0; fd < 3 && null; fd++)
                    dup2(null.get(), fd);
                child_done = true;
            }
        }
        siginfo_t any{};
        if (child_done && waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) < 0 &&
            errno == ECHILD)
            break;
    }
    drain_log(log_sock, log_out);
    return 0;
}

} // namespace

int cmd_run(const std::string &dir_arg, char **argv)
{
    char real[PATH_MAX];
    if (!realpath(dir_arg.c_str(), real) || !exists(std::string(real) + "/board.conf")) {
        fprintf(stderr, "boardsim: %s: not a board (run boardsim init first)\n", dir_arg.c_str());
        return 2;
    }
    std::string dir = real;
    Namespace ns(dir);
    qel::unique_fd log_sock;
    try {
        set_up(dir, ns);
        log_sock = open_log_socket();
    } catch (const RunError &e) {
        fprintf(stderr, "boardsim: %s\n", e.what.c_str());
        return 125;
    }
    qel::unique_fd log_out{open((std::string(kBoardMount) + "/syslog.log").c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};

    sigset_t mask, old_mask;
    sigemptyset(&mask);
    for (int s : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, &old_mask);
    qel::unique_fd sfd{signalfd(-1, &mask, SFD_CLOEXEC)};
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) < 0) {
        perror("boardsim: pipe");
        return 125;
    }
    qel::unique_fd status_in{status_pipe[0]}, status_out{status_pipe[1]};
    pid_t keeper = fork();
    if (keeper < 0) {
        perror("boardsim: fork");
        return 125;
    }
    if (keeper == 0) {
        status_in.reset();
        for (Tty &t : g_ttys)
            t.master.reset();
        _exit(keep_board(argv, old_mask, sfd.get(), log_sock.get(), log_out.get(),
                         std::move(status_out)));
    }
    status_out.reset();
    log_sock.reset();
    std::vector<pid_t> models = start_tty_models(kBoardMount, old_mask);
    auto stop_models = [&models] {
        for (pid_t pid : models) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    };

    // The command's status comes from the keeper as soon as the command ends, even when
    // processes it left behind (a daemon) keep the keeper going.
    for (;;) {
        pollfd fds[2] = {{status_in.get(), POLLIN, 0}, {sfd.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            stop_models();
            return 125;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo si;
            if (read(sfd.get(), &si, sizeof si) == sizeof si &&
                (si.ssi_signo == SIGTERM || si.ssi_signo == SIGHUP))
                kill(keeper, static_cast<int>(si.ssi_signo));
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            int status = 0;
            ssize_t n = read(status_in.get(), &status, sizeof status);
            stop_models();
            if (n != sizeof status)
                return 125;
            if (WIFSIGNALED(status))
                return 128 + WTERMSIG(status);
            return WEXITSTATUS(status);
        }
    }
}

} // namespace boardsim
