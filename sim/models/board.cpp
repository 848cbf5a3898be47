// Board state directory: configuration, shared mappings, lock and trace.
#include "board.h"
#include "qel/raii.h"
#include "registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace boardsim
{

namespace
{

// Opens a board directory and gives access to its devices, lines, memory regions and trace.
// Board::open runs a loader for each board.conf entry; device state files are mapped shared, so
// processes that open the same board see each other's changes. A bus access asks target, which
// weighs absence, the select line and an armed failure before it hands out a model. The file lock
// taken by lock orders work between processes, and trace takes it for itself. Models and registers
// use the mapped memory, so the destructor drops them before unmapping.
class FailTarget : public I2cTarget
{
  public:
    // A positive errno, set by target just before it returns this object; transfer hands it back
    // negated.
    int err = EIO;
    int transfer(std::span<I2cMsg>, uint64_t) override { return -err; }
};
// One object serves all failing devices, so its error holds only until target arms it again.
FailTarget g_fail;

void *map_file(const std::string &path, size_t *len)
{
    qel::unique_fd fd{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (!fd)
        return nullptr;
    struct stat sb;
    void *p = MAP_FAILED;
    // An empty file is not mapped, since mmap refuses a length of zero. len is written only on
    // success.
    if (fstat(fd.get(), &sb) == 0 && sb.st_size > 0)
        p = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                 fd.get(), 0);
    // The mapping outlives its descriptor.
    fd.reset();
    if (p == MAP_FAILED)
        return nullptr;
    *len = static_cast<size_t>(sb.st_size);
    return p;
}

// Past its bound a log (the trace, programs.log) keeps its newest records that fit in half
// the bound, moved to the front of the file; so every byte is copied about once more, however
// long a tool loops. Writers append, so their next record lands at the new end. Runs with the
// board locked. Returns how many bytes went from the front.
uint64_t trim_log(const std::string &path, uint64_t end, uint64_t max)
{
    // A descriptor of our own: a writer's one may append whatever offset it is given.
    qel::unique_fd fd{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (!fd)
        return 0;
    char buf[1 << 16];
    // The first record that begins at or after the cut.
    uint64_t cut = end - max / 2;
    // Still equal to end after the search means that no record begins past the cut, and then the
    // whole log goes.
    uint64_t from = end;
    // The search starts one byte early, so that a record beginning exactly at the cut is kept.
    // With end 1000 and max 800 the cut is 600 and the search starts at 599; a newline at 619
    // gives from = 620. Callers pass an end above max, so the cut cannot wrap.
    for (uint64_t pos = cut - 1; pos < end && from == end;) {
        ssize_t n = pread(fd.get(), buf, std::min<uint64_t>(sizeof buf, end - pos),
                          static_cast<off_t>(pos));
        if (n <= 0)
            break;
        if (const void *nl = memchr(buf, '\n', static_cast<size_t>(n)))
            from = pos + static_cast<uint64_t>(static_cast<const char *>(nl) - buf) + 1;
        pos += static_cast<uint64_t>(n);
    }
    uint64_t dropped = from, to = 0;
    // The target stays behind the source, so copying front to back never overwrites unread bytes.
    // In the example 380 bytes move to the front, the file is cut to 380 and 620 is returned.
    while (from < end) {
        ssize_t n = pread(fd.get(), buf, std::min<uint64_t>(sizeof buf, end - from),
                          static_cast<off_t>(from));
        if (n <= 0 || pwrite(fd.get(), buf, static_cast<size_t>(n), static_cast<off_t>(to)) != n)
            break;
        from += static_cast<uint64_t>(n);
        to += static_cast<uint64_t>(n);
    }
    int r = ftruncate(fd.get(), static_cast<off_t>(to));
    (void)r;
    return dropped;
}

} // namespace

std::string state_path(const std::string &dir, int bus, uint16_t addr)
{
    char name[64];
    // Bus 3 and address 0x50 give /state/i2c-3-0x50.
    snprintf(name, sizeof name, "/state/i2c-%d-0x%02x", bus, addr);
    return dir + name;
}

std::string adapter_node_path(const std::string &dir, int bus)
{
    return dir + "/dev/i2c-" + std::to_string(bus);
}

std::string cpld_state_path(const std::string &dir, char id)
{
    return dir + "/state/cpld-" + std::string(1, id);
}

std::string mdio_state_path(const std::string &dir, int bus, int addr)
{
    char name[64];
    snprintf(name, sizeof name, "/state/mdio-%d-0x%02x", bus, addr);
    return dir + name;
}

std::string npu_settings_path(const std::string &dir)
{
    return dir + "/state/npu.conf";
}

std::string mem_state_path(const std::string &dir, uint64_t base)
{
    char name[64];
    snprintf(name, sizeof name, "/state/mem-%llx", static_cast<unsigned long long>(base));
    return dir + name;
}

int cpld_slot(char id)
{
    // The slot is an index into cplds_; callers must test for -1 before using it.
    return id == '0' ? 0 : id == 'A' ? 1 : id == 'B' ? 2 : -1;
}

int write_state_file(const std::string &path, const void *data, size_t len)
{
    qel::unique_fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!fd)
        return -errno;
    bool ok = write(fd.get(), data, len) == static_cast<ssize_t>(len);
    fd.reset();
    // A short write may leave errno at 0, and EIO then stands in so that a failure is not returned
    // as 0.
    return ok ? 0 : -(errno ? errno : EIO);
}

int create_device_state(const std::string &path, const std::vector<uint8_t> &data)
{
    DeviceState st{};
    st.magic = kDeviceMagic;
    st.data_size = static_cast<uint32_t>(data.size());
    qel::unique_fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!fd)
        return -errno;
    // Header first, data straight after: add_device finds the data by skipping
    // sizeof(DeviceState).
    bool ok = write(fd.get(), &st, sizeof st) == static_cast<ssize_t>(sizeof st) &&
              write(fd.get(), data.data(), data.size()) == static_cast<ssize_t>(data.size());
    fd.reset();
    return ok ? 0 : -(errno ? errno : EIO);
}

