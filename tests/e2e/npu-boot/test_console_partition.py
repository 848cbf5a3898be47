"""npu-console's default work: which partitions carry software that matches the bootloader,
and the switch of the boot partition that follows."""
import pytest

UBOOT = "U-Boot 2020.10-10.1.2 (Mar 03 2024 - 10:00:00)"
MATCH, OTHER = "SDK-10.1.2PR", "SDK10.0.9"
SDK = "`cat {root}/etc/tovrak/version-sdk | sed s/SDK-// | sed s/SDK// | sed s/PR//`"


def npu(boot, sdk1, sdk2, sdk3):
    return {"console": {"stage": "shell", "boot": boot, "uboot": UBOOT,
                        "sdk": {1: sdk1, 2: sdk2, 3: sdk3}}}


def commands(b):
    """The commands typed, each checked to be followed by its "echo $?"."""
    typed = [l[len("console <- "):] for l in b.trace("console <- ")]
    assert typed[0] == ""
    cmds = typed[1::2]
    assert typed[2::2] == ["echo $?"] * len(cmds)
    return cmds


def test_running_from_2_with_1_not_matching_switches_to_3(make_board):
    # Partition 2 matches as well; from 2 the choice is 3.
    b = make_board(npu(2, OTHER, MATCH, MATCH))
    p = b.run("npu-console")
    assert (p.returncode, p.stderr) == (0, "")
    assert p.stdout == ("Current boot partition is 2\nU-Boot/SDK mismatch on partition 1\n"
                        "Switched to boot from partition 3\n")
    assert commands(b) == [
        "export TERM=",
        "export BOOT_PART=`lsblk -l | grep '/$' | cut -d'p' -f2 | cut -d' ' -f1`",
        "[ $BOOT_PART -eq 1 ]", "[ $BOOT_PART -eq 2 ]", "[ $BOOT_PART -eq 3 ]",
        "export BOOT_BLK=`lsblk -l | grep '/$' | cut -d'p' -f1 | cut -d'k' -f2`",
        "qel-remount.sh rw; rm -f /etc/vxversion; sync; qel-remount.sh ro",
        "mkdir /tmp/mnt1; mount /dev/mmcblk${BOOT_BLK}p1 /tmp/mnt1",
        "export SDK_VER1=" + SDK.format(root="/tmp/mnt1"),
        "mkdir /tmp/mnt3; mount /dev/mmcblk${BOOT_BLK}p3 /tmp/mnt3",
        "rm -f /tmp/mnt3/etc/vxversion; sync",
        "export SDK_VER3=" + SDK.format(root="/tmp/mnt3"),
        'export UBOOT_VER=`strings /dev/mtd0 | grep "U-Boot 20" | head -n1`',
        "export SDK_VER${BOOT_PART}=" + SDK.format(root=""),
        "echo ${UBOOT_VER} | grep ${SDK_VER1} >/dev/null 2>&1",
        "echo ${UBOOT_VER} | grep ${SDK_VER2} >/dev/null 2>&1",
        "echo ${UBOOT_VER} | grep ${SDK_VER3} >/dev/null 2>&1",
        "qel-rootfs-set-boot.sh 3",
        "sync; umount /tmp/mnt1",
        "sync; umount /tmp/mnt3",
    ]
    # Nothing left mounted; /etc/vxversion gone from the running partition and partition 3.
    assert "stage=shell boot=2 next_boot=3 mounted=0 vxversion=2" in b.ctl("console").stdout


@pytest.mark.parametrize("boot, sdk, out, next_boot", [
    # From 1 with 1 not matching nothing is switched, whatever 2 and 3 hold.
    (1, (OTHER, MATCH, MATCH), "Current boot partition is 1\n"
                               "U-Boot/SDK mismatch on partition 1\n", 1),
    # Partition 1 matching wins from anywhere.
    (3, (MATCH, OTHER, MATCH), "Current boot partition is 3\n"
                               "U-Boot/SDK mismatch on partition 2\n"
                               "Switched to boot from partition 1\n", 1),
])
def test_partition_choice(make_board, boot, sdk, out, next_boot):
    b = make_board(npu(boot, *sdk))
    p = b.run("npu-console")
    assert (p.returncode, p.stdout, p.stderr) == (0, out, "")
    assert f"next_boot={next_boot} mounted=0" in b.ctl("console").stdout
