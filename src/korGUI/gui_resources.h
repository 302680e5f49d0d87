// Where the graphical mode finds its resources and its configurable addresses, and the one
// way it hands an address to the system.
#pragma once

#include <wx/string.h>

#include <string>

// $KORVEL_RESOURCES_DIR, else "resources" beside the program, else "../share/korvel" beside it.
wxString resources_folder();

// A configurable address or host: the environment variable `key`, else the line "key=value" of
// "settings.conf" in the user's data folder. Empty when neither gives one.
wxString setting_address(const char* key);

// Opens an http, https or mailto address in the user's browser or mail program. Any other
// scheme and an empty address are refused (false).
bool is_openable_address(const wxString& address);
bool open_address(const wxString& address);

class wxFileDialog;
// The path a file dialog ended with: the toolkit's answer, or the dialog's own stored path when
// the native chooser gave none (a dialog answered without being shown).
wxString file_dialog_path(const wxFileDialog& dialog);

// "Could not write <path>", then the system's reason: the end of a writer's text, which names
// the file (or its temporary neighbour) itself before the reason.
wxString write_failure_message(const wxString& path, const std::string& reason);

// The user's data folder (preferences, recent files, settings) is readable by its owner only.
void make_data_folder_private();
