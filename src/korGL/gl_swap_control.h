#pragma once
// Asks for one buffer swap per display refresh on the current GLX drawable: GLX_EXT_swap_control,
// else GLX_MESA_swap_control, else the driver's default stays. 1 EXT, 2 MESA, 0 none.
int enable_vertical_sync();
