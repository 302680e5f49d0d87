// Which stored touch position of the area probe lies under a point of its sample grid.
#pragma once

#include <cstdint>

class Multi_Finger_Probe;

// Index of the stored sample position of the grid cell under (x, y), an offset from the probe's
// position in inches. `second` addresses the block of touches from the reverse side when the
// positions hold two blocks and the probe is two-sided. Always a stored position's index; 0 when
// none is stored or the grid has no size or no samples.
uint64_t get_sample_index(const Multi_Finger_Probe& probe, double x, double y, bool second);
