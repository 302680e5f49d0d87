// Lines that tell the user of data lost, skipped or changed on the way (a drawing that did not
// fit its layer, a raster cropped to the board). Unlike debug_out() they are never hidden:
// printed on standard output in every mode, and handed to the sink the graphical mode installs,
// which shows them in the window.
#pragma once

#include <functional>
#include <string>

// Any thread.
void user_notice(const std::string& line);
// The window's receiver of user notices, called on the thread that reports; null removes it.
void set_user_notice_sink(std::function<void(const std::string&)> sink);
