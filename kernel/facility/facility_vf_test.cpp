// VF BAR offsets as mv_get_bar_vf_off() computes them from the SR-IOV BAR registers.
#include <cstdint>
#include <gtest/gtest.h>

using u32 = uint32_t;
using u64 = uint64_t;
extern "C" {
#include "facility_vf.h"
}

namespace
{

struct Case {
	const char *what;
	u32 lo, hi;
	// The window must be a power of two, because the function masks with window - 1.
	u64 window, want;
};

TEST(FacilityVfBarOffset, Table)
{
	// In the third row bit 2 of lo is set, so hi joins to give 0x18765432c; clearing the low four
	// bits and masking with 0xffffff leaves 0x654320.
	const Case cases[] = {
		{ "32-bit BAR0: high register ignored", 0xfe0abc00, 0xffffffff, 0x100000, 0xabc00 },
		{ "low four bits cleared", 0x0001234f & ~0x4u, 0, 0x100000, 0x12340 },
		{ "64-bit BAR2 keeps 24 bits", 0x8765432c, 0x1, 0x1000000, 0x654320 },
		{ "64-bit BAR4: high bits beyond the window drop", 0x00fffff4, 0xabcd, 0x1000000,
		  0xfffff0 },
		{ "64-bit BAR0 keeps 20 bits", 0xfff12344, 0x2, 0x100000, 0x12340 },
	};
	// EXPECT_EQ does not end the test, so later rows still run after a mismatch.
	for (const Case &c : cases)
		EXPECT_EQ(facility_vf_bar_offset(c.lo, c.hi, c.window), c.want) << c.what;
}

} // namespace