Board::~Board()
{
    // The models go before the state they live in.
    devices_.clear();
    mdio_.clear();
    parts_.clear();
    ports_.reset();
    // The register models go before the memory they work on is unmapped.
    for (auto &c : cplds_)
        c.regs.reset();
    for (auto &[p, len] : maps_)
        munmap(p, len);
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
    if (trace_fd_ >= 0)
        ::close(trace_fd_);
}

void *Board::map_state(const std::string &path, size_t min_len, std::string *err)
{
    size_t len = 0;
    void *p = map_file(path, &len);
    // Kept now because the munmap below may change errno.
    int e = errno;
    // A file that is too short is refused here, because touching memory past its end later would
    // kill the process.
    if (p && len < min_len) {
        munmap(p, len);
        p = nullptr;
        e = EINVAL;
    }
    if (!p) {
        if (err)
            *err = path + ": " + strerror(e);
        return nullptr;
    }
    // The destructor unmaps what is listed here, so the pointer is good for the life of the Board.
    maps_.emplace_back(p, len);
    return p;
}

Device *Board::add_device(const std::string &kind, int bus, uint16_t addr, size_t state_len,
                          size_t data_len, std::string *err, const std::string &state)
{
    // Bus addresses have seven bits. This refusal leaves err untouched, unlike those below.
    if (bus < 0 || bus >= kI2cBuses || addr > 0x7f)
        return nullptr;
    // A state path given by the caller replaces the one made from bus and address.
    std::string path = state.empty() ? state_path(dir_, bus, addr) : state;
    void *p = map_state(path, sizeof(DeviceState) + state_len, err);
    if (!p)
        return nullptr;
    auto d = std::make_unique<Device>();
    d->bus = bus;
    d->addr = addr;
    d->kind = kind;
    d->data_len = data_len;
    d->st = static_cast<DeviceState *>(p);
    d->data = static_cast<uint8_t *>(p) + sizeof(DeviceState);
    // On a mismatch the mapping stays in maps_ and goes with the Board.
    if (d->st->magic != kDeviceMagic) {
        if (err)
            *err = path + ": " + strerror(EINVAL);
        return nullptr;
    }
    devices_.push_back(std::move(d));
    // The list holds pointers to devices, so this one stays valid when the list grows.
    return devices_.back().get();
}

void Board::set_adapter(int bus, const Adapter &a)
{
    if (bus >= 0 && bus < kSwitchBuses)
        adapters_[bus] = a;
}

void Board::set_gpio_lines(int chip, int lines)
{
    if (chip >= 0 && chip < kGpioChips)
        gpio_lines_[chip] = lines;
}

