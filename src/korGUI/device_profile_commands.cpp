// The Device menu and the device-profile page: switch the profile on and off, edit its name and
// documentation address, store it in a ".device" file and load one, chosen or from "Vendor".
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "persistence/device_profile_file.h"
#include "user_notice.h"
#include "written_names.h"

namespace {

// Reads the file into a copy, so a file that cannot be used leaves the current profile as it was.
void load_profile_file(korGUIMainFrame& w, const wxString& path) {
    Device_Profile loaded = w.get_device_profile();
    try {
        load_device_profile(loaded, path.utf8_string());
    } catch (const std::exception& e) {
        wxMessageBox("Could not load the device profile " + path + "\n" + wxString::FromUTF8(e.what()),
                     "Unable to load device profile", wxOK | wxICON_WARNING | wxCENTRE, &w);
        return;
    }
    w.get_device_profile() = loaded;
    w.unsaved_changes = true;
    w.clear_cached_results();
}

}  // namespace

void korGUIMainFrame::on_enable_device_profile(wxCommandEvent&) {
    set_device_profile_active(!get_device_profile_active());
    unsaved_changes = true;
    build_driven_shield_list();
}

void korGUIMainFrame::on_edit_device_profile_identifier(wxCommandEvent&) {
    std::string& name = get_device_profile().device_profile_identifier_string;
    wxTextEntryDialog dialog(this, "Enter new identifier for this device profile", "Input Text",
                             wxString::FromUTF8(name.c_str()), wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string typed = dialog.GetValue().utf8_string();
    if (typed != name) unsaved_changes = true;
    name = typed;
    build_driven_shield_list();
}

void korGUIMainFrame::on_edit_device_profile_documentation_url(wxCommandEvent&) {
    std::string& address = get_device_profile().device_profile_url_string;
    wxTextEntryDialog dialog(this, "Enter new URL for the documentation for this device profile.", "Input URL",
                             wxString::FromUTF8(address.c_str()), wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string typed = dialog.GetValue().utf8_string();
    if (typed != address) unsaved_changes = true;
    address = typed;
    build_driven_shield_list();
}

void korGUIMainFrame::on_store_device_profile(wxCommandEvent&) {
    const wxString path = choose_save_path("Save Device Profile As", "Device Profile (*.device)|*.device", ".device");
    if (path.empty()) return;
    std::string reason;
    const Device_Profile& profile = get_device_profile();
    if (!store_device_profile(profile, path.utf8_string(), reason)) {
        if (reason.empty()) reason = "Only an enabled device profile can be stored";
        wxMessageBox("Could not store the device profile in " + path + "\n" + wxString::FromUTF8(reason.c_str()),
                     "Unable to store device profile", wxOK | wxICON_WARNING | wxCENTRE, this);
        return;
    }
    // The file holds its texts as every file holds names: say which were changed.
    Written_names written;
    for (const std::string* text : {&profile.device_profile_identifier_string, &profile.device_profile_url_string,
                                    &profile.device_specific_options})
        written(*text);
    for (const std::string& note : written.notes()) user_notice(note);
}

void korGUIMainFrame::on_load_device_profile(wxCommandEvent&) {
    wxFileDialog dialog(this, "Choose a device profile to open", wxEmptyString, wxEmptyString,
                        "Device Profile (*.device)|*.device", wxFD_OPEN, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() == wxID_OK) {
        const wxString path = file_dialog_path(dialog);
        if (!path.empty()) load_profile_file(*this, path);
    }
    build_driven_shield_list();
}

void korGUIMainFrame::on_vendor_device_profile(wxCommandEvent& event) {
    auto* data = dynamic_cast<StringObject*>(event.GetEventUserData());
    if (data == nullptr || data->value.empty()) return;
    load_profile_file(*this, data->value);
    build_driven_shield_list();
}
