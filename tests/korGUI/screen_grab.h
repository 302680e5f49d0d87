// The screen's pixels as the X server holds them (see screen_grab.cpp).
#pragma once

#include <string>
#include <vector>

namespace gui_test {
// RGB bytes of the screen rectangle, row by row; parts off the screen stay black. False when
// the display cannot be read.
bool grab_screen(int x, int y, int width, int height, std::vector<unsigned char>& rgb);
// Turns the mouse wheel one notch where the pointer is, through the X server's test extension
// as a user's wheel would (the toolkit's simulator has no wheel): towards the user (down) or
// away. False when the extension cannot be reached.
bool wheel_notch(bool down);
// The same for a sideways wheel (or a touchpad's sideways swipe): to the right or to the left.
bool wheel_notch_sideways(bool right);
// Asks the window manager to close the top-level window of this title, as its title bar's close
// button or a task bar does (_NET_CLOSE_WINDOW to the root window; the manager then asks the
// window to close). False when no such window is managed or the display cannot be reached.
bool window_manager_close(const std::string& title);
// Whether the X server's keyboard focus is in the window with this X id or in one inside it:
// where the keys a user types go, asked of the server itself.
bool keyboard_focus_within(unsigned long window);
}  // namespace gui_test