Cpld *Board::cpld_slot_of(char id)
{
    int slot = cpld_slot(id);
    // Gives the slot even while it has no registers yet; cpld() gives only slots that have them.
    return slot >= 0 ? &cplds_[slot] : nullptr;
}

void Board::add_mdio(int bus, int addr, std::unique_ptr<MdioDevice> dev)
{
    auto m = std::make_unique<MdioSlot>();
    m->bus = bus;
    m->addr = addr;
    m->dev = std::move(dev);
    mdio_.push_back(std::move(m));
}

void Board::add_part(const std::string &key, std::unique_ptr<Part> part)
{
    parts_.emplace_back(key, std::move(part));
}

int Board::open(const std::string &dir, std::string *err)
{
    auto fail = [&](int e, const std::string &what) {
        if (err)
            *err = what + ": " + strerror(e);
        return -e;
    };
    dir_ = dir;
    // -1 marks a chip the configuration has not named, and gpio_lines hands it out as no such
    // chip.
    for (int &n : gpio_lines_)
        n = -1;
    std::ifstream conf(dir + "/board.conf");
    if (!conf)
        return fail(ENOENT, dir + "/board.conf");
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key.empty() || key[0] == '#')
            continue;
        const DeviceKind *k = kind_of_conf_key(key);
        std::string why;
        // The loader reads the rest of the line from the same stream. An unknown key, or one
        // without a loader, counts as EINVAL.
        int r = k && k->load ? k->load(*this, key, in, &why) : -EINVAL;
        if (r < 0) {
            // A loader's own text is passed on as it is; without one the message quotes the whole
            // line.
            if (why.empty())
                return fail(-r, "board.conf: " + line);
            if (err)
                *err = why;
            return r;
        }
    }
    // The GPIO and fault tables, the lock and the trace are set up after the loaders have run, so
    // a loader must not use them.
    gpio_ = static_cast<GpioLine *>(map_state(dir + "/state/gpio", kGpioStateSize, err));
    if (!gpio_)
        return -EINVAL;
    faults_ = static_cast<Fault *>(map_state(dir + "/state/faults", kFaultStateSize, err));
    if (!faults_)
        return -EINVAL;
    lock_fd_ = ::open((dir + "/state/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0)
        return fail(errno, dir + "/state/lock");
    // Appending lets several processes write to one trace without overwriting each other's
    // records.
    trace_fd_ =
        ::open((dir + "/trace.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (trace_fd_ < 0)
        return fail(errno, dir + "/trace.log");
    return 0;
}

Board *board_from_env()
{
    static Board *board;
    static bool tried;
    // The first call decides for the whole process: a failure is reported once and later calls
    // return null. A board that opened is kept until the process ends.
    if (!tried) {
        tried = true;
        const char *dir = getenv("BOARDSIM_DIR");
        auto *b = new Board;
        std::string err;
        if (dir && *dir && b->open(dir, &err) == 0)
            board = b;
        else if (dir && *dir)
            fprintf(stderr, "boardsim: %s\n", err.c_str());
        if (!board)
            delete b;
    }
    return board;
}

const Adapter &Board::adapter(int bus) const
{
    static const Adapter none;
    return bus >= 0 && bus < kSwitchBuses ? adapters_[bus] : none;
}

int Board::fault(const std::string &key)
{
    for (int i = 0; i < kFaults; i++) {
        Fault &f = faults_[i];
        // The key is compared before the count goes down, so other keys do not use it up. Armed
        // with 3, two matching calls return 0, the third returns the error, and the slot is free
        // again.
        if (f.countdown != 0 && key == f.key && --f.countdown == 0)
            return f.err;
    }
    return 0;
}

int Board::arm_fault(const std::string &key, uint32_t n, int err)
{
    // A key that does not fit is refused, since a cut one would never match in fault().
    if (key.size() >= sizeof faults_[0].key)
        return -EINVAL;
    Fault *slot = nullptr;
    // Takes the first slot that has this key or is spent. An n of 0 leaves the slot disarmed.
    for (int i = 0; i < kFaults && !slot; i++)
        if (key == faults_[i].key || faults_[i].countdown == 0)
            slot = &faults_[i];
    if (!slot)
        return -ENOSPC;
    snprintf(slot->key, sizeof slot->key, "%s", key.c_str());
    slot->countdown = n;
    slot->err = err;
    return 0;
}

namespace
{
const Board::MemRegion *region_of(const std::vector<Board::MemRegion> &regions, uint64_t addr,
                                  uint64_t len)
{
    // Written without addr + len, which could wrap. For base 0x1000 and size 0x100, address 0x10f0
    // with length 0x10 fits, as 0xf0 <= 0xf0; length 0x11 does not, as 0xf0 > 0xef.
    for (const auto &m : regions)
        if (addr >= m.base && len <= m.size && addr - m.base <= m.size - len)
            return &m;
    return nullptr;
}
} // namespace

const Board::MemRegion *Board::mem_region(uint64_t addr, uint64_t len) const
{
    return region_of(mem_, addr, len);
}

const Board::MemRegion *Board::npu_bar(uint64_t addr, uint64_t len) const
{
    return region_of(npu_, addr, len);
}

void Board::cpld_written(const RegFile &regs, uint8_t reg, uint32_t value)
{
    for (const Cpld &c : cplds_) {
        // The register file is known by its address, which tells the hooks which CPLD was written.
        // set_line changes values directly and does not come through here.
        if (c.regs.get() == &regs) {
            for (CpldWriteHook *h : cpld_hooks_)
                h->written(*this, c.id, reg, value);
        }
    }
}

Cpld *Board::cpld(char id)
{
    int slot = cpld_slot(id);
    return slot >= 0 && cplds_[slot].regs ? &cplds_[slot] : nullptr;
}

MdioDevice *Board::mdio(int bus, int addr)
{
    for (auto &m : mdio_)
        if (m->bus == bus && m->addr == addr)
            return m->dev.get();
    return nullptr;
}

Device *Board::device(int bus, uint16_t addr)
{
    for (auto &d : devices_)
        if (d->bus == bus && d->addr == addr)
            return d.get();
    return nullptr;
}

I2cTarget *Board::target(int bus, uint16_t addr)
{
    for (auto &dev : devices_) {
        Device *d = dev.get();
        // The search goes on after an absent or unselected device, so several can share one bus
        // and address.
        if (d->bus != bus || d->addr != addr || d->st->absent)
            continue;
        // A plug-in slot's device, or a module on a shared bus, is reached only while its
        // select line is driven.
        if (d->select.kind && !line_active(d->select))
            continue;
        // Counted only for a device that would answer, so absent or unselected ones do not use up
        // the count. A count of 1 fails the next access, after which the device works again.
        if (d->st->fail_countdown != 0 && --d->st->fail_countdown == 0) {
            g_fail.err = d->st->fail_errno;
            return &g_fail;
        }
        return d->model.get();
    }
    return nullptr;
}

bool Board::line_active(const BoardLine &l)
{
    // A line is active when it stands at l.level, so level 0 describes an active-low line. A
    // missing chip, CPLD or kind reads as not active.
    if (l.kind == 'g') {
        GpioLine *g = gpio(l.chip, l.line);
        return g && g->level == l.level;
    }
    if (l.kind == 'c') {
        Cpld *c = cpld(l.cpld);
        return c && ((c->st->value[l.reg & 0xff] >> (l.bit & 31)) & 1u) ==
                        static_cast<uint32_t>(l.level);
    }
    return false;
}

void Board::set_line(const BoardLine &l, bool active)
{
    // Inactive is the opposite of the line's own level: an active-low line that is released goes
    // to 1.
    uint32_t level = active ? static_cast<uint32_t>(l.level) : !l.level;
    if (l.kind == 'g') {
        if (GpioLine *g = gpio(l.chip, l.line))
            g->level = static_cast<uint8_t>(level);
    } else if (l.kind == 'c') {
        if (Cpld *c = cpld(l.cpld)) {
            uint32_t &v = c->st->value[l.reg & 0xff];
            // The bit is cleared, then set to the level, leaving the others alone: 0xf0 with bit 3
            // raised becomes 0xf8.
            v = (v & ~(1u << (l.bit & 31))) | level << (l.bit & 31);
        }
    }
}

void Board::lock()
{
    // flock does not count, so an inner unlock would drop the lock for the outer holder too. The
    // depth lets trace lock again inside callers that already hold it. A signal only makes the
    // wait start over.
    if (lock_depth_++ == 0)
        while (flock(lock_fd_, LOCK_EX) < 0 && errno == EINTR) {
        }
}

void Board::unlock()
{
    if (--lock_depth_ == 0)
        flock(lock_fd_, LOCK_UN);
}

// Callers hold the board lock, which the trimming at the end needs.
void Board::write_record(const std::string &line)
{
    char stamp[32];
    int n = snprintf(stamp, sizeof stamp, "%llu ", static_cast<unsigned long long>(monotonic_ns()));
    std::string rec(stamp, static_cast<size_t>(n));
    rec += line;
    rec += '\n';
    // One write per record keeps records whole with O_APPEND.
    ssize_t w = write(trace_fd_, rec.data(), rec.size());
    (void)w;
    // An appending write leaves the offset at the end of the file: its size.
    off_t end = lseek(trace_fd_, 0, SEEK_CUR);
    if (end > 0 && static_cast<uint64_t>(end) > trace_max_)
        trim_log(dir_ + "/trace.log", static_cast<uint64_t>(end), trace_max_);
}

// The stand-ins of outside programs log their calls to programs.log; each record is moved
// into the trace before the next bus record, so that the trace keeps the order of events.
void Board::sync_programs()
{
    std::string progs = dir_ + "/programs.log";
    struct stat sb;
    if (stat(progs.c_str(), &sb) < 0 || sb.st_size == 0)
        return;
    // The position reached in programs.log is kept in a file, so that processes sharing the board
    // do not move a record twice.
    qel::unique_fd pos_fd{
        ::open((dir_ + "/state/tracepos").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (!pos_fd)
        return;
    uint64_t size = static_cast<uint64_t>(sb.st_size), off = 0;
    if (pread(pos_fd.get(), &off, sizeof off, 0) != static_cast<ssize_t>(sizeof off) || off > size)
        off = 0; // new, or the log was cut back
    uint64_t was = off;
    if (off < size) {
        std::string chunk(static_cast<size_t>(size - off), '\0');
        qel::unique_fd fd{::open(progs.c_str(), O_RDONLY | O_CLOEXEC)};
        ssize_t n = fd ? pread(fd.get(), chunk.data(), chunk.size(), static_cast<off_t>(off)) : -1;
        fd.reset();
        size_t used = 0;
        if (n > 0) {
            chunk.resize(static_cast<size_t>(n));
            // Only whole lines are moved. From position 100, a chunk of "a\nb\ncd" gives two
            // records and moves the position to 104; cd waits for its newline.
            for (size_t nl; (nl = chunk.find('\n', used)) != std::string::npos; used = nl + 1)
                write_record("prog: " + chunk.substr(used, nl - used));
        }
        off += used;
    }
    // The log has the trace's bound; what goes from its front has been moved in already. The
    // stand-ins append under the board's lock, so none of them writes while it is cut.
    if (size > trace_max_) {
        uint64_t dropped = trim_log(progs, size, trace_max_);
        // The position moves back with the bytes cut from the front: 1000 with 620 dropped becomes
        // 380.
        off = off > dropped ? off - dropped : 0;
    }
    if (off != was) {
        ssize_t w = pwrite(pos_fd.get(), &off, sizeof off, 0);
        (void)w;
    }
}

void Board::trace(const std::string &line)
{
    // Tracing must not change what the traced call hands back to its caller.
    int saved_errno = errno;
    BoardLock hold(*this);
    // A stand-in is a script that runs for milliseconds while its caller waits, so looking
    // at its log once a millisecond keeps the order and spares the fast bus loops a stat.
    uint64_t now = monotonic_ns();
    // The times are in nanoseconds, so this is one millisecond, counted separately by each Board
    // object.
    if (now - programs_checked_ns_ >= 1000000) {
        programs_checked_ns_ = now;
        sync_programs();
    }
    write_record(line);
    errno = saved_errno;
}

int Board::clear_trace()
{
    BoardLock hold(*this);
    // Waiting program records are moved in first and cut away with the rest; otherwise they would
    // turn up in the trace of the next step.
    sync_programs();
    // Writers append: their next record lands at the new end.
    return ftruncate(trace_fd_, 0) < 0 ? -errno : 0;
}

int Board::gpio_lines(int chip) const
{
    return chip >= 0 && chip < kGpioChips ? gpio_lines_[chip] : -1;
}

GpioLine *Board::gpio(int chip, int line)
{
    if (gpio_lines(chip) < 0 || line < 0 || line >= gpio_lines_[chip])
        return nullptr;
    return &gpio_[chip * kGpioLines + line];
}

} // namespace boardsim
