// The project files of a folder in the program's resources folder (the examples).
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// Names (each cut before its last '.') of the "*.korx" files in resources_folder()/`folder`/, in
// the order the directory listing gives them; empty when there are none or the folder is missing.
wxArrayString list_project_files(const wxString& folder);
