// Plugs the "Parametric plots" overlay window into the view's frame. It reads the view's
// parametric plot table (filled by the main window's result builders); registering it again
// is harmless.
#pragma once

void register_parametric_plot_overlay();
