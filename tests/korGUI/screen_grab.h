// The screen's pixels as the X server holds them (see screen_grab.cpp).
#pragma once

#include <vector>

namespace gui_test {
// RGB bytes of the screen rectangle, row by row; parts off the screen stay black. False when
// the display cannot be read.
bool grab_screen(int x, int y, int width, int height, std::vector<unsigned char>& rgb);
}  // namespace gui_test
