/*
 * Walks one resources subfolder with a single directory scan and collects the base names of its
 * project files, unsorted.
 */
#include "korGUI/project_file_listing.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "korGUI/gui_resources.h"

wxArrayString list_project_files(const wxString& folder) {
    wxArrayString names;
    const wxString path = resources_folder() + "/" + folder + "/";
    // Tested before wxDir opens the path, so a missing folder ends here with an empty list.
    if (!wxDirExists(path)) return names;
    wxLogNull quiet;  // an unreadable folder lists nothing, without a message box
    wxDir dir(path);
    if (!dir.IsOpened()) return names;
    wxString file;
    for (bool more = dir.GetFirst(&file, "*.korx", wxDIR_FILES); more; more = dir.GetNext(&file))
        names.Add(file.BeforeLast('.'));
    return names;
}
