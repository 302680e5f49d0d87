// Helpers of the layer menu and the electrode menu that tests and other commands use on their own.
#pragma once

#include <string>
#include <vector>

class wxMenu;
class wxPropertyGrid;

// The menu that carries the clicked property's name: the menu itself or, for an item of a
// submenu, the nearest parent menu with client data. Empty when none carries one.
std::string menu_client_text(wxMenu* menu);

// The text "Save selected results to clipboard" puts on the clipboard: per selected row its
// label, a tab and its value (with a tab and the touched value of column 2 when `with_touch`),
// one row a line. In the values only, "." becomes "," with `decimal_comma`, else "," becomes ".".
std::string selected_results_text(wxPropertyGrid& grid, bool with_touch, bool decimal_comma);

// The first free number of a batch rename with `prefix`: for every name holding the prefix, the
// integer read after its first occurrence (leading blanks skipped, trailing text ignored) plus
// one, when that is not below the running start.
long long batch_rename_start(const std::vector<std::string>& names, const std::string& prefix);
