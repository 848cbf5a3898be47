/*
 * Scans the mount table once, front to back, remembering two candidates and choosing between them
 * only after the last entry.
 */
#include "bpf_fs.h"

#include <mntent.h>
#include <stdio.h>
#include <string.h>

#include "qel/raii.h"

std::string find_bpf_fs_dir(const char *mounts_path)
{
    qel::handle_ptr<FILE, endmntent> mounts(setmntent(mounts_path, "r"));
    if (!mounts)
        return {};

    std::string preferred;
    std::string first_other;
    while (const mntent *m = getmntent(mounts.get())) {
        if (strcmp(m->mnt_type, "bpf") != 0)
            continue;
        // getmntent may reuse its storage, so the directory is copied into a string before the
        // next call.
        if (strcmp(m->mnt_dir, "/sys/fs/bpf") == 0)
            preferred = m->mnt_dir;
        else if (first_other.empty())
            first_other = m->mnt_dir;
    }
    return preferred.empty() ? first_other : preferred;
}
