// Test client for the connect filter, run inside the test VM.
//
//   npu_filter_probe connect [-u UID] [-n] [-l LEN] [-f FLOW] [-s SCOPE] [-x WORD] ADDR PORT
//       UDP connect() as UID (-u) or as root of a nested user namespace (-n),
//       with socket address length LEN, to ADDR with the low bit of its
//       32-bit WORD (0-3) flipped; prints "OK" or the errno name.
//   npu_filter_probe earlier PIN
//       attaches a program that refuses connects to the marker port with
//       EACCES to socket_connect and pins its link at PIN.
//   npu_filter_probe links NAME
//       prints how many BPF links run a program called NAME.
#include "embed_object.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "qel/raii.h"

EMBED_OBJECT(earlier_refusal_obj, EARLIER_REFUSAL_OBJ);

namespace
{

bool write_file(const char *path, const char *text)
{
    qel::unique_fd f{open(path, O_WRONLY)};
    return f && write(f.get(), text, strlen(text)) == (ssize_t)strlen(text);
}

int usage()
{
    fprintf(stderr, "usage: npu_filter_probe connect [-u UID] [-n] [-l LEN] [-f FLOW] [-s SCOPE] "
                    "[-x WORD] ADDR PORT\n"
                    "       npu_filter_probe earlier PIN\n"
                    "       npu_filter_probe links NAME\n");
    return 2;
}

int do_connect(int argc, char **argv)
{
    long uid = -1, len = -1, flip = -1;
    unsigned long flow = 0, scope = 0;
    bool nested = false;
    int c;
    while ((c = getopt(argc, argv, "u:nl:f:s:x:")) != -1) {
        switch (c) {
        case 'u':
            uid = strtol(optarg, nullptr, 0);
            break;
        case 'n':
            nested = true;
            break;
        case 'l':
            len = strtol(optarg, nullptr, 0);
            break;
        case 'f':
            flow = strtoul(optarg, nullptr, 0);
            break;
        case 's':
            scope = strtoul(optarg, nullptr, 0);
            break;
        case 'x':
            flip = strtol(optarg, nullptr, 0) & 3;
            break;
        default:
            return usage();
        }
    }
    if (argc - optind != 2)
        return usage();
    const char *addr = argv[optind];
    unsigned port = strtoul(argv[optind + 1], nullptr, 0);

    sockaddr_storage ss = {};
    int family;
    if (auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
        inet_pton(AF_INET, addr, &sin->sin_addr) == 1) {
        family = AF_INET;
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        if (len < 0)
            len = sizeof(*sin);
    } else if (auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
               inet_pton(AF_INET6, addr, &sin6->sin6_addr) == 1) {
        family = AF_INET6;
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        sin6->sin6_flowinfo = htonl(flow);
        sin6->sin6_scope_id = scope;
        if (flip >= 0)
            sin6->sin6_addr.s6_addr[4 * flip + 3] ^= 1;
        if (len < 0)
            len = sizeof(*sin6);
    } else {
        fprintf(stderr, "bad address %s\n", addr);
        return 2;
    }

    if (nested) {
        // Root of a child user namespace: uid 0 still maps to 0 outside.
        // Without capabilities outside the new namespace, a process may map
        // only its own ids, and its groups only once setgroups is denied.
        if (unshare(CLONE_NEWUSER) != 0 || !write_file("/proc/self/uid_map", "0 0 1") ||
            !write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/gid_map", "0 0 1")) {
            perror("user namespace");
            return 2;
        }
    }
    if (uid >= 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
        perror("setresuid");
        return 2;
    }

    qel::unique_fd s{socket(family, SOCK_DGRAM, 0)};
    if (!s) {
        perror("socket");
        return 2;
    }
    if (connect(s.get(), reinterpret_cast<sockaddr *>(&ss), len) == 0)
        printf("OK\n");
    else
        printf("%s\n", strerrorname_np(errno));
    return 0;
}

int do_earlier(const char *pin)
{
    qel::handle_ptr<bpf_object, bpf_object__close> obj(bpf_object__open_mem(
        earlier_refusal_obj, earlier_refusal_obj_end - earlier_refusal_obj, nullptr));
    if (!obj || bpf_object__load(obj.get()) != 0) {
        perror("load");
        return 1;
    }
    qel::handle_ptr<bpf_link, bpf_link__destroy> link(
        bpf_program__attach(bpf_object__find_program_by_name(obj.get(), "earlier_refusal")));
    if (!link || bpf_link__pin(link.get(), pin) != 0) {
        perror("attach/pin");
        return 1;
    }
    return 0;
}

int do_links(const char *name)
{
    unsigned count = 0;
    for (__u32 id = 0; bpf_link_get_next_id(id, &id) == 0;) {
        qel::unique_fd link{bpf_link_get_fd_by_id(id)};
        bpf_link_info info = {};
        __u32 len = sizeof(info);
        if (!link || bpf_obj_get_info_by_fd(link.get(), &info, &len) != 0)
            continue;
        qel::unique_fd prog{bpf_prog_get_fd_by_id(info.prog_id)};
        bpf_prog_info pinfo = {};
        len = sizeof(pinfo);
        if (!prog || bpf_obj_get_info_by_fd(prog.get(), &pinfo, &len) != 0)
            continue;
        if (strcmp(pinfo.name, name) == 0)
            count++;
    }
    printf("%u\n", count);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    if (cmd == "connect")
        return do_connect(argc - 1, argv + 1);
    if (cmd == "earlier" && argc == 3)
        return do_earlier(argv[2]);
    if (cmd == "links" && argc == 3)
        return do_links(argv[2]);
    return usage();
}
