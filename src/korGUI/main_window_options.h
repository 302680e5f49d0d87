// Probe switching of the option check boxes (main_window_options.cpp).
#pragma once

#include "world.h"

// "Enable touch probe" set to `enable`; `area_checked` is the state of "Enable area touch".
void switch_single_probe(World& w, bool enable, bool area_checked);
// "Enable area touch" set to `enable`; `touch_checked` is the state of "Enable touch probe". The
// two probes hand each other position and diameters, so the probe stays where it was.
void switch_area_probe(World& w, bool enable, bool touch_checked);
