#!/usr/bin/env bash
# Kernel images for the test VM: for every installed amd64 header set of a 6.1 or 6.12 kernel,
# fetch the matching image package into a cache and unpack it there (nothing is installed, no
# boot loader or initramfs hook runs). The test VM boots <cache>/<version>/vmlinuz and takes
# distribution modules from <cache>/<version>/root/lib/modules/<version>.
# Idempotent: a version whose stamp exists is skipped.
set -euo pipefail
cache=${QEL_KERNEL_CACHE:-/var/cache/qel-kernels}
mkdir -p "$cache"

for hdr in /usr/src/linux-headers-6.1.*-amd64 /usr/src/linux-headers-6.12.*-amd64; do
	[ -d "$hdr" ] || continue
	ver=${hdr#/usr/src/linux-headers-}
	dest=$cache/$ver
	[ -e "$dest/.stamp" ] && continue
	pkg=linux-image-$ver-unsigned
	if ! apt-cache show "$pkg" >/dev/null 2>&1; then
		pkg=linux-image-$ver
	fi
	tmp=$(mktemp -d)
	trap 'rm -rf "$tmp"' EXIT
	echo "kernel.sh: fetching $pkg"
	(cd "$tmp" && apt-get -o DPkg::Lock::Timeout=900 download "$pkg" >/dev/null 2>&1) ||
		{ apt-get -o DPkg::Lock::Timeout=900 update >/dev/null &&
		  (cd "$tmp" && apt-get download "$pkg" >/dev/null); }
	rm -rf "$dest"
	mkdir -p "$dest/root"
	dpkg-deb -x "$tmp"/*.deb "$dest/root"
	ln -sf "root/boot/vmlinuz-$ver" "$dest/vmlinuz"
	# The package leaves modules.dep to its post-install step; the VM runner needs it.
	depmod -b "$dest/root" "$ver"
	touch "$dest/.stamp"
	rm -rf "$tmp"
	trap - EXIT
done
