/*
 * Turns what surrounds the program (environment variables, the executable's place, the user's
 * settings file, the toolkit's dialogs) into paths, addresses and messages for the windows.
 * Lookups go from the most specific source to the most general and stop at the first that answers.
 * Nothing is cached, so an edited settings file counts at the next call. The settings file and the
 * folder made private are both found from the preferences path; when that is empty, neither is
 * touched.
 */
#include "korGUI/gui_resources.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "persistence/preferences.h"

wxString resources_folder() {
    // An empty variable counts as unset here, while in setting_address a variable set to nothing
    // wins over the file and yields an empty address.
    if (const char* env = std::getenv("KORVEL_RESOURCES_DIR"); env != nullptr && *env != '\0')
        return wxString::FromUTF8(env);
    const wxString program_folder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    const wxString beside = program_folder + "/resources";
    if (wxFileName::DirExists(beside)) return beside;
    // Returned without a check that it exists, so callers must cope with a missing folder.
    return program_folder + "/../share/korvel";
}

wxString setting_address(const char* key) {
    if (const char* env = std::getenv(key); env != nullptr) return wxString::FromUTF8(env);
    const std::string preferences = get_preferences_path();
    if (preferences.empty()) return wxEmptyString;
    const wxString file = wxFileName(wxString::FromUTF8(preferences)).GetPath() + "/settings.conf";
    if (!wxFileName::FileExists(file)) return wxEmptyString;
    // The file may hold a login: it is used only while nobody else can read or change it.
    struct stat status {};
    // The mask 077 covers the group's and others' bits: mode 0600 leaves 0 and passes, 0640 leaves
    // 040 and the file is ignored.
    if (stat(file.utf8_str(), &status) != 0 || status.st_uid != getuid() || (status.st_mode & 077) != 0) {
        std::cout << "MSG: " << file.utf8_string() << " is ignored: it must belong to you and be readable by you only (chmod 600)" << std::endl;
        return wxEmptyString;
    }
    wxTextFile text(file);
    if (!text.Open(wxConvUTF8)) return wxEmptyString;
    const wxString prefix = wxString(key) + "=";
    for (wxString line = text.GetFirstLine(); !text.Eof(); line = text.GetNextLine()) {
        // The first match wins. The key must start the line with "=" right behind it; blanks
        // around the value are dropped.
        if (line.StartsWith(prefix)) return line.Mid(prefix.length()).Trim().Trim(false);
    }
    // The last line is tested apart, so it counts even if Eof() already holds on it; GetLastLine()
    // needs at least one line.
    if (text.GetLineCount() > 0) {
        const wxString last = text.GetLastLine();
        if (last.StartsWith(prefix)) return last.Mid(prefix.length()).Trim().Trim(false);
    }
    return wxEmptyString;
}

bool is_openable_address(const wxString& address) {
    const wxString lower = address.Lower();
    return lower.StartsWith("http://") || lower.StartsWith("https://") || lower.StartsWith("mailto:");
}

bool open_address(const wxString& address) {
    if (address.empty() || !is_openable_address(address)) return false;
    return wxLaunchDefaultBrowser(address);
}

wxString file_dialog_path(const wxFileDialog& dialog) {
    const wxString path = dialog.GetPath();
    if (!path.empty()) return path;
    // The qualified name bypasses the native dialog's override and reads the path stored in the
    // base class.
    return dialog.wxFileDialogBase::GetPath();
}

wxString write_failure_message(const wxString& path, const std::string& reason) {
    // Cut at the last ": ", so "a.tmp: write: No space left" gives "No space left"; without one
    // the whole text stays.
    const size_t colon = reason.rfind(": ");
    const std::string tail = colon != std::string::npos ? reason.substr(colon + 2) : reason;
    return "Could not write " + path + "\n" + wxString::FromUTF8(tail.c_str());
}

void make_data_folder_private() {
    const std::string preferences = get_preferences_path();  // creates the folder when missing
    if (preferences.empty()) return;
    const std::string folder = wxFileName(wxString::FromUTF8(preferences)).GetPath().utf8_string();
    chmod(folder.c_str(), 0700);
}
