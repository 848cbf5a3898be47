// Locating the BPF file system the connect filter is pinned in.
#pragma once

#include <string>

// Returns the directory of the BPF file system listed in the mount table at
// mounts_path: the last mount exactly at /sys/fs/bpf, else the first other
// bpf mount. Empty when the table cannot be read or has no bpf mount.
std::string find_bpf_fs_dir(const char *mounts_path);
