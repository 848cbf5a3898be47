/* SPDX-License-Identifier: GPL-2.0 */
/* Offset of the first virtual function's BAR within its window, from the SR-IOV BAR
 * registers. Kept free of kernel calls so the host's unit tests build it too. */
#ifndef FACILITY_VF_H
#define FACILITY_VF_H

/* Bit 2 of a memory BAR: the BAR is 64 bits wide and the next register holds the high half. */
#define FACILITY_BAR_MEM_TYPE_64 0x4

static inline u64 facility_vf_bar_offset(u32 lo, u32 hi, u64 window)
{
	u64 off = lo;

	if (lo & FACILITY_BAR_MEM_TYPE_64)
		off |= (u64)hi << 32;
	off &= ~(u64)0xf;
	return off & (window - 1);
}

#endif /* FACILITY_VF_H */
