// A fingerprint of what the capacitance walks of a world see, so that results gathered on one
// stack-up are never taken for those of another.
#pragma once

#include <cstdint>

class World;

// Covers the board's extent and resolution, every layer's kind, raster size, thickness,
// permittivity and metal, the touch probes' shapes and places, the droplet settings and the 3D
// models in use. Settings the result table applies to the walks' sums afterwards (the probe's
// capacitance to ground, series and sheet resistance, the area probe's selected position) and
// names are not part of it, nor anything a save and a load give back differently (the derived
// lists of the area probe, the droplets' random places). Never 0.
uint64_t walk_world_fingerprint(const World& w);
