// npu-connect-guard: loads the NPU connect filter, attaches it to its LSM hook
// and pins the link in the BPF file system, so that the filter stays in force
// after this program exits.
#include "bpf_fs.h"
#include "embed_object.h"

#include <bpf/libbpf.h>
#include <errno.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "qel/raii.h"

// The compiled BPF object, linked into read-only data at build time.
EMBED_OBJECT(npu_addr_filter_obj, NPU_ADDR_FILTER_OBJ);

namespace
{

constexpr const char *prog_name = "npu_addr_filter";

int debug_enabled = 0;

int print_library_message(enum libbpf_print_level level, const char *format, va_list args)
{
    if (!debug_enabled)
        return 0;
    return vfprintf(stderr, format, args);
}

void usage(const char *argv0)
{
    printf("Usage: %s [-d] [-h]\n\n"
           "  -d           Enable debug output.\n"
           "  -h           Display this help information.\n",
           argv0);
}

// Pins the link at pin_path without a moment in which no filter is pinned:
// the new link is pinned beside the old one and renamed over it, so a
// failure leaves the earlier filter in force. On failure errno tells why.
int pin_replacing(bpf_link *link, const char *pin_path)
{
    // The BPF file system refuses names with a dot.
    char tmp_path[4096];
    if (snprintf(tmp_path, sizeof(tmp_path), "%s-new", pin_path) >= (int)sizeof(tmp_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // A run that died between pin and rename leaves its link here.
    unlink(tmp_path);
    if (bpf_link__pin(link, tmp_path) != 0)
        return -1;
    if (rename(tmp_path, pin_path) != 0) {
        qel::errno_keeper keep;
        bpf_link__unpin(link);
        return -1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    static const option long_options[] = {
        {"debug", no_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "dh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            debug_enabled = 1;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }

    libbpf_set_print(print_library_message);

    const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_MEMLOCK, &unlimited);

    char pin_path[4096];
    {
        std::string dir = find_bpf_fs_dir("/proc/mounts");
        if (dir.empty()) {
            fprintf(stderr, "no bpf filesystem mounted; run: mount -t bpf bpf /sys/fs/bpf\n");
            return 1;
        }
        snprintf(pin_path, sizeof(pin_path), "%s/%s", dir.c_str(), prog_name);
    }

    qel::handle_ptr<bpf_object, bpf_object__close> obj(bpf_object__open_mem(
        npu_addr_filter_obj, npu_addr_filter_obj_end - npu_addr_filter_obj, nullptr));
    if (!obj) {
        fprintf(stderr, "open_mem failed: %s\n", strerror(errno));
        return 1;
    }

    if (bpf_object__load(obj.get()) != 0) {
        fprintf(stderr, "load failed: %s\n", strerror(errno));
        return 1;
    }

    bpf_program *prog = bpf_object__find_program_by_name(obj.get(), prog_name);
    if (!prog) {
        fprintf(stderr, "program '%s' not found in object\n", prog_name);
        return 1;
    }

    qel::handle_ptr<bpf_link, bpf_link__destroy> link(bpf_program__attach(prog));
    if (!link) {
        fprintf(stderr, "attach failed: %s\n", strerror(errno));
        return 1;
    }

    if (pin_replacing(link.get(), pin_path) != 0) {
        fprintf(stderr, "pin failed: %s\n", strerror(errno));
        return 1;
    }
    printf("%s attached and pinned at %s\n", prog_name, pin_path);
    return 0;
}
