#!/usr/bin/env bash
# Builds a static 32-bit libdevmapper for the nvram program from Debian's own lvm2 source
# package. The source is fetched through a private apt configuration (its own sources list and
# list cache), so the machine's package sources stay untouched. Only the device-mapper library
# is built, without udev, SELinux or blkid. Quick and silent once the stamp exists.
set -euo pipefail

LVM2_VERSION=2.03.16-2
cache=${QEL_LIBDM_CACHE:-/var/cache/qel/libdevmapper-i386}
stamp=$cache/.done-$LVM2_VERSION
[ -e "$stamp" ] && [ -e "$cache/lib/libdevmapper.a" ] && exit 0

echo "nvram.sh: building static i386 libdevmapper from lvm2 $LVM2_VERSION into $cache"
work=$cache/work
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$cache/lib" "$cache/include"
echo 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main' \
	>"$work/apt/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
	-o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
	-o APT::Sandbox::User=root -q)
apt-get "${apt_opts[@]}" update >"$work/apt.log" 2>&1
# The archive keeps only the current version of a source package: fall back to it once the
# tested one has been superseded by a point release.
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "lvm2=$LVM2_VERSION" >>"$work/apt.log" 2>&1) ||
	(cd "$work" && apt-get "${apt_opts[@]}" source --download-only lvm2 >>"$work/apt.log" 2>&1)
(cd "$work" && dpkg-source -x lvm2_*.dsc src >>"$work/apt.log" 2>&1)

cd "$work/src"
CC="gcc -m32" CFLAGS="-O2 -D_FILE_OFFSET_BITS=64" ./configure --host=i686-linux-gnu \
	--enable-static_link --disable-selinux --disable-udev_sync --disable-blkid_wiping \
	--disable-readline --disable-systemd-journal --disable-notify-dbus \
	--with-cache=none --with-thin=none --with-vdo=none --with-writecache=none \
	>"$work/configure.log" 2>&1
make -j"$(nproc)" -C libdm >"$work/make.log" 2>&1
install -m 0644 libdm/ioctl/libdevmapper.a "$cache/lib/libdevmapper.a"
install -m 0644 libdm/libdevmapper.h "$cache/include/libdevmapper.h"
rm -rf "$work"
touch "$stamp"
echo "nvram.sh: done"
