// Services of the main window's commands that other parts of the window use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "layer.h"

class korGUIMainFrame;
class wxModalDialogHook;

// An ordinary insulating dielectric. A type-0 layer without the flag is the body of a thick
// electric layer: it conducts, and the two electric faces beside it belong to it.
inline bool insulating(const Layer& l) { return l.type == 0 && l.via_drill_layer; }

// Full path of "saved_view.xml" in the user's data folder; the folder is made (0700) when missing.
std::string get_saved_view_path();

// One library notice of the About box: the headline and the licence text.
struct Library_Notice {
    std::string headline;
    std::string library;
    std::string licence;  // empty when the build found no copyright file for the library
};
// The notices of the libraries this build uses, in the order the About box shows them.
std::vector<Library_Notice> library_notices();
// The licence text of the "Files: *" paragraph of a Debian machine-readable copyright file (its
// copyright lines, then the text of its licence); the whole file when it is not in that format.
std::string debian_main_licence(const std::string& copyright_file);
// The whole notices text of the About box.
wxString about_notices_text();

// The order of two names in the results table: a run of digits by its number ("electrode 9"
// before "electrode 10"), the rest character by character; -1, 0 or 1.
int compare_result_names(const std::wstring& a, const std::wstring& b);

// Refreshes the frame's shown side page after every modal dialog (refresh_shown_page).
std::unique_ptr<wxModalDialogHook> make_page_refresh_hook(korGUIMainFrame& frame);
