/* Layout of the simulated NPU's shared region, shared by the simulator (npu-sim) and the
 * guest helper module (npu_sim_bars). Offsets are from the start of the region. */
#ifndef NPU_SHM_H
#define NPU_SHM_H

#define NPU_SHM_SIZE 0x400000

/* Where the guest helper lays the PF's BARs. */
#define NPU_BAR0_START 0x0
#define NPU_BAR0_LEN 0x20000
#define NPU_BAR2_START 0x100000
#define NPU_BAR2_LEN 0x2ff000
#define NPU_BAR4_START 0x3ff000
#define NPU_BAR4_LEN 0x1000

/* The driver's window: from BAR2's end less 0x104000, 0x103000 long; barmap at 0x102000. */
#define NPU_WIN_START (NPU_BAR2_START + NPU_BAR2_LEN - 0x104000)
#define NPU_BARMAP (NPU_WIN_START + 0x102000)

/* Control mailbox between the guest's tests and the simulator, outside every BAR. The
 * guest writes cmd and arg, then seq; the simulator answers with result, then ack = seq. */
#define NPU_MBOX 0x20000
#define NPU_MBOX_SEQ 0x0
#define NPU_MBOX_CMD 0x4
#define NPU_MBOX_ARG 0x8
#define NPU_MBOX_ACK 0xc
#define NPU_MBOX_RESULT 0x10

enum npu_mbox_cmd {
    NPU_CMD_SCENARIO = 1,    /* lay the NPU state afresh; arg: NPU_SC_* bits */
    NPU_CMD_RELEASE = 2,     /* write the barmap magic held back by NPU_SC_HOLD */
    NPU_CMD_PUBLISH = 3,     /* publish the doorbells held back by NPU_SC_DEFER_PUBLISH */
    NPU_CMD_RAISE = 4,       /* raise MSI-X vector arg */
    NPU_CMD_RINGS = 5,       /* result: times host-to-target doorbell arg was rung */
    NPU_CMD_RAM_READ = 6,    /* result: the u32 at guest-physical address arg */
    NPU_CMD_FLAGS = 7,       /* result: the handshake flags word */
    NPU_CMD_CLEAR_FLAGS = 8, /* clear the flag bits in arg */
    /* The management link ("mvmgmt" window). */
    NPU_CMD_MGMT_PATTERN = 9,  /* write arg into the presence pattern word */
    NPU_CMD_MGMT_MODE = 10,    /* arg: NPU_MGMT_* bits */
    NPU_CMD_MGMT_STATE = 11,   /* write link state arg with the change flag (0x81: NPU stops) */
    NPU_CMD_MGMT_INJECT = 12,  /* queue a frame of arg bytes (length word arg) to the host */
    NPU_CMD_MGMT_PING = 13,    /* the peer sends arg echo requests; result 1 if it knows no host */
    NPU_CMD_MGMT_STAT = 14,    /* result: counter arg (NPU_MGMT_STAT_*) */
    NPU_CMD_MGMT_RX_PUSH = 15, /* write arg as the receive queue's push; result: the old one */
};

/* Behaviour of the NPU's side of the management link. */
enum npu_mgmt_mode {
    NPU_MGMT_MUTE_READY = 1 << 0, /* never answer 0x82 (host queues ready) */
    NPU_MGMT_MUTE_STOP = 1 << 1,  /* never answer 0x81 (host stops) */
};

enum npu_mgmt_stat {
    NPU_MGMT_STAT_TX = 0,         /* frames taken from the host's transmit queue */
    NPU_MGMT_STAT_RX = 1,         /* frames put into the host's receive queue */
    NPU_MGMT_STAT_TX_MIN_LEN = 2, /* shortest length taken from the transmit queue */
    NPU_MGMT_STAT_ECHO_SEEN = 3,  /* replies to the peer's echo requests */
    NPU_MGMT_STAT_ECHO_ANSWERED = 4,
    NPU_MGMT_STAT_STATE = 5, /* the link state word */
};

enum npu_scenario {
    NPU_SC_HOLD = 1 << 0,          /* barmap magic only on NPU_CMD_RELEASE */
    NPU_SC_BAD_VERSION = 1 << 1,   /* version word 0x00010005 */
    NPU_SC_NO_CTRL = 1 << 2,       /* no barmap entry for "ctrl" */
    NPU_SC_NO_COOKIE = 1 << 3,     /* handshake cookie not written */
    NPU_SC_DEFER_PUBLISH = 1 << 4, /* doorbells only on NPU_CMD_PUBLISH */
    NPU_SC_MISSING_DBELL = 1 << 5, /* doorbell entry 4 left unpublished */
    NPU_SC_BAD_DBELL = 1 << 6,     /* doorbell entry 3 points past the end of BAR4 */
    NPU_SC_NO_NWA = 1 << 7,        /* no barmap entry for "nwa" */
    NPU_SC_BAD_WINDOW = 1 << 8,    /* "mvmgmt" window reaches past its mapping */
    NPU_SC_SHORT_CTRL = 1 << 9,    /* "ctrl" window too short for the handshake record */
};

/* The "mvmgmt" window (BAR2 window offset 0x1000, see npu_sim.cpp's windows). */
#define NPU_MGMT_WIN (NPU_WIN_START + 0x1000)

/* Host-to-target doorbell k: BAR4 offset and the value the host writes. */
#define NPU_DBELL_OFFSET(k) (0x100 + 8 * (k))
#define NPU_DBELL_DATA(k) (0xdb000000u + (k))
#define NPU_DBELL_NR 5

#endif /* NPU_SHM_H */
