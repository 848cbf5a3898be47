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
    /* The host NIC ("giu" window). */
    NPU_CMD_GIU_RESET = 16,     /* forget the host NIC and lay the area afresh; arg: NPU_GIU_RESET_* */
    NPU_CMD_GIU_READY = 17,     /* set the device-ready bit held back by NPU_GIU_RESET_HOLD */
    NPU_CMD_GIU_MODE = 18,      /* arg: NPU_GIU_* failure bits */
    NPU_CMD_GIU_FAIL_CODE = 19, /* the command code the reply failures apply to (0: all) */
    NPU_CMD_GIU_CAPS = 20,      /* capability reply: buf_size (arg & 0xffff), DMA engines (arg >> 16) */
    NPU_CMD_GIU_LOG = 21,       /* result: code of command number arg since the reset, else ~0 */
    NPU_CMD_GIU_LOG_COUNT = 22, /* result: commands since the reset */
    NPU_CMD_GIU_NOTIFY = 23,    /* unsolicited notification: code (arg >> 16), u32 (arg & 0xffff) */
    NPU_CMD_GIU_STAT = 24,      /* result: counter arg (NPU_GIU_STAT_*) */
    NPU_CMD_GIU_PAYLOAD = 25,   /* result: u32 (arg & 0xff) of the last payload of code arg >> 8 */
    NPU_CMD_GIU_PING = 26,      /* the peer sends arg echo requests to port id of the last frame */
    /* The network agent's mailbox ("nwa" window). */
    NPU_CMD_NWA_RESET = 27,       /* lay the mailbox afresh; arg: NPU_NWA_RESET_* */
    NPU_CMD_NWA_RELEASE = 28,     /* write the magic held back by NPU_NWA_RESET_HOLD */
    NPU_CMD_NWA_MODE = 29,        /* arg: NPU_NWA_* failure bits */
    NPU_CMD_NWA_PORTS = 30,       /* port list: arg & 0xffff ports, arg >> 16 host NICs */
    NPU_CMD_NWA_TRACE = 31,       /* result: request arg, type << 24 | op << 16 | pport id */
    NPU_CMD_NWA_TRACE_COUNT = 32, /* result: requests since the reset */
    NPU_CMD_NWA_VALUE = 33,       /* result: u32 (arg & 0xff) of the last set value of op arg >> 8 */
    NPU_CMD_NWA_COUNT = 34,       /* add arg to every counter of every port */
    NPU_CMD_NWA_FEC = 35,         /* the byte every FEC get answers (~0: from the set code) */
};

enum npu_nwa_reset {
    NPU_NWA_RESET_HOLD = 1 << 0,      /* magic only on NPU_CMD_NWA_RELEASE */
    NPU_NWA_RESET_OFFSET_60 = 1 << 1, /* command-buffer offset 60 */
};

/* Failures of the network agent, until the mode is written again. */
enum npu_nwa_mode {
    NPU_NWA_MUTE = 1 << 0,          /* no reply */
    NPU_NWA_DELAY = 1 << 1,         /* reply after 1.5 s */
    NPU_NWA_BAD_STATUS = 1 << 2,    /* status 5 */
    NPU_NWA_OVERSIZE = 1 << 3,      /* set replies of 16 bytes, get replies of 300, others + 8 */
    NPU_NWA_STUCK = 1 << 4,         /* firmware state stays 1 after a reply */
    NPU_NWA_VERSION_BIT16 = 1 << 5, /* version differs in bit 16 */
    NPU_NWA_VERSION_OTHER = 1 << 6, /* version differs in bit 4 */
    NPU_NWA_MUTE_SET = 1 << 7,      /* no reply to set requests (others are answered) */
};

/* Reset options of the host NIC's area. */
enum npu_giu_reset {
    NPU_GIU_RESET_HOLD = 1 << 0,      /* device ready only on NPU_CMD_GIU_READY */
    NPU_GIU_RESET_NO_ACCEPT = 1 << 1, /* never accept the management rings */
    NPU_GIU_RESET_IDX_FA00 = 1 << 2,  /* ring-index area at 0xFA00, too far into the window */
};

/* Failures of the host NIC's NPU side, until the mode is written again. */
enum npu_giu_mode {
    NPU_GIU_MUTE = 1 << 0,          /* no reply */
    NPU_GIU_LATE = 1 << 1,          /* reply after 6 s */
    NPU_GIU_BAD_STATUS = 1 << 2,    /* reply with status 5 */
    NPU_GIU_BAD_CMD_IDX = 1 << 3,   /* reply with cmd_idx 2000 */
    NPU_GIU_RX_BAD_COOKIE = 1 << 4, /* next received frame: cookie 0xdeaddead */
    NPU_GIU_RX_NO_BUF = 1 << 5,     /* next received frame: buffer word 0xCAFE... */
    NPU_GIU_RX_BAD_LEN = 1 << 6,    /* next received frame: length 4000 */
    NPU_GIU_RX_FOREIGN = 1 << 7,    /* next received frame: a cookie outside the pool */
    NPU_GIU_TX_CONS_HIGH = 1 << 8,  /* transmit consumer words written with high bits set */
    NPU_GIU_NO_KEEPALIVE = 1 << 9,  /* no keep-alive notifications */
};

enum npu_giu_stat {
    NPU_GIU_STAT_TX = 0,        /* frames taken from the transmit rings */
    NPU_GIU_STAT_RX = 1,        /* frames put into the receive rings */
    NPU_GIU_STAT_TX_CMD = 2,    /* command word of the last transmit descriptor */
    NPU_GIU_STAT_TX_VLAN = 3,   /* VLAN byte of the last transmit descriptor */
    NPU_GIU_STAT_TX_LEN = 4,    /* length of the last transmit descriptor */
    NPU_GIU_STAT_ECHO = 5,      /* echo requests answered by the peer */
    NPU_GIU_STAT_ENABLED = 6,   /* 1 between the enable and disable commands */
    NPU_GIU_STAT_RX_QUEUES = 7, /* receive queues announced */
    NPU_GIU_STAT_TX_QUEUES = 8, /* transmit queues announced */
    NPU_GIU_STAT_RX_DROP = 9,   /* frames for the host dropped: no pool buffer or ring full */
    NPU_GIU_STAT_ECHO_SEEN = 10, /* replies to the peer's echo requests */
    NPU_GIU_STAT_LAST_DESCS = 11, /* descriptors of the last command */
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

/* The "giu" window (BAR0 offset 0x1000, see npu_sim.cpp's windows). */
#define NPU_GIU_WIN (NPU_BAR0_START + 0x1000)
#define NPU_GIU_WIN_LEN 0x10000

/* The "nwa" window (BAR2 window offset 0x81000, see npu_sim.cpp's windows). */
#define NPU_NWA_WIN (NPU_WIN_START + 0x81000)
#define NPU_NWA_WIN_LEN 0x10000

/* Host-to-target doorbell k: BAR4 offset and the value the host writes. */
#define NPU_DBELL_OFFSET(k) (0x100 + 8 * (k))
#define NPU_DBELL_DATA(k) (0xdb000000u + (k))
#define NPU_DBELL_NR 5

#endif /* NPU_SHM_H */
